// External ray-set files (CSV and TRIM): any bytes must read or fail cleanly.

#include "fuzz_file.h"
#include "tracing/raysets.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string& path = fuzz::WriteInput(data, size, ".csv");
  std::vector<ExternalRay> rays;
  RaySetStats stats;
  int format = 0;
  (void)ReadRaySet(path, rays, stats, &format);
  return 0;
}
