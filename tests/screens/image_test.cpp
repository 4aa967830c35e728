#include "model/builders.h"
#include "screens/image.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <numeric>
#include <png.h>

namespace pelmora {
namespace {

RayRecord Hit(double x, double y, double th, double ph, double dpp, int index = 0) {
  return RayRecord{x, y, th, ph, dpp, 1.0, index};
}

int Total(const ScreenImage& image) {
  return std::accumulate(image.counts.begin(), image.counts.end(), 0);
}
int CountAt(const ScreenImage& image, int row, int column) {
  return image.counts[std::size_t(row) * std::size_t(image.side) + std::size_t(column)];
}

class ImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    screen = MakeScreen(1.0);
    screen->SetNumber(4);
    pages.resize(1);
    pages[0].screen = screen.get();
  }
  std::unique_ptr<TElement> screen;
  std::vector<ScreenPage> pages;
  ScreenImage image;
};

TEST(ScreenColours, ScaleBlendAndShowAll) {
  struct Case {
    int map, n, cmax;
    bool showAll;
    Rgb expected;
  } cases[] = {
      {0, 10, 10, false, {255, 0, 0}},    // the top colour
      {0, 0, 10, false, {0, 0, 0}},       // empty is black
      {3, 0, 10, false, {255, 255, 255}}, // ...but white in "Grey -"
      {3, 10, 10, false, {0, 0, 0}},      {2, 5, 10, false, {128, 128, 128}}, // s = 8
      {1, 1, 32, false, {21, 0, 0}},   // s = 0.5: halfway from black to (42, 0, 0)
      {0, 1, 1000, false, {0, 0, 4}},  // s = 0.016 of the way to blue
      {0, 1, 1000, true, {0, 0, 255}}, // lifted to colour 1
      {4, 3, 4, false, {0, 192, 0}},   // s = 12
  };
  for (const Case& c : cases) {
    const Rgb got = CountColour(c.map, c.n, c.cmax, c.showAll);
    EXPECT_EQ(got, c.expected) << "map " << c.map << " n " << c.n << " cmax " << c.cmax << " got "
                               << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST_F(ImageTest, AutoWindowHoldsEveryHitCentredOnTheMean) {
  // An asymmetric set: mean 1, reaching 2 below and 3 above; y all equal.
  pages[0].hits = {Hit(-1, 0, 0, 0, 0), Hit(0, 0, 0, 0, 0), Hit(4, 0, 0, 0, 0)};
  ASSERT_TRUE(DrawScreen(pages, 0, kViewXY, image));
  EXPECT_EQ(image.side, 64); // default grid index 1
  EXPECT_EQ(image.passing, 3);
  EXPECT_EQ(Total(image), 3); // the smallest and the largest are counted too
  EXPECT_DOUBLE_EQ(image.meanH, 1);
  EXPECT_DOUBLE_EQ(image.rangeH, 6);
  EXPECT_DOUBLE_EQ(image.rangeV, 10); // all equal
  EXPECT_DOUBLE_EQ(pages[0].views[0].rangeH, 6);
  // Window [-2, 4) in 64 bins; the upper edge goes to the last bin; y = 0 sits in row 32.
  EXPECT_EQ(CountAt(image, 32, 10), 1);
  EXPECT_EQ(CountAt(image, 32, 21), 1);
  EXPECT_EQ(CountAt(image, 32, 63), 1);
  EXPECT_EQ(image.maxCount, 1);
  EXPECT_EQ(image.rgb[(32 * 64 + 63) * 3], 255); // rainbow top colour (255, 0, 0)
  EXPECT_EQ(image.rgb[0], 0);
  EXPECT_EQ(image.title, "SCR4: ");
}

TEST_F(ImageTest, SingleHitAndEqualValuesFillOnePixel) {
  pages[0].hits = {Hit(5, -3, 0, 0, 0)};
  pages[0].views[0].pixels = 0;
  ASSERT_TRUE(DrawScreen(pages, 0, kViewXY, image));
  EXPECT_EQ(image.side, 32);
  EXPECT_DOUBLE_EQ(image.meanH, 5);
  EXPECT_DOUBLE_EQ(image.rangeH, 10);
  EXPECT_EQ(Total(image), 1);
  EXPECT_EQ(CountAt(image, 16, 16), 1);
  EXPECT_EQ(image.rangeText, "10 um x 10 um");
  // No hits: nothing drawn, the image keeps what it held.
  pages[0].hits.clear();
  EXPECT_FALSE(DrawScreen(pages, 0, kViewXY, image));
  EXPECT_EQ(Total(image), 1);
}

TEST_F(ImageTest, ManualRangesCutTheWindowAndZeroTakesTheComputedOne) {
  pages[0].hits = {Hit(-1, 0, 0, 0, 0), Hit(0, 0, 0, 0, 0), Hit(1, 0, 0, 0, 0), Hit(3, 0, 0, 0, 0)};
  ViewSettings& v = pages[0].views[0];
  v.manualScale = true;
  v.rangeH = 2; // mean 0.75: the window [-0.25, 1.75)
  v.rangeV = 0; // takes the computed range
  ASSERT_TRUE(DrawScreen(pages, 0, kViewXY, image));
  EXPECT_EQ(image.passing, 4);
  EXPECT_EQ(Total(image), 2);
  EXPECT_DOUBLE_EQ(v.rangeV, 10);
  EXPECT_DOUBLE_EQ(v.rangeH, 2);
}

TEST_F(ImageTest, ViewsAndTheAxialOffset) {
  pages[0].hits = {Hit(1, 2, 3, 4, 0.5), Hit(3, 4, 5, 6, 0.7)};
  struct Case {
    int view;
    double offset, meanH, meanV;
    const char* rangeText;
  } cases[] = {
      {kViewXY, 0, 2, 3, "2 um x 2 um"},
      {kViewXY, 0.001, 6, 8, "4 um x 4 um"}, // drifted by 1 mm: x + th, y + ph
      {kViewXTh, 0, 2, 4, "2 um x 2 mr"},
      {kViewYPh, -0.001, -2, 5, "0 um x 2 mr"},
      {kViewThDe, 0, 4, 0.6, "2 mr x 0.200"},
      {kViewPhDe, 0, 5, 0.6, "2 mr x 0.200"},
  };
  for (const Case& c : cases) {
    pages[0].offset = c.offset;
    ASSERT_TRUE(DrawScreen(pages, 0, c.view, image));
    EXPECT_NEAR(image.meanH, c.meanH, 1e-6) << c.view;
    EXPECT_NEAR(image.meanV, c.meanV, 1e-6) << c.view;
    if (c.view != kViewYPh) {
      EXPECT_EQ(image.rangeText, c.rangeText) << c.view;
    }
  }
}

TEST_F(ImageTest, FilterByTheReferenceScreen) {
  // The reference screen: the central ray at (10, 10), ray 1 at 0.9 um from it, ray 2 at 1.1 um,
  // ray 3 at (0.9, 0.9); ray 4 never reached it.
  pages.resize(2);
  pages[1].screen = screen.get();
  pages[1].hits = {Hit(10, 10, 0, 0, 0, -1), Hit(10.9, 10, 0, 0, 0, 1), Hit(10, 8.9, 0, 0, 0, 2),
                   Hit(10.9, 10.9, 0, 0, 0, 3)};
  for (int i = -1; i <= 4; ++i)
    pages[0].hits.push_back(Hit(i, 0, 0, 0, 0, i));
  ViewSettings& v = pages[0].views[0];
  v.filterOn = true;
  v.filterScreen = 1;
  v.filterWidth = 2;
  struct Case {
    int shape;
    long passing;
  } cases[] = {{1, 2}, {0, 3}};
  for (const Case& c : cases) {
    v.filterShape = c.shape;
    ASSERT_TRUE(DrawScreen(pages, 0, kViewXY, image));
    EXPECT_EQ(image.passing, c.passing) << c.shape;
    EXPECT_EQ(Total(image), c.passing);
  }
  // A reference screen without hits lets nothing through, and the ranges stay.
  pages[1].hits.clear();
  const double before = v.rangeH;
  ASSERT_TRUE(DrawScreen(pages, 0, kViewXY, image));
  EXPECT_EQ(image.passing, 0);
  EXPECT_EQ(Total(image), 0);
  EXPECT_EQ(v.rangeH, before);
}

TEST(ScreenPng, WritesAndReadsBack) {
  test::TempHome home;
  const std::string path = home.path() + "spot.png";
  const std::uint8_t rgb[2 * 3 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string why;
  ASSERT_TRUE(WritePng(path, 3, 2, rgb, &why)) << why;
  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
  read.format = PNG_FORMAT_RGB;
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(std::vector<std::uint8_t>(rgb, rgb + 18), back);
  EXPECT_FALSE(WritePng(home.path() + "no/such/folder/x.png", 3, 2, rgb, &why));
  EXPECT_NE(why.find("x.png"), std::string::npos);
}

} // namespace
} // namespace pelmora
