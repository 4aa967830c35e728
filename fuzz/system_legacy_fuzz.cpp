// Legacy binary system files: any bytes must load or fail cleanly.

#include "files/system_file.h"
#include "fuzz_file.h"
#include "model/system.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  if (size > 0 && (data[0] == '<')) return 0; // that would be read as XML
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // "?XML" in the first 60 bytes would also send it to the XML reader.
  for (std::size_t i = 0; i + 4 <= bytes.size() && i < 60; ++i)
    if (bytes.compare(i, 4, "?XML") == 0 || bytes.compare(i, 4, "?xml") == 0) return 0;
  const std::string& path = fuzz::WriteInput(data, size, ".pvs");
  TSystem system;
  (void)LoadSystem(system, path);
  return 0;
}
