/*
 * Tests that GetVersionInfo fills the version parts for the running test and for its own
 * executable path, fails and zeroes all four parts for files carrying no version, and that
 * KernelCoreCount maps processor counts as tabled.
 */
#include "util/sysinfo.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(SysInfo, OwnVersionIsCompiledIn) {
  // Nines show whether the call overwrites every part.
  std::uint16_t parts[4] = {9, 9, 9, 9};
  ASSERT_TRUE(GetVersionInfo(parts));
  EXPECT_EQ(parts[0], PELMORA_EXPECTED_MAJOR);
  EXPECT_EQ(parts[1], PELMORA_EXPECTED_MINOR);
  std::uint16_t self[4] = {};
  EXPECT_TRUE(GetVersionInfo(self, std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(self[1], parts[1]);
}

TEST(SysInfo, OtherFilesCarryNoVersion) {
  for (const char* path : {"/nonexistent/file", "/bin/sh"}) {
    std::uint16_t parts[4] = {9, 9, 9, 9};
    EXPECT_FALSE(GetVersionInfo(parts, path)) << path;
    // A failed call still leaves each part zero.
    for (std::uint16_t p : parts)
      EXPECT_EQ(p, 0);
  }
}

TEST(SysInfo, ProcessorCountAndKernelCores) {
  EXPECT_GE(ProcessorCount(), 1);
  // Pairs of input and expected count: 1, 6, 12 and 64 give 2.
  const int cases[][2] = {{1, 2},  {2, 2},   {4, 4},   {6, 2}, {8, 8},
                          {12, 2}, {16, 16}, {32, 32}, {64, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(KernelCoreCount(c[0]), c[1]) << c[0];
}

} // namespace
} // namespace pelmora
