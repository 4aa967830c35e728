/*
 * Turns a screen page's hits into a square colour histogram for one of five views, and writes RGB
 * pixel data as a PNG file with text chunks. DrawScreen takes each hit's horizontal and vertical
 * quantity from ViewPair and can keep only rays whose hit on a reference screen lies near that
 * screen's first hit. It centres automatic or manual ranges on the means, bins the pairs with
 * BinOf and colours each bin through a 17-entry table from MakeTable, blended by ColourOf. The
 * ranges it settles on are written back into the page's view settings.
 */
#include "screens/image.h"

#include "numerics/kernels.h"
#include "util/fileio.h"
#include "util/numtext.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <unordered_map>

namespace pelmora {

namespace {

const char* const kViewNames[5] = {"x-y", "x-th", "y-ph", "th-de", "ph-de"};
const char* const kMapNames[kColourMapCount] = {"Rainbow", "Thermal", "Grey +", "Grey -",
                                                "ZnS phosphor"};

// Index 0 colours empty bins and index 16 the fullest bin.
struct ColourTable {
  Rgb c[17];
};

ColourTable MakeTable(int map) {
  ColourTable t;
  static const Rgb rainbow[17] = {
      {0, 0, 0},     {0, 0, 255},   {0, 96, 255},  {0, 192, 255}, {0, 255, 255}, {0, 255, 192},
      {96, 255, 96}, {192, 255, 0}, {255, 255, 0}, {255, 192, 0}, {255, 160, 0}, {255, 128, 0},
      {255, 96, 0},  {255, 64, 0},  {255, 32, 0},  {255, 16, 0},  {255, 0, 0}};
  static const Rgb thermal[17] = {{0, 0, 0},      {42, 0, 0},      {85, 0, 0},      {127, 0, 0},
                                  {170, 0, 0},    {212, 0, 0},     {255, 42, 0},    {255, 85, 0},
                                  {255, 127, 0},  {255, 170, 0},   {255, 212, 0},   {255, 255, 42},
                                  {255, 255, 85}, {255, 255, 127}, {255, 255, 170}, {255, 255, 212},
                                  {255, 255, 255}};
  // Map 1 is the thermal table, 2 a rising grey ramp, 3 a falling grey ramp (255, 240, 224 down to
  // 0 at k = 16) and 4 a green ramp. Map 0 and any other value use the rainbow table.
  for (int k = 0; k < 17; ++k) {
    switch (map) {
    case 1:
      t.c[k] = thermal[k];
      break;
    case 2: {
      const auto g = std::uint8_t(k < 16 ? 16 * k : 255);
      t.c[k] = {g, g, g};
      break;
    }
    case 3: {
      const auto g = std::uint8_t(k == 0 ? 255 : 256 - 16 * k);
      t.c[k] = {g, g, g};
      break;
    }
    case 4:
      t.c[k] = {0, std::uint8_t(k < 16 ? 16 * k : 255), 0};
      break;
    default:
      t.c[k] = rainbow[k];
      break;
    }
  }
  return t;
}

// The horizontal and vertical quantity of a hit in a view; d drifts positions by the offset.
void ViewPair(const RayRecord& r, int view, double d, float& h, float& v) {
  switch (view) {
  case kViewXTh:
    h = float(r.x + d * r.th);
    v = float(r.th);
    break;
  case kViewYPh:
    h = float(r.y + d * r.ph);
    v = float(r.ph);
    break;
  case kViewThDe:
    h = float(r.th);
    v = float(r.dpp);
    break;
  case kViewPhDe:
    h = float(r.ph);
    v = float(r.dpp);
    break;
  default:
    h = float(r.x + d * r.th);
    v = float(r.y + d * r.ph);
    break;
  }
}

double Mean(const std::vector<float>& x) {
  double sum = 0;
  for (const float v : x)
    sum += v;
  return sum / double(x.size());
}

// The full width of a window centred on `mean` that holds every value (10 when all are equal).
double CoveringRange(const std::vector<float>& x, double mean) {
  const double lo = NumMin(x.data(), int(x.size()));
  const double hi = NumMax(x.data(), int(x.size()));
  // Example: values 1, 2 and 6 with mean 3 give half = max(3, 2) = 3 and a width of 6, which is
  // wider than the spread of 5 because the mean is off-centre.
  const double half = std::max(hi - mean, mean - lo);
  return hi - lo == 0 ? 10.0 : 2 * half;
}

// Bin of a value in a window [start, start + range) of m bins; the upper edge itself belongs to
// the last bin; -1 outside.
int BinOf(double value, double start, double range, int m) {
  // Example: with start -5, range 10 and m 32, the value 0 gives u = 16 and bin 16, and the value
  // 5 gives u = 32, which the tolerance keeps in bin 31. The negated test below also rejects a NaN
  // u.
  const double u = (value - start) / range * m;
  if (!(u >= 0)) return -1;
  if (u < m) return int(u);
  return u <= m * (1 + 1e-6) ? m - 1 : -1;
}

std::string RangeText(double value, bool angle) {
  // um or mr with an SI prefix.
  return angle ? FormatEng(kEngUnitRadian * 256 + 5, 3, value)
               : FormatEng(kEngUnitMetre * 256 + 6, 3, value);
}

} // namespace

const char* ViewName(int view) {
  return view >= 0 && view < 5 ? kViewNames[view] : "";
}

int ViewOfName(const std::string& name) {
  for (int v = 0; v < 5; ++v)
    if (name == kViewNames[v]) return v;
  return -1;
}

const char* ColourMapName(int map) {
  return map >= 0 && map < kColourMapCount ? kMapNames[map] : "";
}

namespace {

Rgb ColourOf(const ColourTable& t, int n, int cmax, bool showAll) {
  if (cmax < 1 || n <= 0) return t.c[0];
  // Example: n = 5 and cmax = 8 give s = 10, which is exactly entry 10; n = 1 and cmax = 3 give s
  // ≈ 5.33, a blend one third of the way from entry 5 to entry 6. Counts above cmax are capped at
  // it, and e > 0 only when s < 16, so d + 1 never passes 16.
  const double s = 16.0 * std::min(n, cmax) / cmax;
  int d = int(s);
  double e = s - d;
  // With showAll, a nonzero count below a sixteenth of the maximum is drawn with entry 1 instead
  // of a blend toward the empty-bin colour.
  if (showAll && d == 0) {
    d = 1;
    e = 0;
  }
  if (e == 0) return t.c[d];
  auto blend = [e](std::uint8_t a, std::uint8_t b) { return std::uint8_t((1 - e) * a + e * b); };
  return {blend(t.c[d].r, t.c[d + 1].r), blend(t.c[d].g, t.c[d + 1].g),
          blend(t.c[d].b, t.c[d + 1].b)};
}

} // namespace

Rgb CountColour(int map, int n, int cmax, bool showAll) {
  return ColourOf(MakeTable(map), n, cmax, showAll);
}

bool DrawScreen(std::vector<ScreenPage>& pages, std::size_t index, int view, ScreenImage& image) {
  if (index >= pages.size()) return false;
  ScreenPage& page = pages[index];
  if (view < 0 || view > 4) view = 0;
  ViewSettings& settings = page.views[view];
  // The side is 32 shifted by pixels, with pixels clamped to 0..4, which gives 32 to 512; for
  // example, pixels 2 gives 128.
  const int m = 32 << std::clamp(settings.pixels, 0, 4);
  // A bad index or a page without hits returns false and leaves the image untouched.
  if (page.hits.empty()) return false;

  // The filter: the reference screen's hits by ray index, and its first hit as the centre.
  const ScreenPage* reference = nullptr;
  std::unordered_map<int, const RayRecord*> byIndex;
  double x0 = 0, y0 = 0;
  // A filterScreen outside the page list leaves byIndex empty, so with the filter on no hit
  // passes.
  if (settings.filterOn && settings.filterScreen >= 0 &&
      std::size_t(settings.filterScreen) < pages.size()) {
    reference = &pages[std::size_t(settings.filterScreen)];
    byIndex.reserve(reference->hits.size());
    for (const RayRecord& r : reference->hits)
      byIndex.emplace(r.index, &r);
    if (!reference->hits.empty()) {
      x0 = reference->hits.front().x;
      y0 = reference->hits.front().y;
    }
  }
  const double h = settings.filterWidth / 2;
  // The offset is scaled by 1000 before ViewPair drifts the positions along their angles; the
  // th-de and ph-de views are not drifted.
  const double d = page.offset * 1000;
  std::vector<float> H, V;
  H.reserve(page.hits.size());
  V.reserve(page.hits.size());
  for (const RayRecord& r : page.hits) {
    if (settings.filterOn) {
      // A filter whose screen holds no hits has no centre: nothing passes.
      const auto it = byIndex.find(r.index);
      if (it == byIndex.end()) continue;
      const double dx = it->second->x - x0, dy = it->second->y - y0;
      // Shape 1 tests a circle of radius h and any other shape a square of half-side h, both
      // measured on the reference screen's hit of the same ray.
      if (settings.filterShape == 1 ? dx * dx + dy * dy > h * h
                                    : std::fabs(dx) > h || std::fabs(dy) > h)
        continue;
    }
    float a = NAN, b = NAN;
    ViewPair(r, view, d, a, b);
    H.push_back(a);
    V.push_back(b);
  }

  image.side = m;
  image.counts.assign(std::size_t(m) * std::size_t(m), 0);
  image.rgb.assign(std::size_t(m) * std::size_t(m) * 3, 0);
  image.passing = long(H.size());
  image.maxCount = 0;
  std::string label = page.screen ? page.screen->ElementName() : std::string();
  std::string description = page.screen ? std::string(page.screen->data.Descr) : std::string();
  label += ": " + description;
  // The title is "name: description", cut to 60 characters followed by "..." when it is longer.
  image.title = label.size() > 60 ? label.substr(0, 60) + "..." : label;

  if (H.empty()) {
    // Nothing passes: an empty image under the previous ranges.
    image.rangeH = settings.rangeH;
    image.rangeV = settings.rangeV;
  } else {
    image.meanH = Mean(H);
    image.meanV = Mean(V);
    const double autoH = CoveringRange(H, image.meanH);
    const double autoV = CoveringRange(V, image.meanV);
    // The automatic ranges are stored back into the settings, so turning manualScale on keeps the
    // last automatic range. A manual range of magnitude 1e-10 or less is replaced by the automatic
    // one, and a negative range is used by its magnitude.
    if (settings.manualScale) {
      if (std::fabs(settings.rangeH) <= 1e-10) settings.rangeH = autoH;
      if (std::fabs(settings.rangeV) <= 1e-10) settings.rangeV = autoV;
    } else {
      settings.rangeH = autoH;
      settings.rangeV = autoV;
    }
    image.rangeH = std::fabs(settings.rangeH);
    image.rangeV = std::fabs(settings.rangeV);
    const double startH = image.meanH - image.rangeH / 2, startV = image.meanV - image.rangeV / 2;
    for (std::size_t k = 0; k < H.size(); ++k) {
      const int i = BinOf(H[k], startH, image.rangeH, m);
      const int j = BinOf(V[k], startV, image.rangeV, m);
      if (i < 0 || j < 0) continue;
      // The counts are row-major: j, the vertical bin, picks the row of m cells.
      int& c = image.counts[std::size_t(j) * std::size_t(m) + std::size_t(i)];
      // maxCount stays 0 when no pair falls inside the window, and ColourOf then gives every cell
      // entry 0.
      image.maxCount = std::max(image.maxCount, ++c);
    }
  }
  const ColourTable table = MakeTable(settings.colourMap);
  for (std::size_t p = 0; p < image.counts.size(); ++p) {
    const Rgb c = ColourOf(table, image.counts[p], image.maxCount, settings.showAllPixels);
    image.rgb[3 * p] = c.r;
    image.rgb[3 * p + 1] = c.g;
    image.rgb[3 * p + 2] = c.b;
  }
  // In th-de and ph-de the horizontal axis is an angle and the vertical axis is dpp, which is
  // printed with FormatFixed; in x-th and y-ph only the vertical axis is an angle.
  const bool hAngle = view == kViewThDe || view == kViewPhDe;
  const bool vAngle = view == kViewXTh || view == kViewYPh;
  const std::string vText =
      view >= kViewThDe ? FormatFixed(3, image.rangeV) : RangeText(image.rangeV, vAngle);
  image.rangeText = RangeText(image.rangeH, hAngle) + " x " + vText;
  return true;
}

bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              std::string* why, const std::vector<std::pair<std::string, std::string>>& text) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (width <= 0 || height <= 0) return fail("empty image");
  // Built before setjmp: a longjmp out of libpng must not skip a destructor.
  std::vector<png_text> chunks;
  for (const auto& [key, value] : text) {
    // PNG keywords must be 1 to 79 bytes long, so other keys are skipped instead of failing the
    // write.
    if (key.empty() || key.size() > 79) continue;
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(value.c_str());
    t.text_length = value.size();
    chunks.push_back(t);
  }
  if (std::string refusal = SaveTargetRefusal(path); !refusal.empty()) return fail(refusal);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(path + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("out of memory");
  }
  // libpng reports errors by a longjmp back to this point, where the partial file is closed and
  // removed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(path.c_str());
    return fail(path + ": PNG encoding failed");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!chunks.empty()) png_set_text(png, info, chunks.data(), int(chunks.size()));
  png_write_info(png, info);
  // rgb must hold height rows of width * 3 bytes, as DrawScreen's image.rgb does for side × side.
  for (int row = 0; row < height; ++row)
    png_write_row(png, rgb + std::size_t(row) * std::size_t(width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A failed close can mean buffered data was lost, so the file is removed, as it is after an
  // encoding error.
  if (std::fclose(file) != 0) {
    std::remove(path.c_str());
    return fail(path + ": write failed");
  }
  return true;
}

} // namespace pelmora
