#include "model/builders.h"
#include "model/system.h"
#include "support/support.h"
#include "tracing/raysets.h"
#include "util/random.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

class RaySetTest : public ::testing::Test {
protected:
  RaySetTest() : rays(system) {
    Add(system, MakeSource(1, 1, 1, 2, 10, 20, 2, 4)); // widths 10, 20 um, angles 2, 4 mr
    SeedUniform(77);
  }
  TSystem system;
  TRaySet rays;
};

TEST_F(RaySetTest, SteppedRingOnTheEllipse) {
  const double expected[4][4] = {{0, 10, 0, 2}, {5, 0, 1, 0}, {0, -10, 0, -2}, {-5, 0, -1, 0}};
  for (int i = 0; i < 4; ++i) {
    RayStart r;
    ASSERT_TRUE(rays.MakeRay(kModeStepped, kSourceEllipt, true, i, 4, r));
    EXPECT_TRUE(Near(r.x, expected[i][0], 1e-14));
    EXPECT_TRUE(Near(r.y, expected[i][1], 1e-14));
    EXPECT_TRUE(Near(r.th, expected[i][2], 1e-14));
    EXPECT_TRUE(Near(r.ph, expected[i][3], 1e-14));
  }
  RayStart r;
  for (int kind : {kSourceRect, kSourceGauss, kSourceTwoSlits})
    EXPECT_FALSE(rays.MakeRay(kModeStepped, kind, true, 0, 4, r)) << kind;
  EXPECT_FALSE(rays.MakeRay(kModeStepped, kSourceEllipt, false, 0, 4, r));
  EXPECT_FALSE(rays.MakeRay(kModeRandom, kSourceEllipt, false, 0, 4, r));
}

TEST_F(RaySetTest, RandomFillsHaveTheirClosedFormMoments) {
  const int n = 200000;
  const double half[4] = {5, 10, 1, 2};
  struct Kind {
    int kind;
    bool volume;
    double variance[4]; // per coordinate
  } kinds[] = {
      // Uniform in [-a, a]: a^2 / 3. Uniform in the 4-ball: a^2 / 6 per coordinate.
      {kSourceRect, true, {25.0 / 3, 100.0 / 3, 1.0 / 3, 4.0 / 3}},
      {kSourceEllipt, true, {25.0 / 6, 100.0 / 6, 1.0 / 6, 4.0 / 6}},
      // Gaussian with the full width as fwhm: sd = fwhm / 2.3548.
      {kSourceGauss,
       true,
       {std::pow(10 / 2.3548, 2), std::pow(20 / 2.3548, 2), std::pow(2 / 2.3548, 2),
        std::pow(4 / 2.3548, 2)}},
  };
  for (const Kind& k : kinds) {
    double sum[4] = {}, sq[4] = {};
    for (int i = 0; i < n; ++i) {
      RayStart r;
      ASSERT_TRUE(rays.MakeRay(kModeRandom, k.kind, k.volume, i, n, r));
      const double c[4] = {r.x, r.y, r.th, r.ph};
      if (k.kind == kSourceEllipt) {
        double q = 0;
        for (int j = 0; j < 4; ++j)
          q += (c[j] / half[j]) * (c[j] / half[j]);
        ASSERT_LE(q, 1 + 1e-12);
      }
      for (int j = 0; j < 4; ++j) {
        sum[j] += c[j];
        sq[j] += c[j] * c[j];
      }
    }
    for (int j = 0; j < 4; ++j) {
      const double var = sq[j] / n - (sum[j] / n) * (sum[j] / n);
      // Statistical error of a variance estimate of n draws: about sqrt(2/n) relative (0.3 %).
      EXPECT_NEAR(var, k.variance[j], 0.015 * k.variance[j])
          << "kind " << k.kind << " coordinate " << j;
      EXPECT_NEAR(sum[j] / n, 0, 5 * std::sqrt(k.variance[j] / n));
    }
  }
}

TEST_F(RaySetTest, SurfaceRaysHaveTwoCoordinatesOnTheEdges) {
  const double half[4] = {5, 10, 1, 2};
  for (int i = 0; i < 2000; ++i) {
    RayStart r;
    ASSERT_TRUE(rays.MakeRay(kModeRandom, kSourceRect, false, i, 2000, r));
    const double c[4] = {r.x, r.y, r.th, r.ph};
    int onEdge = 0;
    for (int j = 0; j < 4; ++j) {
      ASSERT_LE(std::fabs(c[j]), half[j]);
      if (std::fabs(c[j]) == half[j]) ++onEdge;
    }
    EXPECT_EQ(onEdge, 2);
  }
}

TEST_F(RaySetTest, TwoSlitsAcceptance) {
  TRaySet none(system);
  EXPECT_FALSE(none.FindTwoSlits(0));
  Add(system, MakeSlit(0.5, 10, 10, 0)); // 2: object slit (nearest)
  Add(system, MakeSlit(3.0, 40, 40, 1)); // 3
  Add(system, MakeSlit(2.0, 20, 20, 0)); // 4: next by position
  ASSERT_TRUE(rays.FindTwoSlits(0));
  EXPECT_EQ(rays.objectSlit()->Number(), 2);
  EXPECT_EQ(rays.secondSlit()->Number(), 4);
  ASSERT_TRUE(rays.FindTwoSlits(3));
  EXPECT_EQ(rays.secondSlit()->Number(), 3);
  EXPECT_FALSE(rays.FindTwoSlits(2)); // the object slit itself
  EXPECT_FALSE(rays.FindTwoSlits(1)); // the source is no slit
  ASSERT_TRUE(rays.FindTwoSlits(0));
  for (int i = 0; i < 2000; ++i) {
    RayStart r;
    ASSERT_TRUE(rays.MakeRay(kModeRandom, kSourceTwoSlits, true, i, 2000, r));
    ASSERT_LE(std::fabs(r.x), 5);
    // The angle brings the ray from the first opening into the second, 1.5 m on.
    const double x2 = r.x + r.th * 1000 * 1.5;
    ASSERT_LE(std::fabs(x2), 10 + 1e-9);
    EXPECT_EQ(r.dpp, 0);
  }
}

TEST_F(RaySetTest, EnergyDistributionWidths) {
  system.SetSourceValue(7, 1); // 1 keV absolute, nothing relative, E0 = 2 MeV: w = 0.025 %
  double lo = 1, hi = -1, sq = 0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    RayStart r;
    rays.ApplyEnergyDistribution(kEnergyRect, r);
    lo = std::min(lo, r.dpp);
    hi = std::max(hi, r.dpp);
    rays.ApplyEnergyDistribution(kEnergyGauss, r);
    sq += r.dpp * r.dpp;
  }
  EXPECT_GE(lo, -0.0125);
  EXPECT_LT(hi, 0.0125);
  EXPECT_GT(hi - lo, 0.0249);
  EXPECT_NEAR(std::sqrt(sq / n), 0.025 / 2.3548, 0.01 * 0.025 / 2.3548);
  RayStart keep;
  keep.dpp = 3;
  rays.ApplyEnergyDistribution(kEnergyMono, keep);
  EXPECT_EQ(keep.dpp, 3);
}

TEST_F(RaySetTest, ExternalFiles) {
  test::TempHome home;
  auto read = [&](const std::string& text, int* format = nullptr) {
    const std::string path = home.path() + "rays.txt";
    std::ofstream(path, std::ios::binary) << text;
    RaySetStats stats;
    const int n = ReadRaySet(path, rays.external, stats, format);
    return std::make_pair(n, stats);
  };
  int format = 0;
  auto [n, stats] = read("2.0,10,-5,0.5,0.1\n1.9;20;5;-0.5;0.3;99\n", &format);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(format, kFormatCsv);
  EXPECT_EQ(rays.external[0].E, 2.0);
  EXPECT_EQ(rays.external[1].ph, 0.3); // any separator, extra numbers ignored
  EXPECT_DOUBLE_EQ(stats.column[0].mean, 1.95);
  EXPECT_DOUBLE_EQ(stats.column[1].median, 15);
  EXPECT_DOUBLE_EQ(stats.column[1].fwhm, 2.354 * std::sqrt(50.0));
  RayStart r;
  ASSERT_TRUE(rays.MakeExternalRay(1, false, r));
  EXPECT_TRUE(Near(r.dpp, -2.5, 1e-14)); // 1.9 MeV at E0 = 2 MeV
  EXPECT_EQ(r.x, 20);
  ASSERT_TRUE(rays.MakeExternalRay(1, true, r));
  EXPECT_LE(std::fabs(r.x - 20), 5);
  EXPECT_FALSE(rays.MakeExternalRay(2, false, r));
  // One ray: fwhm 0 and every other statistic its value.
  std::tie(n, stats) = read("\n\n  3,1,2,3,4\n");
  ASSERT_EQ(n, 1);
  EXPECT_EQ(stats.column[4].min, 4);
  EXPECT_EQ(stats.column[4].max, 4);
  EXPECT_EQ(stats.column[4].fwhm, 0);
  // Recognition.
  EXPECT_EQ(read("E,x,y,th,ph\nx,y\n2,1,1,1,1\n").first, kRaySetUnrecognised); // two header lines
  EXPECT_EQ(read("").first, kRaySetEmpty);
  EXPECT_EQ(read("\n\n").first, kRaySetEmpty);
  EXPECT_STREQ(RaySetMessage(0), "Unknown error");
  RaySetStats s;
  EXPECT_EQ(ReadRaySet(home.path() + "missing.csv", rays.external, s), kRaySetNotFound);
  // A CSV file that mentions TRIM is read as TRIM: its lines start with no "T" record here.
  EXPECT_EQ(read("2,1,1,1,1 # made for TRIM\n").first, kRaySetUnrecognised);
  // One header line and a byte-order mark, as spreadsheets write them.
  std::tie(n, stats) = read("\xEF\xBB\xBF"
                            "E (MeV);x;y;th;ph\r\n2;1;1;1;1\r\n2.5;-1;0;0;0.5\r\n");
  ASSERT_EQ(n, 2);
  EXPECT_EQ(rays.external[1].E, 2.5);
  // TRIM, read by its columns: an energy in eV with its own decimal point stays whole.
  std::tie(n, stats) = read("TRIM transmitted ions\n"
                            "T  1 2 3.0004E+06 10. 100. -200. 1.0 0.002 -0.001\n"
                            "T  2 2 .1999E+07 10. 50. 50. 0.8 0.6 0\n",
                            &format);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(format, kFormatTrim);
  EXPECT_DOUBLE_EQ(rays.external[0].E, 3.0004);
  EXPECT_DOUBLE_EQ(rays.external[0].x, 0.01);
  EXPECT_DOUBLE_EQ(rays.external[0].y, -0.02);
  EXPECT_DOUBLE_EQ(rays.external[0].th, 2);
  EXPECT_DOUBLE_EQ(rays.external[1].E, 1.999);
  EXPECT_NEAR(rays.external[1].th, 1000 * 0.6 / 0.8, 1e-9);
}

TEST_F(RaySetTest, ImplausibleLinesAreRefusedByLine) {
  // Each file's lines after a good first ray, and the refusal's text: the good ray stays.
  test::TempHome home;
  const std::string path = home.path() + "rays.csv";
  struct Case {
    std::string text;
    const char* refusal;
  } cases[] = {
      {"2,0,0,0,0\n2,1e308,0,0,0\n", "line 2: a position beyond 1 m"},
      {"2,0,0,0,0\n2,0,1e999,0,0\n", "line 2: a value that is not a finite number"},
      {"2,0,0,0,0\nnan,0,0,0,0\n", "line 2: not five numbers"},
      {"2,0,0,0,0\n-2,0,0,0,0\n", "line 2: an energy outside 0 to 100 GeV"},
      {"2,0,0,0,0\n0,0,0,0,0\n", "line 2: an energy outside 0 to 100 GeV"},
      {"2,0,0,0,0\n2,0,0,5000,0\n", "line 2: an angle beyond 1000 mr"},
      {"2,0,0,0,0\n\n2,0,0,0\n", "line 3: not five numbers E, x, y, th, ph"},
      {"2,0,0,0,0\n1\x01\xff\x02,2,3,4,5\n", "line 2: not a line of text"},
      {"TRIM\nT 1 2 2.0E+06 1 0 0 1 0 0\nT 2 2 2.0E+06 1 0 0 1e-320 0 1\n",
       "line 3: direction cosines that are not a forward unit vector"},
      {"TRIM\nT 1 2 2.0E+06 1 0 0 1 0 0\nT 2 2 2.0E+06 1 0 0 1 0\n", "line 3: not the columns"},
      {"TRIM\nT 1 2 2.0E+06 1 0 0 1 0 0\njunk\n", "line 3: not a transmitted-ion line"},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    RaySetStats stats;
    RefusedRayLines refused;
    EXPECT_EQ(ReadRaySet(path, rays.external, stats, nullptr, &refused), 1) << c.text;
    ASSERT_EQ(refused.count, 1u) << c.text;
    EXPECT_EQ(refused.first[0].rfind(c.refusal, 0), 0u) << refused.first[0];
  }
  // Binary junk that starts with a digit, or a file whose every line is refused: no rays, an
  // error of its own.
  for (const std::string& text : {std::string("1\x01\x02\x03\xfe\xff\x10"
                                              "5,5,5,5,5\n"),
                                  std::string("1,2\n3,4\n")}) {
    std::ofstream(path, std::ios::binary) << text;
    RaySetStats stats;
    RefusedRayLines refused;
    EXPECT_EQ(ReadRaySet(path, rays.external, stats, nullptr, &refused), kRaySetNoUsableRay);
    EXPECT_FALSE(refused.empty());
  }
  EXPECT_STREQ(RaySetMessage(kRaySetNoUsableRay), "No usable ray: every line was refused");
  // Many refused lines: counted, the first few kept in words.
  std::string many = "2,0,0,0,0\n";
  for (int i = 0; i < 20000; ++i)
    many += "x\n";
  std::ofstream(path, std::ios::binary) << many;
  RaySetStats stats;
  RefusedRayLines refused;
  EXPECT_EQ(ReadRaySet(path, rays.external, stats, nullptr, &refused), 1);
  EXPECT_EQ(refused.count, 20000u);
  EXPECT_EQ(refused.first.size(), RefusedRayLines::kKept);
  const std::string text = RefusedLines(refused);
  EXPECT_EQ(text.rfind("20000 lines refused: line 2: not five numbers", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "; ...");
}

} // namespace
} // namespace pelmora
