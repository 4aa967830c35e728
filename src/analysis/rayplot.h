#pragma once
// The data of the beam-envelope plot: the rays' points as the tracer feeds them, their bounds,
// the plot ranges and grid step that drawing uses, and the plot configuration record with its
// ".pvx" files.

#include "files/records.h"
#include "model/runs.h"
#include "tracing/ray.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelmora {

struct PlotPoint {
  double x = 0; ///< um
  double y = 0; ///< um
  double z = 0; ///< m
};

struct PlotBounds {
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
};

class RayPlotData : public RayPlotSink {
public:
  /// Points closer than this in z (m) to the last stored point of a ray are dropped.
  void SetMinZStep(double metres) { minZStep_ = metres; }
  /// Called by Redraw (the window paints there).
  void SetRedrawHook(std::function<void()> hook) { redraw_ = std::move(hook); }

  void BeginRay() override;
  void AddPoint(double x_um, double y_um, double z_m) override;
  void RemoveLastRay() override;
  void Redraw() override;
  void ClearPlot();
  /// Keeps the first n rays (the bounds stay those of all rays).
  void KeepFirst(std::size_t n) {
    if (rays_.size() > n) rays_.resize(n);
    current_ = std::min(current_, int(rays_.size()) - 1);
  }

  [[nodiscard]] const std::vector<std::vector<PlotPoint>>& rays() const { return rays_; }
  [[nodiscard]] const PlotBounds& bounds() const { return bounds_; }
  [[nodiscard]] bool empty() const { return !hasBounds_; }

private:
  std::vector<std::vector<PlotPoint>> rays_;
  int current_ = -1;
  double lastZ_ = -9999;
  double minZStep_ = 0.002;
  PlotBounds bounds_;
  bool hasBounds_ = false;
  std::function<void()> redraw_;
};

struct PlotRanges {
  double xLo = 0, xHi = 0, yLo = 0, yHi = 0, zLo = 0, zHi = 0;
};

/// Settles the configuration's ranges (zMin at least 0 and below zMax, z Auto when a manual
/// range is empty, yMax positive) and computes the plot ranges: z from the data (Auto) or from
/// the points inside [zMin, zMax), x and y from the data (Auto) or +-500 yMax um, all widened
/// by 5 %, then z by 5 % more and x, y by 0.5 um. Spans of zero never reach the drawing.
[[nodiscard]] PlotRanges ComputePlotRanges(const RayPlotData& data, RayPlotConfig& config);

/// The grid step of a transverse span: 1, 2 or 5 times a power of ten, at most 8 lines; 0 for a
/// span that is not positive.
[[nodiscard]] double GridStep(double span);
/// "Grid: " and the step in um, or in mm from 999.99 um, or in nm below 1 um.
[[nodiscard]] std::string GridLabel(double step_um);

[[nodiscard]] std::array<std::uint8_t, kRayPlotConfigSize>
EncodeRayPlotConfig(const RayPlotConfig& c);
/// Decodes the first 80 bytes; false (config unchanged) for fewer, or for ranges no plot can be
/// drawn with: yMax outside 0..1e6 mm, zMin or zMax beyond +-1e6 m or not finite, zMin above zMax.
bool DecodeRayPlotConfig(const std::uint8_t* data, std::size_t size, RayPlotConfig& c);
/// A ".pvx" file: its first 80 bytes replace the record; false (unchanged) when it cannot be read.
bool LoadRayPlotConfig(const std::string& path, RayPlotConfig& c);
/// Writes the 80 bytes at the start of the file (created when missing).
bool SaveRayPlotConfig(const std::string& path, const RayPlotConfig& c);
/// "Set default": colours 0 to 10 as shipped; link blocks and bends keep theirs.
void SetDefaultPlotColours(RayPlotConfig& c);

} // namespace pelmora
