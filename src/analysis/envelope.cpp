#include "analysis/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/rayplot.h"
#include "model/system.h"

namespace pelmora {

namespace {

constexpr std::uint32_t kPlaneColour = 65 | (105 << 8) | (225u << 16); // 0x00BBGGRR

enum Colour : int {
  kBackground = 0,
  kBeamAxis = 1,
  kGridLines = 2,
  kRays = 3,
  kHighlight = 4,
  kLowlight = 5,
  kFirstKindColour = 6, // source, slit, multipole, screen, beam tube: 6 + the kind
};

std::string Css(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  return text;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default:
      // Control characters are not allowed in XML 1.0 text.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      break;
    }
  }
  return out;
}

class Svg {
public:
  void Line(int x1, int y1, int x2, int y2, std::uint32_t colour, int width = 1) {
    body_ += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" + std::to_string(x2) +
             "\" y2=\"" + std::to_string(y2) + "\" stroke=\"" + Css(colour) + "\" stroke-width=\"" +
             std::to_string(width) + "\"/>\n";
  }
  void Rect(int x, int y, int w, int h, std::uint32_t colour) {
    body_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
             "\" height=\"" + std::to_string(h) + "\" fill=\"" + Css(colour) + "\"/>\n";
  }
  /// Text with its top at y (anchor start or end).
  void Text(int x, int y, const std::string& text, std::uint32_t colour, bool rightAligned = false) {
    body_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
             "\" dominant-baseline=\"hanging\" font-family=\"sans-serif\" font-size=\"11\" fill=\"" + Css(colour) + "\"" +
             (rightAligned ? " text-anchor=\"end\"" : "") + ">" + Escape(text) + "</text>\n";
  }
  void Polyline(const std::string& points, std::uint32_t colour) {
    if (points.empty()) return;
    body_ += "<polyline fill=\"none\" stroke=\"" + Css(colour) + "\" stroke-width=\"1\" points=\"" + points + "\"/>\n";
  }
  [[nodiscard]] const std::string& body() const { return body_; }

private:
  std::string body_;
};

// Linear value-to-pixel mapping, truncated toward zero.
struct Mapping {
  double lo, hi;
  int p0, p1; // the pixels of lo and hi
  [[nodiscard]] int operator()(double v) const { return int(p0 + (v - lo) / (hi - lo) * (p1 - p0)); }
};

// Liang-Barsky clipping of a segment to a rectangle; false when nothing is left.
bool Clip(double& x0, double& y0, double& x1, double& y1, const EnvelopePanel& r) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - r.left, r.right - x0, y0 - r.top, r.bottom - y0};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 > t1) return false;
  const double ax = x0, ay = y0;
  x0 = ax + t0 * dx;
  y0 = ay + t0 * dy;
  x1 = ax + t1 * dx;
  y1 = ay + t1 * dy;
  return true;
}

void DrawPanel(Svg& svg, const TSystem& system, const RayPlotData& data, const RayPlotConfig& c, const EnvelopePanel& panel,
               int axis, double lo, double hi, double zLo, double zHi) {
  const std::uint32_t* colours = c.colours;
  const Mapping z{zLo, zHi, panel.left, panel.right};
  const Mapping t{lo, hi, panel.bottom, panel.top};
  // Grid, label, bevel, axis.
  const double step = GridStep(hi - lo);
  if (step > 0)
    for (double v = std::floor(lo / step) * step; v < hi; v += step) {
      const int y = t(v);
      if (y >= panel.top && y <= panel.bottom) svg.Line(panel.left, y, panel.right, y, colours[kGridLines]);
    }
  svg.Text(panel.left + 2, panel.top + 5, GridLabel(step), colours[kGridLines]);
  svg.Line(panel.left, panel.top, panel.right, panel.top, colours[kLowlight], 2);
  svg.Line(panel.right, panel.top, panel.right, panel.bottom, colours[kLowlight], 2);
  svg.Line(panel.left, panel.bottom, panel.right, panel.bottom, colours[kHighlight], 2);
  svg.Line(panel.left, panel.top, panel.left, panel.bottom, colours[kHighlight], 2);
  if (lo < 0 && hi > 0) svg.Line(panel.left, t(0), panel.right, t(0), colours[kBeamAxis], 2);

  // Elements.
  bool labelTop = true;
  const int upper = panel.top + 20, lower = panel.bottom - 20;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    const int kind = e.Kind();
    if (kind != kKindSource && kind != kKindSlit && kind != kKindMultipole && kind != kKindScreen && kind != kKindTube)
      continue;
    const std::uint32_t colour = colours[kFirstKindColour + kind];
    if (kind == kKindMultipole) {
      const double half = e.data.DesignLength / 2;
      const int x0 = std::clamp(z(e.cen - half), panel.left, panel.right);
      const int x1 = std::clamp(z(e.cen + half), panel.left, panel.right);
      if (x1 <= x0) continue;
      svg.Rect(x0, upper, x1 - x0, lower - upper, colour);
      svg.Text(x0 + 3, labelTop ? upper + 3 : lower - 3 - 11, e.ElementName(), colours[kBackground]);
      labelTop = !labelTop;
    } else if (kind == kKindTube) {
      const double half = e.data.DesignLength / 2;
      const double wall = 0.5e-3 * e.data.v[axis]; // half the full aperture, mm to m
      for (const double side : {-wall, wall}) {
        const Vector3 a = ToLabFrame(e, Vector3{axis == 0 ? side : 0, axis == 1 ? side : 0, -half});
        const Vector3 b = ToLabFrame(e, Vector3{axis == 0 ? side : 0, axis == 1 ? side : 0, half});
        double x0 = z(a.z), y0 = t(1e6 * (axis == 0 ? a.x : a.y));
        double x1 = z(b.z), y1 = t(1e6 * (axis == 0 ? b.x : b.y));
        if (Clip(x0, y0, x1, y1, panel)) svg.Line(int(x0), int(y0), int(x1), int(y1), colour);
      }
    } else if (e.cen > zLo && e.cen < zHi) {
      svg.Line(z(e.cen), upper, z(e.cen), lower, colour);
    }
  }
  if (system.planesValid)
    for (int side = 0; side < 2; ++side) {
      const double zp = system.planes[side][axis];
      if (zp > zLo && zp < zHi) svg.Line(z(zp), upper, z(zp), lower, kPlaneColour);
    }

  // Rays: from the second stored point on, one point per pixel column, left to right.
  for (const auto& ray : data.rays()) {
    std::string points;
    int lastColumn = 0;
    bool started = false;
    for (std::size_t k = 1; k < ray.size(); ++k) {
      const PlotPoint& p = ray[k];
      if (p.z < zLo || p.z > zHi) continue;
      const int column = z(p.z);
      if (started && column <= lastColumn) continue;
      const int row = t(axis == 0 ? p.x : p.y);
      points += (started ? " " : "") + std::to_string(column) + "," + std::to_string(row);
      lastColumn = column;
      started = true;
    }
    svg.Polyline(points, colours[kRays]);
  }
}

} // namespace

void EnvelopePanels(int width, int height, EnvelopePanel& top, EnvelopePanel& bottom) {
  const int m = std::max(10, width * 2 / 100);
  top = {m, m, width - m, int(std::floor(0.475 * height))};
  bottom = {m, int(std::floor(0.525 * height)), width - m, int(std::floor(0.98 * height))};
}

std::string EnvelopeSvg(const TSystem& system, const RayPlotData& data, RayPlotConfig& config, int width, int height) {
  const PlotRanges r = ComputePlotRanges(data, config);
  EnvelopePanel top, bottom;
  EnvelopePanels(width, height, top, bottom);
  Svg svg;
  svg.Rect(0, 0, width, height, config.colours[kBackground]);
  DrawPanel(svg, system, data, config, top, 0, r.xLo, r.xHi, r.zLo, r.zHi);
  DrawPanel(svg, system, data, config, bottom, 1, r.yLo, r.yHi, r.zLo, r.zHi);
  svg.Text(bottom.right - 2, bottom.bottom - 2 - 11, std::to_string(data.rays().size()) + " rays", config.colours[kRays], true);
  svg.Text(top.right - 2, std::max(2, top.top - 2 - 11), system.Description(), config.colours[kRays], true);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "\">\n" + svg.body() + "</svg>\n";
}

} // namespace pelmora
