// The 424-byte ray settings block: any bytes must decode and be checked field by field; a block
// that passes gives solver settings the tracer can use.

#include "tracing/run.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  RaySettings s;
  if (!DecodeRaySettings(data, size, s)) return 0;
  if (CheckRaySettings(s).empty()) {
    const TraceSettings t = TraceSettingsOf(s);
    if (!std::isfinite(t.absAcc) || !std::isfinite(t.relAcc) || !(t.machEps <= 1e-6))
      __builtin_trap();
  }
  const auto bytes = EncodeRaySettings(s);
  RaySettings back;
  (void)DecodeRaySettings(bytes.data(), bytes.size(), back);
  return 0;
}
