#include "fields/inspection.h"
#include "model/builders.h"
#include "model/system.h"
#include "support/support.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

const Beam kProton{0.250510, 3.0, 1.0};

void Quad(TSystem& s, double cen, double exc) {
  auto q = MakeMultipole(cen, 2, 0, 5, exc, 0.05, 0.03);
  q->SetExcitation(exc, kProton);
  Add(s, std::move(q));
}

TEST(SpotFields, SystemAndLensFrames) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  Quad(s, 1.0, 0.3);
  // The lens is shifted by 100 um in x and rolled by 90 degrees.
  s.ElementAt(1)->deltaP[0] = 100;
  s.ElementAt(1)->SetRotation(2, 500 * M_PI);
  SpotFieldResult r;
  ASSERT_TRUE(SpotFields(s, 0, {0.3, 0.0, 0.5}, r)); // outside every lens
  EXPECT_EQ(r.B, (Vector3{}));
  EXPECT_EQ(r.BLocal, (Vector3{}));
  // In the lens frame: 1 mm off its axis in x. Locally By = 2 coef x = +0.06 T (the physical field
  // of a positive pole tip); in the laboratory the field is turned with the lens.
  ASSERT_TRUE(SpotFields(s, 2, {0.001, 0, 0}, r));
  EXPECT_TRUE(Near(r.BLocal.y, 0.06, 1e-15));
  EXPECT_TRUE(Near(r.BLocal.x, 0, 1e-15));
  EXPECT_TRUE(Near(r.B.x, -0.06, 1e-15));
  EXPECT_TRUE(Near(r.B.y, 0, 1e-15));
  // The shift is along the lens's own (rolled) x axis: the laboratory point is on the y axis.
  EXPECT_TRUE(Near(r.labPoint.x, 0, 1e-15));
  EXPECT_TRUE(Near(r.labPoint.y, 0.0011, 1e-15));
  EXPECT_TRUE(Near(r.labPoint.z, 1.0, 1e-15));
  EXPECT_FALSE(SpotFields(s, 1, {0, 0, 0}, r)); // the source is no lens
  EXPECT_FALSE(SpotFields(s, 7, {0, 0, 0}, r));
}

TEST(FieldPlot, SamplesTitlesAndSymmetry) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  Quad(s, 1.0, 0.3);
  FieldPlot p = SystemFieldPlot(s, kMagnetic, 500, 500, false);
  ASSERT_EQ(p.z.size(), 499u);
  const double z0 = 0.92, dz = 0.16 * 0.002;
  EXPECT_TRUE(Near(p.z[0], z0 + dz, 1e-15));
  EXPECT_TRUE(Near(p.z[498], z0 + 499 * dz, 1e-13));
  // At (0.5 mm, 0.5 mm) in the body Bx = By = 2 coef 0.5 mm = 0.03 T; every sample lies in the
  // field region, so the smallest value is the faint positive tail of a fringe.
  EXPECT_EQ(p.titles[0], "X Mag field:   Min 0.00T Max 0.03T");
  EXPECT_EQ(p.titles[1], "Y Mag field:   Min 0.00T Max 0.03T");
  EXPECT_EQ(p.titles[2].substr(0, 20), "Z Mag field:   Min -");
  // A single ideal quadrupole is odd under (x, y) -> (-x, -y): with symmetry X and Y vanish.
  p = SystemFieldPlot(s, kMagnetic, 500, 500, true);
  for (int c = 0; c < 2; ++c)
    for (double v : p.field[std::size_t(c)])
      EXPECT_EQ(v, 0);
  EXPECT_EQ(SystemFieldPlot(s, kElectric, 500, 500, false).titles[0],
            "X Elec field:   Min 0.00V/m Max 0.00V/m");
  // No multipole: 499 samples at z = 0.
  TSystem empty;
  p = SystemFieldPlot(empty, kMagnetic, 500, 500, false);
  ASSERT_EQ(p.z.size(), 499u);
  EXPECT_EQ(p.z[498], 0);
}

TEST(FieldProfile, LinesAndErrors) {
  test::TempHome home;
  struct Case {
    const char* text;
    std::size_t points;
    bool ok;
    const char* error;
  } cases[] = {
      {"0.1,0.5\r\n0.2, 0.7\r\n", 2, true, ""},
      {"0.1,0.5\n0.2,0.7\n\n", 2, true, ""}, // a trailing blank line is no error
      {"0.1,0.5\n  \n0.2,0.7\n", 2, true, ""},
      {"0.1,0.5\n0.2,nan\n", 1, false, "Not a finite number on line 1: 0.2,nan"},
      {"0.1,0.5\n1e999,2\n", 1, false, "Not a finite number on line 1: 1e999,2"},
      {"z,B\n", 0, false, "File read error on line 0: z,B"},
      {"0.1 ,0.5\n", 0, false, "File read error on line 0: 0.1 ,0.5"},
      {"0.1,0.5\n7\n0.3,0.1\n", 1, false, "File read error on line 1: 7"},
      {"", 0, true, ""},
  };
  for (const Case& c : cases) {
    const std::string path = home.path() + "profile.csv";
    std::ofstream(path, std::ios::binary) << c.text;
    std::vector<std::pair<double, double>> points;
    std::string error;
    EXPECT_EQ(ReadFieldProfile(path, points, error), c.ok) << c.text;
    EXPECT_EQ(points.size(), c.points) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<std::pair<double, double>> points;
  std::string error;
  EXPECT_FALSE(ReadFieldProfile(home.path() + "missing.csv", points, error));
  EXPECT_EQ(error, "File not found!");
  // A file of more points than a profile holds stops at the limit, keeping what was read.
  {
    std::ofstream out(home.path() + "huge.csv", std::ios::binary);
    for (std::size_t k = 0; k <= kMaxProfilePoints; ++k)
      out << "0,1\n";
  }
  points.clear();
  EXPECT_FALSE(ReadFieldProfile(home.path() + "huge.csv", points, error));
  EXPECT_EQ(points.size(), kMaxProfilePoints);
  EXPECT_EQ(error, "More than 1000000 points: the file is not read beyond line 999999");
}

} // namespace
} // namespace pelmora
