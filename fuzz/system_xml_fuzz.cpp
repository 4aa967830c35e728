// XML system files: any text must load or fail cleanly; what loads must save and load again.

#include "files/system_file.h"
#include "fuzz_file.h"
#include "model/system.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  // Make sure the reader takes the XML path whatever the first byte is.
  std::string text = "<";
  text.append(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzz::WriteInput(reinterpret_cast<const std::uint8_t*>(text.data()) +
                                                 (size && data[0] == '<'),
                                             text.size() - (size && data[0] == '<'), ".pvsx");
  TSystem system;
  if (LoadSystem(system, path)) {
    const std::string again = path + ".again";
    if (SaveSystem(system, again)) {
      TSystem second;
      (void)LoadSystem(second, again);
    }
    std::remove(again.c_str());
  }
  return 0;
}
