#pragma once
// A screen's density image as a figure that can be read on its own: the image with axes and
// ticks in the view's units, a colour bar of the counts, the screen's name and the ranges; the
// PNG also carries these texts as metadata.

#include "screens/image.h"

#include <string>
#include <utility>
#include <vector>

namespace pelmora {

/// What a labelled spot figure shows besides the image.
struct SpotPlotInfo {
  int view = 0;         ///< 0..4: x-y, x-th, y-ph, th-de, ph-de
  int colourMap = 0;    ///< the map the image was drawn with
  bool showAll = false; ///< "show all pixels with at least 1 ray"
  std::string zText;    ///< the screen's position, e.g. "z = 6.950000 m"
  long rays = 0;        ///< rays of the run (the reference ray included)
};

/// The axis caption of the horizontal (`vertical` false) or vertical quantity of a view, with
/// its unit: "x (um)", "th (mr)", "dp/p (%)".
[[nodiscard]] std::string ViewAxisCaption(int view, bool vertical);

/// The PNG text chunks of a figure: Title, Description (view, axes and their ranges, rays) and
/// Software.
[[nodiscard]] std::vector<std::pair<std::string, std::string>>
SpotPlotText(const ScreenImage& image, const SpotPlotInfo& info);

/// Draws the image of a screen with its axes, ticks, colour bar, title and ranges, the vertical
/// quantity growing upwards, and writes it as PNG. False with a reason when it cannot be drawn or
/// written.
bool WriteSpotPlot(const std::string& path, const ScreenImage& image, const SpotPlotInfo& info,
                   std::string* why);

} // namespace pelmora
