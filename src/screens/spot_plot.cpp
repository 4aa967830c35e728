/*
 * Builds a self-contained PNG figure from a ScreenImage with cairo. The image's bins are magnified
 * by a whole factor into a framed plot square. Ticks and captions are added in the view's units,
 * then a colour bar of the map, the title lines and a range line. The finished RGB24 surface is
 * unpacked to 3-byte RGB and passed to WritePng together with the text chunks from SpotPlotText.
 * The image's meanH, meanV, rangeH and rangeV define both the axis values and the description.
 */
#include "screens/spot_plot.h"

#include "util/numtext.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace pelmora {

namespace {

// The figure's layout in pixels: the plot area is a square of about 512 pixels (the image's bins
// scaled by a whole number), with room for the tick labels, the captions and the colour bar.
constexpr int kPlotSide = 512;
// The left margin holds the vertical tick labels and the rotated caption. The right margin holds
// the colour bar (gap plus width), its labels and its caption 16 px from the edge. The bottom
// holds tick labels (+10), caption (+30) and the range line (+56).
constexpr int kLeft = 100, kRight = 130, kTop = 56, kBottom = 84;
constexpr int kBarGap = 24, kBarWidth = 20;
constexpr double kFontSize = 13, kCaptionSize = 15, kTitleSize = 16;

// Indexed by view 0..4; ViewAxisCaption maps any other view to 0 before indexing.
const char* const kHorizontal[5] = {"x (um)", "x (um)", "y (um)", "th (mr)", "ph (mr)"};
const char* const kVertical[5] = {"y (um)", "th (mr)", "ph (mr)", "dp/p (%)", "dp/p (%)"};

// Owns the surface and context so that every early return of WriteSpotPlot releases them, with the
// context destroyed before its surface.
struct Cairo {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Cairo() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

// alignX is the fraction of the ink width left of x (0 left, 0.5 centred, 1 right). With alignY 0
// the top of the capitals sits at y, with 1 the baseline does. Example: width 40, alignX 0.5 at x
// 300 puts the ink from 280 to 320.
void Text(cairo_t* cr, double size, bool bold, const std::string& text, double x, double y,
          double alignX, double alignY) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.width - e.x_bearing,
                y + (1 - alignY) * size * 0.72); // cap height ~0.72 em
  cairo_show_text(cr, text.c_str());
}

// Horizontal extent of a text at a size.
double TextWidth(cairo_t* cr, double size, const std::string& text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

// A 70-character title cut at 64 becomes 64 characters plus "...", so the result can reach n + 3.
std::string Cut(const std::string& text, std::size_t n) {
  return text.size() > n ? text.substr(0, n) + "..." : text;
}

} // namespace

std::string ViewAxisCaption(int view, bool vertical) {
  if (view < 0 || view > 4) view = 0;
  return vertical ? kVertical[view] : kHorizontal[view];
}

std::vector<std::pair<std::string, std::string>> SpotPlotText(const ScreenImage& image,
                                                              const SpotPlotInfo& info) {
  // Lower-left corner of the window, which is centred on the mean with the full widths as ranges.
  const double h0 = image.meanH - image.rangeH / 2, v0 = image.meanV - image.rangeV / 2;
  std::string description =
      std::string(ViewName(info.view)) + " view, " + std::to_string(image.side) + " x " +
      std::to_string(image.side) + " pixels. Horizontal " + ViewAxisCaption(info.view, false) +
      " from " + FormatGeneral(7, h0) + " to " + FormatGeneral(7, h0 + image.rangeH) +
      "; vertical " + ViewAxisCaption(info.view, true) + " from " + FormatGeneral(7, v0) + " to " +
      FormatGeneral(7, v0 + image.rangeV) + " (growing upwards). Range " + image.rangeText + ". " +
      std::to_string(image.passing) + " rays in the view of " + std::to_string(info.rays) +
      "; at most " + std::to_string(image.maxCount) + " rays in a pixel; colour map " +
      ColourMapName(info.colourMap) + ".";
  // The position is appended in parentheses only when zText is non-empty.
  return {{"Title", image.title + (info.zText.empty() ? "" : " (" + info.zText + ")")},
          {"Description", description},
          {"Software", "Pelmora"}};
}

bool WriteSpotPlot(const std::string& path, const ScreenImage& image, const SpotPlotInfo& info,
                   std::string* why) {
  // Stores the reason only when the caller gave a string, then returns false.
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const int m = image.side;
  // The size check guarantees the row copy below stays inside image.rgb.
  if (m <= 0 || image.rgb.size() != std::size_t(m) * std::size_t(m) * 3) return fail("empty image");
  // Whole-number magnification: m 100 gives scale 5, side 500, figure 730 x 640. For m 600 the
  // quotient is 0 and scale stays 1, so the plot grows past 512.
  const int scale = std::max(1, kPlotSide / m);
  const int side = m * scale;
  const int width = kLeft + side + kRight, height = kTop + side + kBottom;

  Cairo c;
  // RGB24 stores each pixel as a 32-bit word with red in bits 16-23, green 8-15 and blue 0-7; both
  // packing loops rely on this.
  c.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(c.surface) != CAIRO_STATUS_SUCCESS)
    return fail("cannot draw an image of this size");
  c.cr = cairo_create(c.surface);
  cairo_t* cr = c.cr;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The bins, row 0 (the smallest vertical value) at the bottom.
  {
    cairo_surface_t* bins = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m, m);
    if (cairo_surface_status(bins) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(bins);
      return fail("cannot draw an image of this size");
    }
    // Direct writes to the pixel data are bracketed by flush and mark_dirty as cairo requires.
    // Rows are addressed by stride, which can exceed 4m.
    cairo_surface_flush(bins);
    unsigned char* data = cairo_image_surface_get_data(bins);
    const int stride = cairo_image_surface_get_stride(bins);
    for (int row = 0; row < m; ++row) {
      // Image row r goes to surface row m - 1 - r, flipping the order vertically.
      auto* out =
          reinterpret_cast<std::uint32_t*>(data + std::size_t(stride) * std::size_t(m - 1 - row));
      const std::uint8_t* in = image.rgb.data() + std::size_t(row) * std::size_t(m) * 3;
      for (int col = 0; col < m; ++col)
        out[col] = std::uint32_t(in[3 * col]) << 16 | std::uint32_t(in[3 * col + 1]) << 8 |
                   in[3 * col + 2];
    }
    cairo_surface_mark_dirty(bins);
    cairo_save(cr);
    cairo_translate(cr, kLeft, kTop);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, bins, 0, 0);
    // Nearest filtering keeps each bin a sharp scale x scale block instead of a blurred one.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, m, m);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(bins);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // Half-pixel offsets centre the 1-pixel lines on pixels so they stay crisp; the frame lies just
  // outside the plot square.
  cairo_rectangle(cr, kLeft - 0.5, kTop - 0.5, side + 1, side + 1);
  cairo_stroke(cr);

  // Axes: ticks outside the frame, labelled in the view's units. A window far from zero compared
  // with its width is labelled relative to its centre, so that the labels stay short.
  const double h0 = image.meanH - image.rangeH / 2, v0 = image.meanV - image.rangeV / 2;
  auto axis = [&](bool vertical) {
    const double start = vertical ? v0 : h0, range = vertical ? image.rangeV : image.rangeH;
    const double mean = vertical ? image.meanV : image.meanH;
    // Example: mean 6950 and range 100 give 6950 > 5000, so ticks are computed for -50..50 and the
    // caption gains " - " and the origin.
    const bool relative = std::fabs(mean) > 50 * range;
    const double origin = relative ? mean : 0;
    const std::vector<double> ticks = AxisTicks(start - origin, start - origin + range);
    const std::vector<std::string> labels = TickLabels(ticks);
    double widest = 0;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      const double t = ticks[k];
      // Pixel offset of a tick from the window's start. With start 0, range 200 and side 500, tick
      // 50 gives 125.
      const double f = (t + origin - start) / range * side;
      const std::string& label = labels[k];
      cairo_set_source_rgb(cr, 0, 0, 0);
      if (vertical) {
        // The vertical quantity grows upwards, so y is measured from the plot's bottom edge.
        const double y = kTop + side - f;
        cairo_move_to(cr, kLeft - 0.5, std::round(y) + 0.5);
        cairo_line_to(cr, kLeft - 6.5, std::round(y) + 0.5);
        cairo_stroke(cr);
        Text(cr, kFontSize, false, label, kLeft - 9, y, 1, 0.5);
        widest = std::max(widest, TextWidth(cr, kFontSize, label));
      } else {
        const double x = kLeft + f;
        cairo_move_to(cr, std::round(x) + 0.5, kTop + side + 0.5);
        cairo_line_to(cr, std::round(x) + 0.5, kTop + side + 6.5);
        cairo_stroke(cr);
        Text(cr, kFontSize, false, label, x, kTop + side + 10, 0.5, 0);
      }
    }
    std::string caption = ViewAxisCaption(info.view, vertical);
    if (relative) {
      // Every caption in the arrays contains " (", so the origin is inserted before the unit.
      const std::size_t unit = caption.find(" (");
      caption = caption.substr(0, unit) + " - " + FormatGeneral(7, origin) + caption.substr(unit);
    }
    if (vertical) {
      cairo_save(cr);
      // Centres the rotated caption left of the widest label, but never closer than 16 px to the
      // figure's edge.
      cairo_translate(cr, std::max(16.0, kLeft - 14 - widest - kCaptionSize), kTop + side / 2.0);
      cairo_rotate(cr, -M_PI / 2);
      Text(cr, kCaptionSize, false, caption, 0, 0, 0.5, 0.5);
      cairo_restore(cr);
    } else {
      Text(cr, kCaptionSize, false, caption, kLeft + side / 2.0, kTop + side + 30, 0.5, 0);
    }
  };
  axis(false);
  axis(true);

  // The colour bar: the map from an empty pixel (bottom) to the fullest one (top).
  const int barX = kLeft + side + kBarGap;
  // At least 1, so the tick positions below never divide by zero for an image without counts.
  const int cmax = std::max(image.maxCount, 1);
  for (int k = 0; k < side; ++k) {
    // Spans 0..1000 against cmax 1000, so the bar always shows the whole map regardless of counts.
    // Example: side 500, k 250 gives n = round(250000 / 499) = 501.
    const int n = int(std::lround(1000.0 * k / (side - 1))); // the map's colours as a gradient
    const Rgb col = CountColour(info.colourMap, n, 1000, false);
    cairo_set_source_rgb(cr, col.r / 255.0, col.g / 255.0, col.b / 255.0);
    // Row k is drawn at kTop + side - k - 1, putting k 0 (the empty colour) at the bottom.
    cairo_rectangle(cr, barX, kTop + side - k - 1, kBarWidth, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, barX - 0.5, kTop - 0.5, kBarWidth + 1, side + 1);
  cairo_stroke(cr);
  // Ticks run over 0..cmax, and any fractional tick is skipped.
  for (const double t : AxisTicks(0, cmax)) {
    if (t != std::floor(t)) continue; // counts are whole numbers
    // Height is proportional to t / cmax, matching the gradient scaled to the fullest pixel.
    const double y = kTop + side - t / cmax * side;
    cairo_move_to(cr, barX + kBarWidth + 0.5, std::round(y) + 0.5);
    cairo_line_to(cr, barX + kBarWidth + 5.5, std::round(y) + 0.5);
    cairo_stroke(cr);
    Text(cr, kFontSize, false, FormatFixed(0, t), barX + kBarWidth + 8, y, 0, 0.5);
  }
  cairo_save(cr);
  cairo_translate(cr, width - 16, kTop + side / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, kCaptionSize, false, "rays per pixel", 0, 0, 0.5, 0.5);
  cairo_restore(cr);

  // The title: the screen, its position and the view; under the plot the ranges and the rays.
  Text(cr, kTitleSize, true, Cut(image.title, 64), kLeft, 12, 0, 0);
  Text(cr, kFontSize, false,
       std::string(ViewName(info.view)) + " view" + (info.zText.empty() ? "" : ", " + info.zText),
       kLeft, 34, 0, 0);
  Text(cr, kFontSize, false,
       "Range " + image.rangeText + "   " + std::to_string(image.passing) + " rays in view of " +
           std::to_string(info.rays),
       kLeft, kTop + side + 56, 0, 0);

  cairo_surface_flush(c.surface);
  // The context's status records a failure of any earlier drawing call; only the surface was
  // checked before.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return fail(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr)));
  const unsigned char* data = cairo_image_surface_get_data(c.surface);
  const int stride = cairo_image_surface_get_stride(c.surface);
  // Unpacks the padded 32-bit rows into tightly packed 3-byte RGB for WritePng, each shift and
  // cast keeping one byte.
  std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
  for (int row = 0; row < height; ++row) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(data + std::size_t(stride) * std::size_t(row));
    std::uint8_t* out = rgb.data() + std::size_t(row) * std::size_t(width) * 3;
    for (int col = 0; col < width; ++col) {
      out[3 * col] = std::uint8_t(in[col] >> 16);
      out[3 * col + 1] = std::uint8_t(in[col] >> 8);
      out[3 * col + 2] = std::uint8_t(in[col]);
    }
  }
  // The PNG carries the Title, Description and Software chunks; WritePng fills why if writing
  // fails.
  return WritePng(path, width, height, rgb.data(), why, SpotPlotText(image, info));
}

} // namespace pelmora
