// Element files of every generation: any bytes must read or fail cleanly.

#include "files/records.h"
#include "fuzz_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string& path = fuzz::WriteInput(data, size, ".pvex");
  TElement element;
  if (ReadElementFile(element, path)) (void)element.FieldAt(kMagnetic, true, {0.001, 0.001, 0.01});
  return 0;
}
