// Measured field profiles: any bytes must read or fail cleanly, and every point read is finite.

#include "fields/inspection.h"
#include "fuzz_file.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string& path = fuzz::WriteInput(data, size, ".csv");
  std::vector<std::pair<double, double>> points;
  std::string error;
  (void)ReadFieldProfile(path, points, error);
  for (const auto& [z, field] : points)
    if (!std::isfinite(z) || !std::isfinite(field)) __builtin_trap();
  return 0;
}
