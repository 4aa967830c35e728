/*
 * Draws ray envelopes over z in two panels, x above and y below, and gives the beam-size
 * statistics along z. DrawEnvelope takes the ranges from ComputePlotRanges and the panels from
 * EnvelopePanels. DrawPanel then paints each axis onto any EnvelopeCanvas in this order: grid,
 * frame, elements, principal planes, then clipped ray polylines. The Svg canvas gathers that
 * output as markup for EnvelopeSvg, and the returned EnvelopeLayout maps pixels back to z and
 * values. EnvelopeFigureSvg writes its own white-background figure with FigurePanel, fixed
 * margins, rows of element names and a legend. BeamSizeTable samples every ray at evenly spaced z,
 * and BeamSizeCsv prints the result.
 */
#include "analysis/envelope.h"

#include "analysis/rayplot.h"
#include "model/system.h"
#include "util/numtext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pelmora {

namespace {

// Worked example: 65 is 0x41, 105 is 0x69 and 225 is 0xe1, so Css prints this colour as "#4169e1".
constexpr std::uint32_t kPlaneColour = 65 | (105 << 8) | (225u << 16); // 0x00BBGGRR

// These values index RayPlotConfig::colours, so the order of the enumerators must match the order
// of the configured colour table.
enum Colour : int {
  kBackground = 0,
  kBeamAxis = 1,
  kGridLines = 2,
  kRays = 3,
  kHighlight = 4,
  kLowlight = 5,
  kFirstKindColour = 6, // source, slit, multipole, screen, beam tube: 6 + the kind
};

// The low byte is red and is printed first, so 0x00BBGGRR becomes #RRGGBB. Each byte is masked to
// 0..255, so the text always fits in '#', six hex digits and the terminator.
std::string Css(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                (colour >> 16) & 0xFF);
  return text;
}

// Bytes from 0x80 upward pass through unchanged after the unsigned cast. Both SVG writers declare
// ISO-8859-1, so such bytes are read as Latin-1 characters.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      // Control characters are not allowed in XML 1.0 text.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      break;
    }
  }
  return out;
}

// Pixel points as SVG's "x,y x,y ..." list.
std::string PointsText(const std::vector<std::pair<int, int>>& points) {
  // For example, {(1,2),(3,4)} gives "1,2 3,4", and an empty list gives an empty string.
  std::string text;
  for (const auto& [x, y] : points)
    text += (text.empty() ? "" : " ") + std::to_string(x) + "," + std::to_string(y);
  return text;
}

// Appends markup to body_ and never writes the svg element itself; EnvelopeSvg and
// EnvelopeFigureSvg wrap the body. The figure code also uses Raw and the string form of Polyline.
class Svg : public EnvelopeCanvas {
public:
  void Line(int x1, int y1, int x2, int y2, std::uint32_t colour, int width = 1) override {
    body_ += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" +
             std::to_string(x2) + "\" y2=\"" + std::to_string(y2) + "\" stroke=\"" + Css(colour) +
             "\" stroke-width=\"" + std::to_string(width) + "\"/>\n";
  }
  void Rect(int x, int y, int w, int h, std::uint32_t colour) override {
    body_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" fill=\"" + Css(colour) +
             "\"/>\n";
  }
  /// Text with its top at y (anchor start or end).
  void Text(int x, int y, const std::string& text, std::uint32_t colour,
            bool rightAligned = false) override {
    // The hanging baseline puts the top of the text at y, so callers subtract the 11-pixel font
    // size to place text above a point.
    body_ +=
        "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
        "\" dominant-baseline=\"hanging\" font-family=\"sans-serif\" font-size=\"11\" fill=\"" +
        Css(colour) + "\"" + (rightAligned ? " text-anchor=\"end\"" : "") + ">" + Escape(text) +
        "</text>\n";
  }
  void Polyline(const std::string& points, std::uint32_t colour) {
    // An empty list writes no polyline element at all.
    if (points.empty()) return;
    body_ += "<polyline fill=\"none\" stroke=\"" + Css(colour) + "\" stroke-width=\"1\" points=\"" +
             points + "\"/>\n";
  }
  void Polyline(const std::vector<std::pair<int, int>>& points, std::uint32_t colour) override {
    Polyline(PointsText(points), colour);
  }
  // The id depends on the axis, and FigurePanel passes axis + 2 for its element group, so one
  // document holds panel0 to panel3. Each call opens a group that must be closed by EndClip or a
  // raw "</g>".
  void BeginClip(const EnvelopePanel& p, int axis) override {
    // Ids "panel0", "panel1".
    const std::string id = "panel" + std::to_string(axis);
    body_ += "<clipPath id=\"" + id + "\"><rect x=\"" + std::to_string(p.left) + "\" y=\"" +
             std::to_string(p.top) + "\" width=\"" + std::to_string(p.right - p.left) +
             "\" height=\"" + std::to_string(p.bottom - p.top) +
             "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
  }
  void EndClip() override { body_ += "</g>\n"; }
  /// Raw markup, for the figure's groups, dashes and rotated captions.
  void Raw(const std::string& markup) { body_ += markup; }
  [[nodiscard]] const std::string& body() const { return body_; }

private:
  std::string body_;
};

// Linear value-to-pixel mapping, truncated toward zero.
struct Mapping {
  double lo, hi;
  int p0, p1; // the pixels of lo and hi
  [[nodiscard]] int operator()(double v) const {
    // Example: lo 0, hi 10, p0 100, p1 200 and v 2.5 give 125. The value axes pass p0 as the
    // bottom pixel and p1 as the top, so larger values go upward. Values outside lo..hi map
    // outside the pixel span, so callers clamp or clip.
    return int(p0 + (v - lo) / (hi - lo) * (p1 - p0));
  }
};

// Liang-Barsky clipping of a segment to a rectangle; false when nothing is left.
bool Clip(double& x0, double& y0, double& x1, double& y1, const EnvelopePanel& r) {
  // t is the segment's parameter from start to end. An edge with p < 0 is where the segment
  // enters, and raises t0; one with p > 0 is where it leaves, and lowers t1. Example: x from -10
  // to 10 with left 0 gives p -20, q -10 and t 0.5, so the start moves to x 0.
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - r.left, r.right - x0, y0 - r.top, r.bottom - y0};
  for (int k = 0; k < 4; ++k) {
    // A segment parallel to this edge lies wholly outside when its q is negative, and is left
    // unchanged otherwise.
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
  // The start is saved first because x0 and y0 are overwritten before the new end is computed from
  // them.
  const double ax = x0, ay = y0;
  x0 = ax + t0 * dx;
  y0 = ay + t0 * dy;
  x1 = ax + t1 * dx;
  y1 = ay + t1 * dy;
  return true;
}

// The two walls of a beam tube in a panel: each from its entrance to its exit, z in m and the
// transverse coordinate of the panel's axis in um, where the tube's frame puts them.
struct TubeWall {
  double z0, v0, z1, v1;
};
std::array<TubeWall, 2> TubeWalls(const TElement& e, int axis) {
  // The tube is centred on its frame: the walls run from -half to +half in local z, and ToLabFrame
  // then applies the tube's placement. Worked example: v[axis] of 5 gives a wall at 2.5e-3 m,
  // shown as plus or minus 2500 um.
  const double half = e.data.DesignLength / 2;
  const double wall = 0.5e-3 * e.data.v[axis]; // half the full aperture, mm to m
  std::array<TubeWall, 2> walls{};
  for (int k = 0; k < 2; ++k) {
    const double side = k == 0 ? -wall : wall;
    const Vector3 a = ToLabFrame(e, Vector3{axis == 0 ? side : 0, axis == 1 ? side : 0, -half});
    const Vector3 b = ToLabFrame(e, Vector3{axis == 0 ? side : 0, axis == 1 ? side : 0, half});
    walls[std::size_t(k)] = {a.z, 1e6 * (axis == 0 ? a.x : a.y), b.z,
                             1e6 * (axis == 0 ? b.x : b.y)};
  }
  return walls;
}

// One point per pixel column from the second stored point on, left to right.
std::vector<std::pair<int, int>> RayPoints(const std::vector<PlotPoint>& ray, int axis,
                                           const Mapping& z, const Mapping& t, double zLo,
                                           double zHi) {
  // Points outside zLo..zHi are skipped. A point whose column is not to the right of the last kept
  // one is dropped, so each polyline has strictly increasing x and no more points than the range
  // has columns.
  std::vector<std::pair<int, int>> points;
  for (std::size_t k = 1; k < ray.size(); ++k) {
    const PlotPoint& p = ray[k];
    if (p.z < zLo || p.z > zHi) continue;
    const int column = z(p.z);
    if (!points.empty() && column <= points.back().first) continue;
    points.emplace_back(column, t(axis == 0 ? p.x : p.y));
  }
  return points;
}

void DrawPanel(EnvelopeCanvas& svg, const TSystem& system, const RayPlotData& data,
               const RayPlotConfig& c, const EnvelopePanel& panel, int axis, double lo, double hi,
               double zLo, double zHi) {
  const std::uint32_t* colours = c.colours;
  const Mapping z{zLo, zHi, panel.left, panel.right};
  // Pixel y grows downward, so lo maps to the bottom edge and hi to the top.
  const Mapping t{lo, hi, panel.bottom, panel.top};
  // Grid, label, bevel, axis.
  const double step = GridStep(hi - lo);
  // The step > 0 test keeps the loop from spinning forever on a zero step. The first line, at
  // floor(lo/step)*step, can fall below lo, and the row test drops it.
  if (step > 0)
    for (double v = std::floor(lo / step) * step; v < hi; v += step) {
      const int y = t(v);
      if (y >= panel.top && y <= panel.bottom)
        svg.Line(panel.left, y, panel.right, y, colours[kGridLines], 1);
    }
  svg.Text(panel.left + 2, panel.top + 5, GridLabel(step), colours[kGridLines], false);
  // The frame is a two-pixel bevel: lowlight along the top and right, highlight along the bottom
  // and left.
  svg.Line(panel.left, panel.top, panel.right, panel.top, colours[kLowlight], 2);
  svg.Line(panel.right, panel.top, panel.right, panel.bottom, colours[kLowlight], 2);
  svg.Line(panel.left, panel.bottom, panel.right, panel.bottom, colours[kHighlight], 2);
  svg.Line(panel.left, panel.top, panel.left, panel.bottom, colours[kHighlight], 2);
  if (lo < 0 && hi > 0) svg.Line(panel.left, t(0), panel.right, t(0), colours[kBeamAxis], 2);

  // Elements.
  bool labelTop = true;
  // Element marks span the panel inset by 20 pixels at the top and bottom.
  const int upper = panel.top + 20, lower = panel.bottom - 20;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    const int kind = e.Kind();
    // Link elements and other kinds are not drawn.
    if (kind != kKindSource && kind != kKindSlit && kind != kKindMultipole && kind != kKindScreen &&
        kind != kKindTube)
      continue;
    const std::uint32_t colour = colours[kFirstKindColour + kind];
    if (kind == kKindMultipole) {
      const double half = e.data.DesignLength / 2;
      // Lenses wholly outside the z range clamp to zero width, and the x1 <= x0 test then skips
      // them.
      const int x0 = std::clamp(z(e.cen - half), panel.left, panel.right);
      const int x1 = std::clamp(z(e.cen + half), panel.left, panel.right);
      if (x1 <= x0) continue;
      svg.Rect(x0, upper, x1 - x0, lower - upper, colour);
      // Labels alternate between the top and bottom of the boxes so that neighbouring lens names
      // do not overlap. They are drawn in the background colour on top of the lens fill.
      svg.Text(x0 + 3, labelTop ? upper + 3 : lower - 3 - 11, e.ElementName(), colours[kBackground],
               false);
      labelTop = !labelTop;
    } else if (kind == kKindTube) {
      for (const TubeWall& w : TubeWalls(e, axis)) {
        // Tube walls can be tilted and can cross the panel edge, so they are clipped rather than
        // clamped.
        double x0 = z(w.z0), y0 = t(w.v0), x1 = z(w.z1), y1 = t(w.v1);
        if (Clip(x0, y0, x1, y1, panel)) svg.Line(int(x0), int(y0), int(x1), int(y1), colour, 1);
      }
    } else if (e.cen > zLo && e.cen < zHi) {
      svg.Line(z(e.cen), upper, z(e.cen), lower, colour, 1);
    }
  }
  if (system.planesValid)
    for (const auto& plane : system.planes) {
      const double zp = plane[axis];
      // Each plane holds one z per axis, and plane[axis] picks the one for this panel.
      if (zp > zLo && zp < zHi) svg.Line(z(zp), upper, z(zp), lower, kPlaneColour, 1);
    }

  // Rays: from the second stored point on, one point per pixel column, left to right; kept
  // inside the panel.
  svg.BeginClip(panel, axis);
  for (const auto& ray : data.rays()) {
    const auto points = RayPoints(ray, axis, z, t, zLo, zHi);
    if (!points.empty()) svg.Polyline(points, colours[kRays]);
  }
  svg.EndClip();
}

} // namespace

// Example: width 800 and height 600 give a margin of 16, a top panel {16,16,784,285} and a bottom
// panel {16,315,784,588}, leaving a gap of 5% of the height between them.
void EnvelopePanels(int width, int height, EnvelopePanel& top, EnvelopePanel& bottom) {
  const int m = std::max(10, width * 2 / 100);
  top = {m, m, width - m, int(std::floor(0.475 * height))};
  bottom = {m, int(std::floor(0.525 * height)), width - m, int(std::floor(0.98 * height))};
}

double EnvelopeLayout::ZAt(int column) const {
  const int span = top.right - top.left;
  // Both panels share their left and right edges, so the top panel serves. Example: left 16, right
  // 784, z 0..8 and column 400 give 4. A panel of zero width gives zLo.
  return span > 0 ? zLo + double(column - top.left) / span * (zHi - zLo) : zLo;
}

double EnvelopeLayout::ValueAt(int row, bool bottomPanel) const {
  const EnvelopePanel& p = bottomPanel ? bottom : top;
  const double lo = bottomPanel ? yLo : xLo, hi = bottomPanel ? yHi : xHi;
  const int span = p.bottom - p.top;
  // Row p.bottom gives lo and row p.top gives hi; the bottom panel reads the y range and the top
  // panel the x range.
  return span > 0 ? lo + double(p.bottom - row) / span * (hi - lo) : lo;
}

EnvelopeLayout DrawEnvelope(EnvelopeCanvas& canvas, const TSystem& system, const RayPlotData& data,
                            RayPlotConfig& config, int width, int height) {
  const PlotRanges r = ComputePlotRanges(data, config);
  EnvelopeLayout layout;
  EnvelopePanels(width, height, layout.top, layout.bottom);
  // The commas sequence the assignments, so all six ranges are copied.
  layout.xLo = r.xLo, layout.xHi = r.xHi, layout.yLo = r.yLo, layout.yHi = r.yHi,
  layout.zLo = r.zLo, layout.zHi = r.zHi;
  const EnvelopePanel& top = layout.top;
  const EnvelopePanel& bottom = layout.bottom;
  // The background goes first so that everything after paints over it.
  canvas.Rect(0, 0, width, height, config.colours[kBackground]);
  DrawPanel(canvas, system, data, config, top, 0, r.xLo, r.xHi, r.zLo, r.zHi);
  DrawPanel(canvas, system, data, config, bottom, 1, r.yLo, r.yHi, r.zLo, r.zHi);
  canvas.Text(bottom.right - 2, bottom.bottom - 2 - 11,
              std::to_string(data.rays().size()) + " rays", config.colours[kRays], true);
  // The description above the top panel, cut to the panel's width (about 6 pixels a character).
  std::string description = system.Description();
  // Example: a panel 768 pixels wide fits 128 characters, so a longer description keeps its first
  // 125 characters plus "...". If three or fewer characters fit, the text is dropped.
  const std::size_t fit = std::size_t(std::max(0, (top.right - top.left) / 6));
  if (description.size() > fit)
    description = fit > 3 ? description.substr(0, fit - 3) + "..." : std::string();
  // With a top margin of 16 the formula gives 3; the lower bound of 2 keeps the text on the canvas
  // when the margin is smaller.
  canvas.Text(top.right - 2, std::max(2, top.top - 2 - 11), description, config.colours[kRays],
              true);
  return layout;
}

std::string EnvelopeSvg(const TSystem& system, const RayPlotData& data, RayPlotConfig& config,
                        int width, int height) {
  Svg svg;
  (void)DrawEnvelope(svg, system, data, config, width, height);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<svg "
         "xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) + "\">\n" + svg.body() + "</svg>\n";
}

namespace {

// The figure's palette (0x00BBGGRR like the plot's colours): dark lines on white.
constexpr std::uint32_t kInk = 0x000000, kWhite = 0xFFFFFF, kGrid = 0xE8E8E8, kAxisGrey = 0x909090;
// Because of the byte order, Css prints this value as "#1f5ac0".
constexpr std::uint32_t kFigureRays = 0xC05A1F;   // blue
constexpr std::uint32_t kFigureSource = 0x808000; // teal
constexpr std::uint32_t kFigureSlit = 0x0000A0;   // dark red
constexpr std::uint32_t kFigureLens = 0xD8D8D8;   // light grey fill
constexpr std::uint32_t kFigureLensEdge = 0x808080;
constexpr std::uint32_t kFigureScreen = 0x008000; // green
constexpr std::uint32_t kFigureTube = 0x404040;
constexpr int kFont = 12;

std::string Num(double v) {
  return FormatGeneral(6, v);
}

// anchor is start, middle or end. extra is inserted inside the tag as given, for attributes such
// as a rotation.
std::string TextAt(double x, double y, const std::string& text, std::uint32_t colour,
                   const char* anchor, int size = kFont, const std::string& extra = {}) {
  return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) +
         "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + std::to_string(size) +
         "\" fill=\"" + Css(colour) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
         Escape(text) + "</text>\n";
}

std::string LineAt(double x1, double y1, double x2, double y2, std::uint32_t colour,
                   double width = 1, const char* dash = nullptr) {
  return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
         Num(y2) + "\" stroke=\"" + Css(colour) + "\" stroke-width=\"" + Num(width) + "\"" +
         (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : std::string()) + "/>\n";
}

std::string RectAt(double x, double y, double w, double h, std::uint32_t fill,
                   std::uint32_t stroke) {
  // A stroke attribute is written only when it differs from the fill, so passing the same colour
  // twice gives a plain filled box.
  return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
         Num(h) + "\" fill=\"" + Css(fill) + "\"" +
         (stroke != fill ? " stroke=\"" + Css(stroke) + "\"" : std::string()) + "/>\n";
}

// Rough width of a text at the figure's font size, for keeping names apart.
double TextWidth(const std::string& text, int size = kFont) {
  // At 12 pixels this is 8.4 pixels a character, so a ten-character name counts as 84 pixels.
  return 0.7 * size * double(text.size());
}

void FigurePanel(Svg& svg, const TSystem& system, const RayPlotData& data,
                 const EnvelopePanel& panel, int axis, double lo, double hi, double zLo, double zHi,
                 bool zLabels) {
  const Mapping z{zLo, zHi, panel.left, panel.right};
  const Mapping t{lo, hi, panel.bottom, panel.top};
  const std::vector<double> zTicks = AxisTicks(zLo, zHi);
  const std::vector<double> vTicks = AxisTicks(lo, hi);
  // Grid lines at the ticks, under everything.
  for (const double v : vTicks)
    svg.Raw(LineAt(panel.left, t(v), panel.right, t(v), kGrid));
  for (const double v : zTicks)
    svg.Raw(LineAt(z(v), panel.top, z(v), panel.bottom, kGrid));

  // The elements: lenses as their design length, slits as their jaws, the others as lines.
  svg.BeginClip(panel, axis + 2);
  const int upper = panel.top + 4, lower = panel.bottom - 4;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    switch (e.Kind()) {
    case kKindMultipole: {
      const double half = e.data.DesignLength / 2;
      const int x0 = z(e.cen - half), x1 = z(e.cen + half);
      if (x1 > x0) svg.Raw(RectAt(x0, upper, x1 - x0, lower - upper, kFigureLens, kFigureLensEdge));
      break;
    }
    case kKindSlit: {
      // Shapes 0 and 1 with a finite positive opening draw two jaws. Any other case draws a
      // two-pixel line at the slit's centre.
      const int shape = int(e.data.v[4]);
      const double half = e.data.v[axis] / 2; // um
      if ((shape == 0 || shape == 1) && half > 0 && std::isfinite(half)) {
        // Each jaw from the aperture's edge outwards, where the slit's frame puts it.
        for (const double sign : {-1.0, 1.0}) {
          const Vector3 edge = ToLabFrame(e, Vector3{axis == 0 ? sign * half * 1e-6 : 0,
                                                     axis == 1 ? sign * half * 1e-6 : 0, 0});
          const double v = 1e6 * (axis == 0 ? edge.x : edge.y);
          const int y = t(v), x = z(edge.z);
          const int end = sign > 0 ? panel.top : panel.bottom;
          // Each jaw is four pixels wide. It runs from the aperture edge to the top edge for the
          // positive side and to the bottom edge for the negative side. min and abs keep the
          // height non-negative on either side.
          svg.Raw(RectAt(x - 2, std::min(y, end), 4, std::abs(end - y), kFigureSlit, kFigureSlit));
        }
      } else {
        svg.Raw(LineAt(z(e.cen), upper, z(e.cen), lower, kFigureSlit, 2));
      }
      break;
    }
    case kKindTube: {
      for (const TubeWall& w : TubeWalls(e, axis))
        svg.Raw(LineAt(z(w.z0), t(w.v0), z(w.z1), t(w.v1), kFigureTube, 2));
      break;
    }
    case kKindSource:
      svg.Raw(LineAt(z(e.cen), upper, z(e.cen), lower, kFigureSource, 2));
      break;
    case kKindScreen:
      svg.Raw(LineAt(z(e.cen), upper, z(e.cen), lower, kFigureScreen, 1.5, "6,3"));
      break;
    default:
      break;
    }
  }
  // The zero axis is dashed and drawn over the elements.
  if (lo < 0 && hi > 0) svg.Raw(LineAt(panel.left, t(0), panel.right, t(0), kAxisGrey, 1, "2,2"));
  if (system.planesValid)
    for (const auto& plane : system.planes) {
      const double zp = plane[axis];
      if (zp > zLo && zp < zHi)
        svg.Raw(LineAt(z(zp), upper, z(zp), lower, kPlaneColour, 1.5, "4,2"));
    }
  svg.Raw("</g>\n");
  // The rays, kept inside the panel.
  svg.BeginClip(panel, axis);
  for (const auto& ray : data.rays()) {
    const std::string points = PointsText(RayPoints(ray, axis, z, t, zLo, zHi));
    if (!points.empty())
      svg.Raw("<polyline fill=\"none\" stroke=\"" + Css(kFigureRays) +
              "\" stroke-width=\"0.8\" stroke-opacity=\"0.7\" points=\"" + points + "\"/>\n");
  }
  svg.Raw("</g>\n");

  // Frame, ticks and their labels; the panel's caption.
  svg.Raw("<rect x=\"" + Num(panel.left) + "\" y=\"" + Num(panel.top) + "\" width=\"" +
          Num(panel.right - panel.left) + "\" height=\"" + Num(panel.bottom - panel.top) +
          "\" fill=\"none\" stroke=\"" + Css(kInk) + "\"/>\n");
  const std::vector<std::string> vLabels = TickLabels(vTicks);
  double widest = 0;
  for (std::size_t k = 0; k < vTicks.size(); ++k) {
    const int y = t(vTicks[k]);
    svg.Raw(LineAt(panel.left - 5, y, panel.left, y, kInk));
    svg.Raw(TextAt(panel.left - 8, y + 4, vLabels[k], kInk, "end"));
    widest = std::max(widest, TextWidth(vLabels[k]));
  }
  // The caption stands 14 pixels left of the widest tick label, but never left of x 14. It is
  // rotated by -90 degrees about its own point.
  const double cx = std::max(14.0, panel.left - 14 - widest), cy = (panel.top + panel.bottom) / 2.0;
  svg.Raw(TextAt(cx, cy, axis == 0 ? "x (um)" : "y (um)", kInk, "middle", 13,
                 " transform=\"rotate(-90 " + Num(cx) + " " + Num(cy) + ")\""));
  const std::vector<std::string> zLabelTexts = TickLabels(zTicks);
  for (std::size_t k = 0; k < zTicks.size(); ++k) {
    const int x = z(zTicks[k]);
    svg.Raw(LineAt(x, panel.bottom, x, panel.bottom + 5, kInk));
    // Both panels get z ticks, but only the lower one, with zLabels true, gets their numbers.
    if (zLabels) svg.Raw(TextAt(x, panel.bottom + 18, zLabelTexts[k], kInk, "middle"));
  }
}

} // namespace

std::string EnvelopeFigureSvg(const TSystem& system, const RayPlotData& data, RayPlotConfig& config,
                              int width, int height) {
  const PlotRanges r = ComputePlotRanges(data, config);
  // Rows of names above the plot, the two panels, then the z axis and the legend.
  constexpr int kNameRows = 3, kRowHeight = 14;
  const int left = 84, right = width - 24;
  // Worked example with height 700: top is 42 + 3*14 + 6 = 90, and the panel height is
  // (700-90-26-86)/2 = 249. That puts the upper panel at 90..339 and the lower at 365..614.
  const int namesTop = 42, top = namesTop + kNameRows * kRowHeight + 6, gap = 26, bottomMargin = 86;
  const int panelHeight = std::max(40, (height - top - gap - bottomMargin) / 2);
  const EnvelopePanel upper{left, top, right, top + panelHeight};
  const EnvelopePanel lower{left, upper.bottom + gap, right, upper.bottom + gap + panelHeight};
  Svg svg;
  svg.Raw(RectAt(0, 0, width, height, kWhite, kWhite));
  // The title: the system's description, on two lines when it is long, cut after the second.
  std::string title =
      system.Description().empty() ? std::string("Beam envelopes") : system.Description();
  // The estimate is 0.62*14 = 8.68 pixels per bold character, with at least 10 characters. Width
  // 900 spans 792 pixels, so 91 characters fit.
  const auto fits = std::size_t(std::max(10.0, (right - left) / (0.62 * 14)));
  std::string second;
  if (title.size() > fits) {
    // The title is cut at the last space within the limit. If there is none, or it comes before
    // half the limit, the cut falls at the limit itself. A space at the cut goes to neither line,
    // and a second line that is still too long ends in "...".
    std::size_t cut = title.rfind(' ', fits);
    if (cut == std::string::npos || cut < fits / 2) cut = fits;
    second = title.substr(cut + (title[cut] == ' ' ? 1 : 0));
    title.resize(cut);
    if (second.size() > fits) second = second.substr(0, fits - 3) + "...";
  }
  svg.Raw(TextAt(left, 18, title, kInk, "start", 14, " font-weight=\"bold\""));
  if (!second.empty())
    svg.Raw(TextAt(left, 35, second, kInk, "start", 14, " font-weight=\"bold\""));
  FigurePanel(svg, system, data, upper, 0, r.xLo, r.xHi, r.zLo, r.zHi, false);
  FigurePanel(svg, system, data, lower, 1, r.yLo, r.yHi, r.zLo, r.zHi, true);
  svg.Raw(TextAt((left + right) / 2.0, lower.bottom + 38, "z (m)", kInk, "middle", 13));

  // The names of the lenses, slits and screens over the plot, each on the first row where it
  // does not run into its neighbour; a thin leader joins it to its element.
  const Mapping z{r.zLo, r.zHi, left, right};
  // Each entry holds the right end of the last name placed in that row; -1e9 marks an empty row.
  double rowEnd[kNameRows];
  std::fill(std::begin(rowEnd), std::end(rowEnd), -1e9);
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    const int kind = e.Kind();
    if (kind != kKindMultipole && kind != kKindSlit && kind != kKindScreen) continue;
    if (!(e.cen >= r.zLo && e.cen <= r.zHi)) continue;
    const std::string name = e.ElementName();
    const double x = z(e.cen), w = TextWidth(name);
    // The name is centred on the element, then kept at least 2 pixels inside the figure's sides.
    double x0 = std::clamp(x - w / 2, 2.0, width - 2 - w);
    int row = 0;
    // A row takes the name only if the name starts at least 8 pixels after that row's last name.
    // Example: with row 0 ending at 300, a name starting at 305 drops to row 1.
    while (row < kNameRows && x0 < rowEnd[row] + 8)
      ++row;
    if (row == kNameRows) {
      // Every row is taken here: the row that ends first, the name moved along to its end.
      row = int(std::min_element(std::begin(rowEnd), std::end(rowEnd)) - std::begin(rowEnd));
      x0 = rowEnd[row] + 8;
    }
    rowEnd[row] = x0 + w;
    const double baseline = namesTop + (row + 1) * kRowHeight - 3;
    svg.Raw(TextAt(x0, baseline, name, kInk, "start"));
    // The leader starts under the name, at the element's x clamped to the name's span, and runs
    // down to the top of the upper panel.
    svg.Raw(LineAt(std::clamp(x, x0, x0 + w), baseline + 3, x, upper.top, kAxisGrey, 0.5));
  }

  // The legend.
  struct Key {
    const char* text;
    std::uint32_t colour;
    int style; // 0 line, 1 filled box, 2 dashed line
  } keys[] = {{"rays", kFigureRays, 0},
              {"source", kFigureSource, 0},
              {"slit jaws", kFigureSlit, 1},
              {"lens", kFigureLens, 1},
              {"screen", kFigureScreen, 2},
              {"beam tube", kFigureTube, 0},
              {"principal planes", kPlaneColour, 2}};
  double x = left;
  const double y = height - 22;
  for (const Key& k : keys) {
    if (k.style == 1)
      svg.Raw(
          RectAt(x, y - 9, 18, 10, k.colour, k.colour == kFigureLens ? kFigureLensEdge : k.colour));
    else
      svg.Raw(LineAt(x, y - 4, x + 18, y - 4, k.colour, 2, k.style == 2 ? "5,2" : nullptr));
    svg.Raw(TextAt(x + 24, y, k.text, kInk, "start"));
    // Each entry advances by its 24-pixel sample and gap, its text's width, and 20 pixels of
    // space.
    x += 24 + TextWidth(k.text) + 20;
  }
  svg.Raw(TextAt(right, y, std::to_string(data.rays().size()) + " rays", kInk, "end"));
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<svg "
         "xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
         std::to_string(width) + " " + std::to_string(height) + "\">\n" + svg.body() + "</svg>\n";
}

std::vector<BeamSizeRow> BeamSizeTable(const RayPlotData& data, double zLo, double zHi, int rows) {
  std::vector<BeamSizeRow> table;
  // Fewer than two rows, or an empty, reversed or infinite z range, give an empty table.
  if (rows < 2 || !(zHi > zLo) || !std::isfinite(zHi - zLo)) return table;
  const auto& rays = data.rays();
  // Rows advance in z, so each ray's cursor only moves forward, and each ray's points are walked
  // once across the whole table.
  std::vector<std::size_t> cursor(rays.size(), 0); // points are stored in increasing z
  table.resize(std::size_t(rows));
  for (int r = 0; r < rows; ++r) {
    // Example: z 0..1 with 5 rows gives 0, 0.25, 0.5, 0.75 and 1. The last row is set to zHi
    // directly so that rounding cannot push it past the rays' ends.
    const double z = r == rows - 1 ? zHi : zLo + (zHi - zLo) * r / (rows - 1);
    BeamSizeRow& row = table[std::size_t(r)];
    row.z = z;
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    for (std::size_t k = 0; k < rays.size(); ++k) {
      const auto& p = rays[k];
      // Only rays whose stored span covers this z count, so the ray count can differ from row to
      // row.
      if (p.empty() || z < p.front().z || z > p.back().z) continue;
      std::size_t& i = cursor[k];
      while (i + 1 < p.size() && p[i + 1].z < z)
        ++i;
      double x = p[i].x, y = p[i].y;
      // The test for equal z guards the division. Example: points at z 1 and 3 with x 10 and 30,
      // sampled at z 2, give f 0.5 and x 20.
      if (i + 1 < p.size() && p[i + 1].z > p[i].z && z > p[i].z) {
        const double f = (z - p[i].z) / (p[i + 1].z - p[i].z);
        x += f * (p[i + 1].x - p[i].x);
        y += f * (p[i + 1].y - p[i].y);
      }
      ++row.rays;
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      row.xMax = std::max(row.xMax, std::fabs(x));
      row.yMax = std::max(row.yMax, std::fabs(y));
    }
    // A row that no ray reaches skips the means and rms values, which would divide by zero.
    if (row.rays == 0) continue;
    const double n = row.rays;
    row.xMean = sx / n;
    row.yMean = sy / n;
    // The mean of squares minus the squared mean can round slightly below zero, so it is clamped
    // before the square root. Example: x values 1 and 3 give mean 2, mean square 5 and rms 1.
    row.xRms = std::sqrt(std::max(0.0, sxx / n - row.xMean * row.xMean));
    row.yRms = std::sqrt(std::max(0.0, syy / n - row.yMean * row.yMean));
  }
  return table;
}

std::string BeamSizeCsv(const std::vector<BeamSizeRow>& table) {
  // The column order follows the header: z in m, then mean, rms and largest magnitude in um for x
  // and then for y.
  std::string text = "z_m,rays,x_mean_um,x_rms_um,x_max_um,y_mean_um,y_rms_um,y_max_um\n";
  for (const BeamSizeRow& r : table)
    text += FormatGeneral(10, r.z) + "," + std::to_string(r.rays) + "," +
            FormatGeneral(8, r.xMean) + "," + FormatGeneral(8, r.xRms) + "," +
            FormatGeneral(8, r.xMax) + "," + FormatGeneral(8, r.yMean) + "," +
            FormatGeneral(8, r.yRms) + "," + FormatGeneral(8, r.yMax) + "\n";
  return text;
}

} // namespace pelmora
