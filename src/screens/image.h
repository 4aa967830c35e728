#pragma once
// A screen's density image in one of its five views: the passing hits binned on a square grid
// and coloured with the view's colour map; and the image written as a PNG file.

#include "screens/collector.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

/// Names of the five views ("x-y", "x-th", "y-ph", "th-de", "ph-de").
[[nodiscard]] const char* ViewName(int view);
/// The view of a name; -1 for an unknown name.
[[nodiscard]] int ViewOfName(const std::string& name);
/// Names of the colour maps ("Rainbow", "Thermal", "Grey +", "Grey -", "ZnS phosphor").
[[nodiscard]] const char* ColourMapName(int map);
constexpr int kColourMapCount = 5;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

/// The colour of a count n in a map, scaled to the largest count cmax: 17 steps with linear
/// blending between them; "show all" lifts every non-empty pixel to at least colour 1.
[[nodiscard]] Rgb CountColour(int map, int n, int cmax, bool showAll);

struct ScreenImage {
  int side = 0;                  ///< pixels a side
  std::vector<int> counts;       ///< side x side, row-major, row 0 at the top
  std::vector<std::uint8_t> rgb; ///< side x side x 3
  int maxCount = 0;
  long passing = 0;              ///< hits that passed the filter
  double meanH = 0, meanV = 0;   ///< the window's centre
  double rangeH = 0, rangeV = 0; ///< the window's full widths
  std::string title;             ///< label, ": ", description (cut at 60 characters)
  std::string rangeText;         ///< "<h range> x <v range>" in the view's units
};

/// Draws view `view` of pages[index]. A page without hits leaves the image as it was and returns
/// false. The window is centred on the mean of the passing hits; with "Auto" it is wide enough
/// for every passing hit (and the width is stored in the view), otherwise it has the view's
/// ranges. Every passing hit inside the window is counted, the largest value in the last bin.
bool DrawScreen(std::vector<ScreenPage>& pages, std::size_t index, int view, ScreenImage& image);

/// Writes an 8-bit RGB image as PNG, with text chunks (keyword, text: Latin-1, keywords of 1 to
/// 79 characters); false with a reason when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              std::string* why, const std::vector<std::pair<std::string, std::string>>& text = {});

} // namespace pelmora
