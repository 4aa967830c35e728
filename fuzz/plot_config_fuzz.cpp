// Ray-plot configuration files (".pvx"): any bytes must decode to ranges a plot can be drawn with,
// or be refused; the ranges computed from them are finite.

#include "analysis/rayplot.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  RayPlotConfig c = DefaultRayPlotConfig();
  if (!DecodeRayPlotConfig(data, size, c)) return 0;
  RayPlotData plot;
  plot.BeginRay();
  plot.AddPoint(1.0, -2.0, 0.5);
  plot.AddPoint(3.0, 4.0, 1.5);
  const PlotRanges r = ComputePlotRanges(plot, c);
  if (!std::isfinite(r.xLo) || !std::isfinite(r.xHi) || !std::isfinite(r.zLo) ||
      !std::isfinite(r.zHi))
    __builtin_trap();
  return 0;
}
