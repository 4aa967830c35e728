#include "model/examples.h"
#include "model/fringe_join.h"
#include "model/multipole.h"
#include "problems/enge.h"
#include "support/support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace pelmora {
namespace {

using test::Near;

// The field integral of one end from the centre outwards and its first moment about the centre,
// of the factor as the field model evaluates it: the body (f = 1) exactly, the fringe by 8-point
// Gauss-Legendre on each interval of its table (where the factor is one cubic). An integration
// of its own, not the one the refit uses.
std::array<double, 2> GaussEndMoments(TMultipole m, int end) {
  static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                              0.9602898564975363};
  static const double w[4] = {0.3626837833783620, 0.3137066238953708, 0.2223810344533745,
                              0.1012285362903763};
  const double z0 = m.Coefficient(TMultipole::kZ0, end), zl = m.Coefficient(TMultipole::kZL, end);
  const double sign = end == 0 ? -1.0 : 1.0;
  const int panels = 50;
  const double h = zl / panels;
  double i0 = z0, i1 = z0 * z0 / 2;
  for (int p = 0; p < panels; ++p) {
    const double mid = z0 + (p + 0.5) * h;
    for (int k = 0; k < 4; ++k)
      for (double side : {-1.0, 1.0}) {
        const double z = mid + side * x[k] * h / 2;
        double out[4];
        (void)m.FringeFactor(sign * z, out);
        i0 += w[k] * h / 2 * out[0];
        i1 += w[k] * h / 2 * z * out[0];
      }
  }
  return {i0, i1};
}

// The integral of By near the axis (x = 1 um) along the whole lens, by Simpson's rule on 20000
// steps of the model's own field (its interpolated tables, as the rays see them). Off the axis the
// field holds -f'' r^2 terms whose integral over a fringe is the slope at its join: there a
// smooth join changes the integral, as it should.
double ModelFieldIntegral(TMultipole& m) {
  m.SetCoefficient(1);
  const double a = -(m.Coefficient(TMultipole::kZ0, 0) + m.Coefficient(TMultipole::kZL, 0));
  const double b = m.Coefficient(TMultipole::kZ0, 1) + m.Coefficient(TMultipole::kZL, 1);
  const int n = 20000;
  const double h = (b - a) / n;
  double sum = 0;
  for (int k = 0; k <= n; ++k) {
    const double w = (k == 0 || k == n) ? 1 : (k % 2 ? 4 : 2);
    sum += w * m.MultipoleField({1e-6, 0, a + k * h}).y;
  }
  return sum * h / 3;
}

test::Enge EngeOf(const TMultipole& m, int end) {
  test::Enge e;
  for (int k = 0; k < 5; ++k)
    e.c[k] = m.Coefficient(TMultipole::kC0 + k, end);
  return e;
}

TEST(FringeJoin, SlopeAtTheJoinIsTheFactorsDerivative) {
  TMultipole m = ExampleQuadrupole(); // C0 0.2, C1 3, C2 0.3
  for (int end = 0; end < 2; ++end) {
    const test::Enge e = EngeOf(m, end);
    // The one-sided derivative at the edge, by the direct function.
    const double h = 1e-6;
    const double oneSided = (-3 * e.F(0) + 4 * e.F(h) - e.F(2 * h)) / (2 * h);
    EXPECT_TRUE(Near(FringeJoinSlope(m, end), oneSided, 1e-8));
    EXPECT_TRUE(Near(FringeJoinSlope(m, end), -3 * std::exp(0.2) / (1 + std::exp(0.2)), 1e-15));
  }
  m.SetFringeCoefficient(TMultipole::kC1, TMultipole::kExit, 0);
  EXPECT_EQ(FringeJoinSlope(m, TMultipole::kExit), 0);
}

// The refit starts flat and keeps the fringe's integral and first moment, as an independent
// integration of the new factor shows; the effective length of the lens stays.
TEST(FringeJoin, SmoothingKeepsTheIntegralAndTheFirstMoment) {
  struct Case {
    double c[5];
  } cases[] = {{{0.2, 3, 0.3, 0, 0}},
               {{-5, 3, 0, 0, 0}},
               {{-3, 2.5, 0.4, -0.02, 0}},
               {{0.5, 4.2, -0.8, 0.6, 0}}};
  for (const Case& k : cases) {
    TMultipole m = ExampleQuadrupole();
    for (int end = 0; end < 2; ++end)
      for (int i = 0; i < 5; ++i)
        m.SetFringeCoefficient(TMultipole::kC0 + i, end, k.c[i]);
    const double before = ModelFieldIntegral(m);
    const auto moments = GaussEndMoments(m, 0), exitMoments = GaussEndMoments(m, 1);
    const double entranceEnd =
        m.Coefficient(TMultipole::kZ0, 0) + m.Coefficient(TMultipole::kZL, 0);
    std::string why;
    ASSERT_TRUE(SmoothFringeJoin(m, TMultipole::kEntrance, &why)) << why;
    ASSERT_TRUE(SmoothFringeJoin(m, TMultipole::kExit, &why)) << why;
    const std::string label = "C0 " + std::to_string(k.c[0]) + ", C1 " + std::to_string(k.c[1]);
    for (int end = 0; end < 2; ++end) {
      EXPECT_TRUE(FringeJoinIsSmooth(m, end)) << label;
      EXPECT_EQ(FringeJoinSlope(m, end), 0) << label;
      // Just beyond the edge the model's factor joins the body's: f = 1, no slope, no curvature.
      double out[4];
      const double z = (end == 0 ? -1 : 1) * (m.Coefficient(TMultipole::kZ0, end) + 1e-9);
      ASSERT_NE(m.FringeFactor(z, out), TMultipole::kBody);
      EXPECT_NEAR(out[0], 1, 1e-6) << label;
      for (int d = 1; d < 3; ++d)
        EXPECT_NEAR(out[d], 0, 1e-3 * std::pow(1 / (m.radius * 1e-3), d)) << label << " f" << d;
      const auto after = GaussEndMoments(m, end);
      const auto& was = end == 0 ? moments : exitMoments;
      // To 1e-8: a nanometre of the end's 50 mm field integral.
      EXPECT_TRUE(Near(after[0], was[0], 1e-8 * was[0])) << label;
      EXPECT_TRUE(Near(after[1], was[1], 1e-8 * was[1])) << label;
    }
    // The edge moved, the field region still ends where it did.
    EXPECT_DOUBLE_EQ(m.Coefficient(TMultipole::kZ0, 0) + m.Coefficient(TMultipole::kZL, 0),
                     entranceEnd);
    // The field the rays see, from the tables: its integral moves at their accuracy only.
    EXPECT_TRUE(Near(ModelFieldIntegral(m), before, 1e-7 * std::fabs(before))) << label;
  }
}

TEST(FringeJoin, NothingToSmoothIsSaidAndChangesNothing) {
  TMultipole m = ExampleQuadrupole();
  m.SetFringeCoefficient(TMultipole::kC1, TMultipole::kEntrance, 0);
  m.SetFringeCoefficient(TMultipole::kC2, TMultipole::kEntrance, 0);
  std::string why;
  EXPECT_FALSE(SmoothFringeJoin(m, TMultipole::kEntrance, &why));
  EXPECT_EQ(why, "the join is smooth already");
  m.SetFringeCoefficient(TMultipole::kZL, TMultipole::kExit, 0);
  const double c2 = m.Coefficient(TMultipole::kC2, TMultipole::kExit);
  EXPECT_FALSE(SmoothFringeJoin(m, TMultipole::kExit, &why));
  EXPECT_EQ(why, "the end has no fringe");
  EXPECT_EQ(m.Coefficient(TMultipole::kC2, TMultipole::kExit), c2);
}

} // namespace
} // namespace pelmora
