#include "analysis/rayplot.h"

#include "util/bytes.h"
#include "util/fileio.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelmora {

void RayPlotData::BeginRay() {
  rays_.emplace_back();
  current_ = int(rays_.size()) - 1;
  lastZ_ = -9999;
}

void RayPlotData::AddPoint(double x_um, double y_um, double z_m) {
  if (current_ < 0 || std::size_t(current_) >= rays_.size() || z_m < lastZ_ + minZStep_) return;
  rays_[std::size_t(current_)].push_back({x_um, y_um, z_m});
  lastZ_ = z_m;
  if (!hasBounds_) {
    bounds_ = {x_um, x_um, y_um, y_um, z_m, z_m};
    hasBounds_ = true;
    return;
  }
  bounds_.xMin = std::min(bounds_.xMin, x_um);
  bounds_.xMax = std::max(bounds_.xMax, x_um);
  bounds_.yMin = std::min(bounds_.yMin, y_um);
  bounds_.yMax = std::max(bounds_.yMax, y_um);
  bounds_.zMin = std::min(bounds_.zMin, z_m);
  bounds_.zMax = std::max(bounds_.zMax, z_m);
}

void RayPlotData::RemoveLastRay() {
  if (!rays_.empty()) rays_.pop_back();
  current_ = std::max(-1, current_ - 1);
  Redraw();
}

void RayPlotData::Redraw() {
  if (redraw_) redraw_();
}

void RayPlotData::ClearPlot() {
  rays_.clear();
  current_ = -1;
  lastZ_ = -9999;
  bounds_ = PlotBounds();
  hasBounds_ = false;
  Redraw();
}

namespace {

// lo..hi widened by a fraction of its span on each side; a span of zero or less counts as `empty`.
void Widen(double& lo, double& hi, double fraction, double empty) {
  double span = hi - lo;
  if (!(span > 0)) span = empty;
  lo -= fraction * span;
  hi += fraction * span;
}

} // namespace

PlotRanges ComputePlotRanges(const RayPlotData& data, RayPlotConfig& c) {
  const PlotBounds& b = data.bounds();
  if (!std::isfinite(c.zMin) || c.zMin < 0) c.zMin = 0;
  if (!std::isfinite(c.zMax)) c.zMax = 0;
  if (c.zMin > c.zMax) {
    c.zMin = 0;
    c.zMax = b.zMax;
  }
  if (!c.zAuto && c.zMax == 0) c.zAuto = 1;
  if (!std::isfinite(c.yMax) || !(c.yMax > 0)) c.yMax = 1; // a hostile or empty configuration file

  PlotRanges r;
  r.zLo = b.zMin;
  r.zHi = b.zMax;
  if (c.zAuto) {
    Widen(r.zLo, r.zHi, 0.05, 1);
  } else {
    // The stored points inside the manual window; without any, the window itself.
    bool any = false;
    for (const auto& ray : data.rays())
      for (const PlotPoint& p : ray) {
        if (p.z < c.zMin || p.z >= c.zMax) continue;
        r.zLo = any ? std::min(r.zLo, p.z) : p.z;
        r.zHi = any ? std::max(r.zHi, p.z) : p.z;
        any = true;
      }
    if (!any) {
      r.zLo = c.zMin;
      r.zHi = c.zMax;
    }
  }
  if (!(r.zHi > r.zLo)) {
    // All points at one z: a metre around it.
    r.zLo -= 0.5;
    r.zHi += 0.5;
  }
  if (c.yAuto) {
    r.xLo = b.xMin;
    r.xHi = b.xMax;
    r.yLo = b.yMin;
    r.yHi = b.yMax;
    Widen(r.xLo, r.xHi, 0.05, 10);
    Widen(r.yLo, r.yHi, 0.05, 10);
  } else {
    r.xLo = r.yLo = -500 * c.yMax;
    r.xHi = r.yHi = 500 * c.yMax;
  }
  Widen(r.zLo, r.zHi, 0.05, 1);
  r.xLo -= 0.5;
  r.xHi += 0.5;
  r.yLo -= 0.5;
  r.yHi += 0.5;
  return r;
}

double GridStep(double span) {
  if (!std::isfinite(span) || !(span > 0)) return 0;
  const double base = std::pow(10.0, std::floor(std::log10(span / 10)));
  double step = base;
  if (span / step > 8) step = 2 * base;
  if (span / (2 * base) > 8) step = 5 * base;
  return step;
}

std::string GridLabel(double step_um) {
  if (step_um >= 999.99) return "Grid: " + FormatFixed(0, step_um * 0.001) + "mm";
  if (step_um < 1) return "Grid: " + FormatFixed(0, step_um * 1000) + "nm";
  return "Grid: " + FormatFixed(0, step_um) + "um";
}

std::array<std::uint8_t, kRayPlotConfigSize> EncodeRayPlotConfig(const RayPlotConfig& c) {
  ByteWriter w;
  WriteRayPlotConfig(w, c);
  std::array<std::uint8_t, kRayPlotConfigSize> out{};
  std::copy(w.bytes().begin(), w.bytes().end(), out.begin());
  return out;
}

bool DecodeRayPlotConfig(const std::uint8_t* data, std::size_t size, RayPlotConfig& c) {
  if (size < kRayPlotConfigSize) return false;
  ByteReader r(data, kRayPlotConfigSize);
  RayPlotConfig read;
  if (!ReadRayPlotConfig(r, read)) return false;
  // Ranges a plot could be drawn with: a height from 0 to 1 km, z within a thousand kilometres,
  // zMin not above zMax (NaN fails every test).
  if (!(read.yMax >= 0 && read.yMax <= 1e6) || !(std::fabs(read.zMin) <= 1e6) ||
      !(std::fabs(read.zMax) <= 1e6) || read.zMin > read.zMax)
    return false;
  c = read;
  return true;
}

bool LoadRayPlotConfig(const std::string& path, RayPlotConfig& c) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, 1 << 20, nullptr)) return false;
  return DecodeRayPlotConfig(bytes.data(), bytes.size(), c);
}

bool SaveRayPlotConfig(const std::string& path, const RayPlotConfig& c) {
  // The record goes at the start of the file; anything after it stays. Never into a device or FIFO.
  if (!SaveTargetRefusal(path).empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const auto record = EncodeRayPlotConfig(c);
  const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  return std::fclose(f) == 0 && written;
}

void SetDefaultPlotColours(RayPlotConfig& c) {
  const RayPlotConfig d = DefaultRayPlotConfig();
  std::copy(d.colours, d.colours + 11, c.colours);
}

} // namespace pelmora
