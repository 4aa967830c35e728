#pragma once
// The beam-envelope picture as SVG: x against z in the top panel, y against z in the bottom
// panel, each with its grid, frame, beam axis, the elements' outline, the principal planes and
// the rays, drawn by the same rules as the desktop window paints them.

#include "model/runs.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

class RayPlotData;
class TSystem;

/// The panels of a paint area of width x height pixels: margin 2 % of the width (at least 10),
/// the top panel down to 47.5 % of the height, the bottom panel from 52.5 % to 98 %.
struct EnvelopePanel {
  int left = 0, top = 0, right = 0, bottom = 0;
};
void EnvelopePanels(int width, int height, EnvelopePanel& top, EnvelopePanel& bottom);

/// What the window-style envelope picture is drawn on. The SVG writer and the desktop window's
/// painter take the same calls from DrawEnvelope, so both pictures follow one set of rules.
/// Colours are 0x00BBGGRR; coordinates are pixels of the paint area.
class EnvelopeCanvas {
public:
  virtual ~EnvelopeCanvas() = default;
  virtual void Line(int x1, int y1, int x2, int y2, std::uint32_t colour, int width) = 0;
  virtual void Rect(int x, int y, int w, int h, std::uint32_t colour) = 0;
  /// Text in the 11-pixel font with its top at y; right-aligned text ends at x.
  virtual void Text(int x, int y, const std::string& text, std::uint32_t colour,
                    bool rightAligned) = 0;
  virtual void Polyline(const std::vector<std::pair<int, int>>& points, std::uint32_t colour) = 0;
  /// Until EndClip, drawing is kept inside the panel.
  virtual void BeginClip(const EnvelopePanel& panel, int axis) = 0;
  virtual void EndClip() = 0;
};

/// Where the picture put things: the two panels and the ranges they show (x um in the top
/// panel, y um in the bottom one, z m in both).
struct EnvelopeLayout {
  EnvelopePanel top, bottom;
  double xLo = 0, xHi = 0, yLo = 0, yHi = 0, zLo = 0, zHi = 0;
  /// The z (m) of a pixel column and the transverse value (um) of a pixel row in a panel.
  [[nodiscard]] double ZAt(int column) const;
  [[nodiscard]] double ValueAt(int row, bool bottomPanel) const;
};

/// Draws the picture of the plot data over the system: background, for each panel its grid,
/// frame, axis, elements, principal planes and rays, then the ray count and the description.
/// The configuration's ranges are settled as the window's Redraw settles them (and written back).
EnvelopeLayout DrawEnvelope(EnvelopeCanvas& canvas, const TSystem& system, const RayPlotData& data,
                            RayPlotConfig& config, int width, int height);

/// The picture of the plot data over the system, as DrawEnvelope draws it, as SVG.
[[nodiscard]] std::string EnvelopeSvg(const TSystem& system, const RayPlotData& data,
                                      RayPlotConfig& config, int width, int height);

/// The same picture as a figure to print or publish: white ground; x and y panels with ticks
/// and captions in um; a z axis in m; the names of lenses, slits and screens above the plot;
/// slits drawn as their jaws; a legend; the rays kept inside their panels.
[[nodiscard]] std::string EnvelopeFigureSvg(const TSystem& system, const RayPlotData& data,
                                            RayPlotConfig& config, int width, int height);

/// The beam's size at one z of a beam-size table: the rays that reach it (from the reference ray
/// on, as the plot holds them), the mean of x and y, their rms spread about that mean and the
/// largest |x| and |y|; um.
struct BeamSizeRow {
  double z = 0; ///< m
  int rays = 0;
  double xMean = 0, xRms = 0, xMax = 0;
  double yMean = 0, yRms = 0, yMax = 0;
};

/// The beam's size at `rows` evenly spaced z from zLo to zHi (both included), each ray's x and y
/// interpolated linearly between its stored points; a ray counts at the z it reaches. Empty for
/// fewer than 2 rows or a z range that is not increasing.
[[nodiscard]] std::vector<BeamSizeRow> BeamSizeTable(const RayPlotData& data, double zLo,
                                                     double zHi, int rows);
/// The table as CSV: z_m,rays,x_mean_um,x_rms_um,x_max_um,y_mean_um,y_rms_um,y_max_um.
[[nodiscard]] std::string BeamSizeCsv(const std::vector<BeamSizeRow>& table);

} // namespace pelmora
