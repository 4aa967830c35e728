#include "model/builders.h"
#include "model/element.h"
#include "support/support.h"
#include "util/random.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

TEST(Element, NamesOfEveryKind) {
  struct Case {
    int kind, magElec, order, number;
    const char* name;
  } cases[] = {
      {kKindSource, 0, 0, 1, "SOU1"},    {kKindSlit, 0, 0, 2, "SL2"},
      {kKindMultipole, 0, 2, 3, "MQU3"}, {kKindMultipole, 1, 2, 7, "EQU7"},
      {kKindMultipole, 0, 3, 4, "MSE4"}, {kKindMultipole, 1, 5, 5, "E105"},
      {kKindScreen, 0, 0, 9, "SCR9"},    {kKindTube, 0, 0, 4, "TUBE4"},
      {kKindLink, 0, 0, 12, "LNK12"},    {kKindBend, 0, 0, 6, "6"},
  };
  for (const Case& c : cases) {
    TElement e;
    e.SetKind(c.kind, c.magElec);
    e.data.Order = c.order;
    e.SetNumber(c.number);
    EXPECT_EQ(e.ElementName(), c.name);
  }
  EXPECT_EQ(MaskOfKind(kKindMultipole, 1), kMaskElectric);
  EXPECT_EQ(MaskOfKind(kKindBend, 0), 0);
}

TEST(Element, CopyIsDeep) {
  auto q = MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03);
  TElement copy(*q);
  ASSERT_EQ(copy.MultipoleCount(), 1);
  EXPECT_NE(copy.Multipole(0), q->Multipole(0));
  copy.Multipole(0)->ampl = 7;
  EXPECT_EQ(q->Multipole(0)->ampl, 1);
  EXPECT_TRUE(copy.placementDirty);
  EXPECT_EQ(copy.data.nMP, 1);
  EXPECT_EQ(copy.Multipole(1), nullptr);
  EXPECT_EQ(copy.RemoveMultipole(copy.Multipole(0)), 0);
  EXPECT_EQ(copy.data.nMP, 0);
  EXPECT_EQ(copy.RemoveMultipole(q->Multipole(0)), -1);
}

// A 3 MeV proton beam: Brho = 0.25051 T m.
const Beam kProton{0.250510, 3.0, 1.0};

TEST(Excitation, MagneticQuadrupoleStrengthIsTheGradientOverRigidity) {
  auto q = MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03);
  q->SetExcitation(0.3, kProton);
  const double g = 0.3 / 0.005; // pole-tip field over bore radius
  EXPECT_DOUBLE_EQ(q->coef, g / 2);
  EXPECT_TRUE(Near(q->Strength(), std::sqrt(g / kProton.rigidity), 1e-12));
  q->SetExcitation(-0.3, kProton);
  EXPECT_TRUE(Near(q->Strength(), -std::sqrt(g / kProton.rigidity), 1e-12));
  q->SetExcitation(0.3, Beam{});
  EXPECT_EQ(q->Strength(), 0); // no beam, no strength
  EXPECT_DOUBLE_EQ(q->coef, g / 2);
}

TEST(Excitation, ElectrostaticQuadrupoleStrengthIsQGOverPv) {
  // A slow ion: p v = 2 E0. Electrode voltage 2 kV at R = 5 mm: coef = 1000 x 2 / (3 R^2), the
  // field gradient G_E = 2 coef, and k^2 = Q G_E / (p v) = 2 Q coef / (2e6 E0).
  auto q = MakeMultipole(0.5, 2, 1, 5, 2.0, 0.05, 0.03);
  q->SetExcitation(2.0, kProton);
  const double coef = 1000 * 2.0 / (3 * 0.005 * 0.005);
  EXPECT_DOUBLE_EQ(q->coef, coef);
  EXPECT_TRUE(Near(q->Strength(), std::sqrt(2 * coef / (2e6 * 3.0)), 1e-12));
}

TEST(Excitation, ElectrodePotentialIsThePotentialOfTheFieldAtTheDesignRadius) {
  // The potential at the design radius R in the middle of the lens, from the field alone:
  // phi(R) - phi(0) = -integral of E_r from the axis out along an electrode's azimuth
  // (sin(n theta - rho) = 1 for the component's phase rho), by Simpson's rule, exact to rounding
  // for the polynomial E_r ~ r^(n-1).
  for (const int n : {1, 2, 3, 4}) {
    auto lens = MakeMultipole(0.5, n, 1, 5, 3.0, 0.05, 0.03);
    lens->SetExcitation(3.0, kProton);
    const double rho = lens->Multipole(0)->rho * M_PI / 180;
    const double r = 0.005, theta = (M_PI / 2 + rho) / n;
    const int steps = 200;
    double integral = 0;
    for (int k = 0; k <= steps; ++k) {
      const double rho = r * k / steps;
      const Vector3 e = lens->LocalField(1, {rho * std::cos(theta), rho * std::sin(theta), 0});
      const double radial = e.x * std::cos(theta) + e.y * std::sin(theta);
      const double weight = (k == 0 || k == steps) ? 1 : (k % 2 ? 4 : 2);
      integral += weight * radial;
    }
    const double potential = -integral * (r / steps) / 3; // V
    EXPECT_TRUE(Near(1000 * lens->ElectrodePotential(), potential, 1e-9 * std::fabs(potential)))
        << n;
    EXPECT_TRUE(Near(lens->ElectrodePotential(), 3.0 / (n + 1), 1e-15)) << n;
  }
  // Magnetic lenses and other kinds have none.
  auto magnet = MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03);
  magnet->SetExcitation(0.3, kProton);
  EXPECT_EQ(magnet->ElectrodePotential(), 0);
}

TEST(Excitation, StrengthAndExcitationAreExactInverses) {
  for (int magElec : {0, 1}) {
    for (int order : {1, 2, 3, 6}) {
      for (double k : {12.5, -3.0, 0.0}) {
        auto e = MakeMultipole(0.5, order, magElec, 6.5, 0, 0.05, 0.03);
        e->SetStrength(k, kProton);
        EXPECT_EQ(e->Strength(), k);
        const double exc = e->Excitation();
        e->SetExcitation(exc, kProton);
        EXPECT_TRUE(Near(e->Strength(), k, 1e-12 * (1 + std::fabs(k))))
            << "magElec " << magElec << " order " << order << " k " << k;
      }
    }
  }
  // An electrostatic element without energy or charge gets nothing.
  auto e = MakeMultipole(0.5, 2, 1, 5, 0, 0.05, 0.03);
  e->SetStrength(5, Beam{0.25, 0, 1});
  EXPECT_EQ(e->Excitation(), 0);
  EXPECT_EQ(e->coef, 0);
}

TEST(Excitation, NoDesignRadiusNoField) {
  auto q = MakeMultipole(0.5, 2, 0, 0, 0.3, 0.05, 0.03);
  q->SetExcitation(0.3, kProton);
  EXPECT_EQ(q->Excitation(), 0);
  EXPECT_EQ(q->coef, 0);
  auto slit = MakeSlit(0.1, 10, 10);
  slit->SetExcitation(1, kProton);
  EXPECT_EQ(slit->Excitation(), 0);
}

TEST(Field, RegionEndsAreInsideAndRotationTurnsTheField) {
  auto q = MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03);
  q->SetExcitation(0.3, kProton);
  EXPECT_DOUBLE_EQ(q->FieldStart(), 0.92);
  EXPECT_DOUBLE_EQ(q->FieldEnd(), 1.08);
  // The physical field: a positive pole-tip field of 0.3 T at 5 mm gives By = +0.06 T at 1 mm.
  const Vector3 body = q->FieldAt(kMagnetic, true, {0.001, 0, 1.0});
  EXPECT_DOUBLE_EQ(body.y, 0.06);
  EXPECT_DOUBLE_EQ(q->FieldAt(kMagnetic, true, {0.005, 0, 1.0}).y, 0.3);
  EXPECT_EQ(q->FieldAt(kElectric, true, {0.001, 0, 1.0}), (Vector3{}));
  EXPECT_EQ(q->FieldAt(kMagnetic, true, {0.001, 0, 1.0800001}), (Vector3{}));
  (void)q->FieldAt(kMagnetic, true, {0.001, 0, 1.08}); // at the end: inside, tiny field
  // Rolled by 90 degrees about its axis, the field pattern turns with it: at (0, 1 mm) the
  // rolled lens gives what the upright one gives at (1 mm, 0), turned.
  q->SetRotation(2, 500 * M_PI);
  const Vector3 rolled = q->FieldAt(kMagnetic, true, {0, 0.001, 1.0});
  EXPECT_TRUE(Near(rolled.x, -0.06, 1e-15));
  EXPECT_TRUE(Near(rolled.y, 0, 1e-15));
}

TEST(StopTest, SlitShapes) {
  struct Case {
    int shape;
    double x, y;
    bool stopped;
  } cases[] = {
      {0, 13, 0, true},   {0, 12, 0, false}, {1, 13, 0, true},    {1, 12, 0, false},
      {0, 10, 10, false}, {1, 10, 10, true}, {0, 0, -12.6, true}, {3, 1000, 1000, false},
  };
  for (const Case& c : cases) {
    auto slit = MakeSlit(0.2, 25, 25, c.shape);
    EXPECT_EQ(slit->StopTest(c.x, c.y, {0, 0, 0.2}), c.stopped)
        << "shape " << c.shape << " at " << c.x << ", " << c.y;
  }
  // Grid: openings 20 x 20 um between bars 5 um wide.
  auto grid = MakeSlit(0.2, 20, 20, 2, 5, 5);
  EXPECT_TRUE(grid->StopTest(2, 10, {0, 0, 0.2}));
  EXPECT_TRUE(grid->StopTest(27, 10, {0, 0, 0.2}));
  EXPECT_FALSE(grid->StopTest(10, 10, {0, 0, 0.2}));
  for (double x : {-30.0, 0.0, 7.0, 12.5, 40.0})
    EXPECT_TRUE(grid->StopTest(x, 0, {0, 0, 0.2}));
}

TEST(StopTest, OnlyNearTheSlitPlaneAndInsideTubes) {
  auto slit = MakeSlit(0.2, 25, 25);
  EXPECT_TRUE(slit->StopTestAt({20e-6, 0, 0.2}));
  EXPECT_TRUE(slit->StopTestAt({20e-6, 0, 0.2 + 0.049e-3}));
  EXPECT_FALSE(slit->StopTestAt({20e-6, 0, 0.2 + 0.05e-3 + 1e-12}));
  EXPECT_FALSE(slit->StopTestAt({20e-6, 0, 0.2 - 0.05e-3 - 1e-12}));
  auto tube = MakeTube(1.0, 0.5, 4, 4, 1);
  EXPECT_TRUE(tube->StopTestAt({0.0021, 0, 1.1}));
  EXPECT_FALSE(tube->StopTestAt({0.0019, 0, 1.1}));
  EXPECT_FALSE(tube->StopTestAt({0.0021, 0, 1.3}));
  auto screen = MakeScreen(1.0);
  EXPECT_FALSE(screen->StopTestAt({1, 1, 1.0}));
}

TEST(StopTest, BoundariesOfEveryShapeBelongToTheOpening) {
  // The comparisons are strict: a ray exactly on the edge of an opening passes. Widths chosen
  // as binary fractions so that the edges are exact.
  struct Case {
    bool tube;
    int shape;
    double x, y; // m
    bool stopped;
  } cases[] = {
      {false, 0, 0.5 * 32e-6, 0, false}, {false, 0, 0.5 * 32e-6 + 1e-12, 0, true},
      {false, 1, 16e-6, 0, false},       {false, 1, 0, 8e-6, false},
      {false, 1, 16e-6, 1e-9, true},     {true, 0, 0.002, 0.001, false},
      {true, 0, 0.002, 0.0010001, true}, {true, 1, 0.002, 0, false},
      {true, 1, 0, 0.0010001, true},     {true, 1, 0.0015, 0.0007, true},
      {true, 2, 1.0, 1.0, false}, // no such tube shape: never stops
  };
  for (const Case& c : cases) {
    auto e = c.tube ? MakeTube(1.0, 0.5, 4, 2, c.shape) : MakeSlit(1.0, 32, 16, c.shape);
    EXPECT_EQ(e->StopTestAt({c.x, c.y, 1.0}), c.stopped)
        << (c.tube ? "tube" : "slit") << " shape " << c.shape << " at " << c.x << ", " << c.y;
  }
  // A tube stops only over its length, ends excluded.
  auto tube = MakeTube(1.0, 0.5, 4, 2, 0);
  EXPECT_TRUE(tube->StopTestAt({0.003, 0, 1.2499}));
  EXPECT_FALSE(tube->StopTestAt({0.003, 0, 1.25}));
  EXPECT_FALSE(tube->StopTestAt({0.003, 0, 0.75}));
}

TEST(Slit, RandomPointsLieInTheOpening) {
  SeedUniform(5);
  auto rect = MakeSlit(0.3, 40, 10, 0);
  auto ellipse = MakeSlit(0.3, 40, 10, 1);
  for (int i = 0; i < 2000; ++i) {
    const Vector3 r = rect->SlitRandomPoint();
    EXPECT_LE(std::fabs(r.x), 20);
    EXPECT_LE(std::fabs(r.y), 5);
    EXPECT_DOUBLE_EQ(r.z, 0.3);
    const Vector3 e = ellipse->SlitRandomPoint();
    EXPECT_LE((e.x / 40) * (e.x / 40) + (e.y / 10) * (e.y / 10), 0.25 + 1e-12);
  }
  auto closed = MakeSlit(0.3, 0, 0, 1); // no width: the centre
  const Vector3 c = closed->SlitRandomPoint();
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
}

TEST(Link, TermsRoundTripThroughTheKindValues) {
  TElement link;
  link.SetKind(kKindLink);
  link.SetLinkTerm(0, {7, 3, 3, 2.5});
  link.SetLinkTerm(4, {300, 255, 4, -1});
  LinkTerm t;
  ASSERT_TRUE(link.GetLinkTerm(0, t));
  EXPECT_EQ(t.code, 7);
  EXPECT_EQ(t.target, 3);
  EXPECT_EQ(t.op, 3);
  EXPECT_EQ(t.value, 2.5);
  ASSERT_TRUE(link.GetLinkTerm(4, t));
  EXPECT_EQ(t.code, 300);
  EXPECT_EQ(t.target, 255);
  EXPECT_FALSE(link.GetLinkTerm(5, t));
  link.data.v[10] = 1.5;
  EXPECT_EQ(link.LinkValue(), 1.5);
  TElement slit;
  slit.SetKind(kKindSlit);
  slit.data.v[10] = 1.5;
  EXPECT_EQ(slit.LinkValue(), 0);
  EXPECT_FALSE(slit.GetLinkTerm(0, t));
}

} // namespace
} // namespace pelmora
