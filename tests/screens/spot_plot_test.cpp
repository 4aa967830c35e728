#include "screens/spot_plot.h"
#include "support/support.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <png.h>

namespace pelmora {
namespace {

// A 32-pixel image with one full pixel in the middle row, left half.
ScreenImage SmallImage() {
  ScreenImage image;
  image.side = 32;
  image.counts.assign(32 * 32, 0);
  image.rgb.assign(32 * 32 * 3, 0);
  image.counts[0] = 4; // row 0: the smallest vertical value
  image.rgb[0] = 255;
  image.maxCount = 4;
  image.passing = 4;
  image.meanH = 1.5;
  image.meanV = -2;
  image.rangeH = 8;
  image.rangeV = 4;
  image.title = "SCR9: Image plane";
  image.rangeText = "8.00 um x 4.00 um";
  return image;
}

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::map<std::string, std::string> text;
  std::array<int, 3> At(int x, int y) const {
    const std::size_t p = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[p], rgb[p + 1], rgb[p + 2]};
  }
};

Png ReadPng(const std::string& path) {
  Png result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  image.format = PNG_FORMAT_RGB;
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) return result;
  result.width = int(image.width);
  result.height = int(image.height);
  // The text chunks, with the classic interface.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_textp text = nullptr;
    int n = 0;
    png_get_text(png, info, &text, &n);
    for (int k = 0; k < n; ++k)
      result.text[text[k].key] = text[k].text;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return result;
}

TEST(SpotPlot, TheFigureHasTheImageUpwardsAColourBarAndItsTexts) {
  test::TempHome home;
  const std::string path = home.path() + "spot.png";
  const ScreenImage image = SmallImage();
  std::string why;
  ASSERT_TRUE(WriteSpotPlot(path, image, {0, 0, false, "z = 6.950000 m", 301}, &why)) << why;
  const Png png = ReadPng(path);
  ASSERT_GT(png.width, 600);
  ASSERT_GT(png.height, 600);
  // The corners are white; the plot area (512 pixels, the bins 16 times) is black with one red
  // bin at the bottom left: the smallest vertical value at the bottom.
  EXPECT_EQ(png.At(0, 0), (std::array<int, 3>{255, 255, 255}));
  // From the middle of the plot out to its frame (black too): the first pixel that is not black.
  const std::array<int, 3> black{0, 0, 0};
  int left = png.width / 2, top = png.height / 2;
  ASSERT_EQ(png.At(left, top), black);
  while (left > 0 && png.At(left - 1, png.height / 2) == black)
    --left;
  while (top > 0 && png.At(png.width / 2, top - 1) == black)
    --top;
  ASSERT_GE(left, 40);
  ASSERT_GE(top, 30);
  // Inside the frame: the red bin is the last 16 rows, first 16 columns.
  EXPECT_EQ(png.At(left + 8, top + 1 + 512 - 8), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(png.At(left + 8, top + 1 + 8), (std::array<int, 3>{0, 0, 0}));
  // The colour bar right of the plot: the Rainbow map, black at the bottom and red at the top.
  std::array<int, 3> high{}, low{};
  for (int x = left + 514; x < png.width; ++x) {
    high = png.At(x, top + 5);
    if (high != std::array<int, 3>{255, 255, 255}) {
      low = png.At(x + 5, top + 512);
      high = png.At(x + 5, top + 1);
      break;
    }
  }
  EXPECT_EQ(high, (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(low, (std::array<int, 3>{0, 0, 0}));
  // Text was drawn in the margins (dark pixels left of and below the plot, and above it).
  auto darkIn = [&png](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        n += png.At(x, y)[0] < 100;
    return n;
  };
  EXPECT_GT(darkIn(0, top, left - 8, top + 512), 100);             // y ticks and caption
  EXPECT_GT(darkIn(left, top + 520, left + 512, png.height), 100); // x ticks, caption, range
  EXPECT_GT(darkIn(left, 0, left + 300, top - 2), 100);            // the title
  EXPECT_EQ(png.text.at("Title"), "SCR9: Image plane (z = 6.950000 m)");
  const std::string& d = png.text.at("Description");
  EXPECT_NE(d.find("Horizontal x (um) from -2.5 to 5.5; vertical y (um) from -4 to 0"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("4 rays in the view of 301; at most 4 rays in a pixel"), std::string::npos) << d;
}

TEST(SpotPlot, AWriteThatFailsSaysWhy) {
  std::string why;
  EXPECT_FALSE(WriteSpotPlot("/nonexistent/dir/spot.png", SmallImage(), {}, &why));
  EXPECT_NE(why.find("/nonexistent/dir/spot.png"), std::string::npos) << why;
  ScreenImage empty;
  EXPECT_FALSE(WriteSpotPlot("/tmp/x.png", empty, {}, &why));
}

TEST(SpotPlot, AxisCaptionsNameTheUnits) {
  EXPECT_EQ(ViewAxisCaption(0, false), "x (um)");
  EXPECT_EQ(ViewAxisCaption(1, true), "th (mr)");
  EXPECT_EQ(ViewAxisCaption(4, false), "ph (mr)");
  EXPECT_EQ(ViewAxisCaption(4, true), "dp/p (%)");
}

} // namespace
} // namespace pelmora
