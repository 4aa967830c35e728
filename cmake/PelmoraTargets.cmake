# Helpers that give every target of ours the same warnings and include root.

set(PELMORA_WARNINGS -Wall -Wextra)
# GCC 12 at -O3 reports std::string concatenation as overlapping memcpy (GCC bug 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PELMORA_WARNINGS -Wno-restrict)
endif()
if(PELMORA_WERROR)
  list(APPEND PELMORA_WARNINGS -Werror)
endif()

# pelmora_library(<name> SOURCES ... DEPENDS ...): the library of one source folder.
function(pelmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${PELMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# pelmora_test(<source> DEPENDS ...): one GoogleTest executable, one ctest entry.
function(pelmora_test source)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(folder ${dir} NAME)
  set(name ${folder}_${stem})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${PELMORA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} pelmora_test_support GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PELMORA_TEST=1")
endfunction()
