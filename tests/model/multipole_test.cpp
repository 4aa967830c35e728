#include "model/multipole.h"
#include "problems/enge.h"
#include "support/support.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>

namespace pelmora {
namespace {

using test::Near;

constexpr double kR = 0.005; // bore radius of the test lenses, m

// A component with equal ends: bore radius 5 mm, edges at +-Z0, fringe regions of length ZL.
TMultipole Lens(int n, double coef, double rho, double z0, double zl, const double c[5]) {
  TMultipole m;
  m.order = n;
  m.ampl = 1;
  m.radius = kR * 1000;
  m.rho = rho;
  for (int end : {0, 1}) {
    m.SetFringeCoefficient(TMultipole::kZ0, end, z0);
    m.SetFringeCoefficient(TMultipole::kZL, end, zl);
    for (int k = 0; k < 5; ++k)
      m.SetFringeCoefficient(TMultipole::kC0 + k, end, c[k]);
  }
  m.SetCoefficient(coef);
  return m;
}

const double kTypical[5] = {0.2, 3.0, 0.3, -0.02, 0.001};

// The two-dimensional harmonic of order n turned by rho: Bx + i By = -i n coef conj(w)^(n-1) e^(i
// rho) with w = x + i y, the field of V = coef Im(e^(-i rho) w^n).
std::complex<double> Harmonic(int n, double coef, double rhoDeg, double x, double y) {
  const std::complex<double> w(x, y);
  return std::complex<double>(0, -1) * double(n) * coef * std::pow(std::conj(w), n - 1) *
         std::polar(1.0, rhoDeg * M_PI / 180);
}

TEST(MultipoleBody, EqualsThePureTwoDimensionalHarmonic) {
  for (int n = 1; n <= 6; ++n) {
    for (double rho : {0.0, 30.0, 90.0, -45.0, 180.0}) {
      TMultipole m = Lens(n, 7.5, rho, 0.05, 0.03, kTypical);
      for (const auto& xy : {std::pair{0.001, 0.0}, std::pair{-0.0007, 0.0019},
                             std::pair{0.0, -0.0031}, std::pair{0.0024, 0.0024}}) {
        const Vector3 b = m.MultipoleField({xy.first, xy.second, 0.01});
        const std::complex<double> h = Harmonic(n, 7.5, rho, xy.first, xy.second);
        const double scale = n * 7.5 * std::pow(std::hypot(xy.first, xy.second), n - 1);
        EXPECT_TRUE(Near(b.x, h.real(), 1e-14 * scale)) << "n " << n << " rho " << rho;
        EXPECT_TRUE(Near(b.y, h.imag(), 1e-14 * scale)) << "n " << n << " rho " << rho;
        EXPECT_EQ(b.z, 0);
        EXPECT_EQ(m.zone, TMultipole::kBody);
      }
    }
  }
}

TEST(MultipoleBody, DipoleQuadrupoleAndAxis) {
  TMultipole dipole = Lens(1, 0.4, 0, 0.05, 0.03, kTypical);
  for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{0.002, -0.001, 0.03}}) {
    const Vector3 b = dipole.MultipoleField(p);
    EXPECT_DOUBLE_EQ(b.x, 0);
    EXPECT_DOUBLE_EQ(b.y, -0.4);
  }
  dipole.rho = 90;
  const Vector3 turned = dipole.MultipoleField({0, 0, 0});
  EXPECT_DOUBLE_EQ(turned.x, 0.4);
  EXPECT_DOUBLE_EQ(turned.y, 0);

  TMultipole quad = Lens(2, 30, 0, 0.05, 0.03, kTypical);
  const Vector3 bx = quad.MultipoleField({0.001, 0, 0});
  EXPECT_EQ(bx.x, 0);
  EXPECT_DOUBLE_EQ(bx.y, -2 * 30 * 0.001);
  const Vector3 by = quad.MultipoleField({0, 0.001, 0});
  EXPECT_DOUBLE_EQ(by.x, -2 * 30 * 0.001);
  EXPECT_TRUE(Near(by.y, 0, 1e-18));
  // On the axis only a dipole has a field, also inside the fringe region.
  for (int n = 2; n <= 6; ++n) {
    TMultipole m = Lens(n, 5, 17, 0.05, 0.03, kTypical);
    EXPECT_EQ(m.MultipoleField({0, 0, 0}), (Vector3{}));
    EXPECT_EQ(m.MultipoleField({0, 0, 0.06}), (Vector3{}));
  }
}

TEST(MultipoleFringe, TablesReproduceTheEngeFunctionAndItsDerivatives) {
  // At the table nodes the cubic returns the node value, which is the closed-form Enge value and
  // its derivatives; between nodes the cubic's error is at most (9/16) ds^4 max|f''''| / 4!.
  const double z0 = 0.05, zl = 0.03;
  TMultipole m = Lens(2, 1, 0, z0, zl, kTypical);
  test::Enge enge{{kTypical[0], kTypical[1], kTypical[2], kTypical[3], kTypical[4]}};
  const double ds = zl / kR / 50;
  for (int end : {0, 1}) {
    const double sign = end == 1 ? 1 : -1;
    for (int k = 2; k <= 50; k += 4) {
      const double s = (k - 1) * ds;
      double out[4];
      ASSERT_EQ(m.FringeFactor(sign * (z0 + s * kR), out), end == 1 ? 2 : 1);
      // Central differences of step 1e-3 in s: errors ~1e-6 of the derivative's size.
      const double expected[4] = {enge.F(s), sign * enge.D(1, s) / kR, enge.D(2, s) / (kR * kR),
                                  sign * enge.D(3, s) / (kR * kR * kR)};
      const double scale[4] = {1, 1 / kR, 1 / (kR * kR), 1 / (kR * kR * kR)};
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(
            Near(out[i], expected[i], 2e-5 * scale[i] * (1 + std::fabs(expected[i]) / scale[i])))
            << "end " << end << " s " << s << " derivative " << i;
    }
    // The table's end entries are copies of their neighbours (the body value 1 continued at the
    // edge), so the bound holds where the cubic's window stays clear of them: ds < s < 48 ds.
    const double bound = 9.0 / 16 * std::pow(ds, 4) / 24 * enge.MaxAbs(4, 0, zl / kR);
    for (double s = ds + 0.013; s < 48 * ds; s += 0.0731) {
      double out[4];
      m.FringeFactor(sign * (z0 + s * kR), out);
      EXPECT_TRUE(Near(out[0], enge.F(s), bound)) << "end " << end << " s " << s;
    }
  }
}

TEST(MultipoleFringe, OneBoreRadiusBeyondTheEdge) {
  // C0 = -5, C1 = 3: at s = 1 the factor is (1 + e^-5) / (1 + e^-2), about 0.887. ZL = 4.3 R
  // puts s = 1 between table nodes (ds = 0.086).
  const double c[5] = {-5, 3, 0, 0, 0};
  TMultipole m = Lens(2, 1, 0, 0.05, 4.3 * kR, c);
  double out[4];
  ASSERT_EQ(m.FringeFactor(0.05 + kR, out), TMultipole::kExitFringe);
  test::Enge enge{{-5, 3, 0, 0, 0}};
  const double ds = 4.3 / 50;
  const double bound = 9.0 / 16 * std::pow(ds, 4) / 24 * enge.MaxAbs(4, 0.5, 1.5);
  EXPECT_TRUE(Near(out[0], (1 + std::exp(-5.0)) / (1 + std::exp(-2.0)), bound));
  EXPECT_NEAR(out[0], 0.887, 5e-4);
  // At the edge itself the factor is 1.
  ASSERT_EQ(m.FringeFactor(-0.05 - 1e-12, out), TMultipole::kEntranceFringe);
  EXPECT_TRUE(Near(out[0], 1, 1e-9));
}

TEST(MultipoleFringe, ZonesAndEnds) {
  TMultipole m = Lens(2, 30, 0, 0.05, 0.03, kTypical);
  double out[4];
  // |z| <= Z0 is the body: f = 1, Bz = 0.
  EXPECT_EQ(m.FringeFactor(0.05, out), TMultipole::kBody);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(m.MultipoleField({0.001, 0.001, -0.05}).z, 0);
  // Beyond ZL nothing; just inside it a small positive factor.
  EXPECT_EQ(m.FringeFactor(0.08 + 1e-9, out), TMultipole::kOutside);
  EXPECT_EQ(m.MultipoleField({0.001, 0.001, -0.08 - 1e-9}), (Vector3{}));
  EXPECT_EQ(m.FringeFactor(-0.08 + 1e-9, out), TMultipole::kEntranceFringe);
  EXPECT_GE(out[0], 0);
  EXPECT_LT(out[0], 1e-9);
  // z = 0 counts as the exit end: with the exit edge behind the centre, z = 0 is in its fringe.
  m.SetFringeCoefficient(TMultipole::kZ0, TMultipole::kExit, -0.01);
  EXPECT_EQ(m.FringeFactor(0.0, out), TMultipole::kExitFringe);
  EXPECT_EQ(m.FringeFactor(-0.0, out), TMultipole::kExitFringe);
  EXPECT_EQ(m.FringeFactor(-1e-12, out), TMultipole::kBody);
}

TEST(MultipoleFringe, DeepInsideTheEngeCurveTheFactorIsFlatNotZero) {
  // P = -90 + 2 s stays at or below -80 for s <= 5: there e^P vanishes and f = 1 + e^C0.
  const double c[5] = {-90, 2, 0, 0, 0};
  TMultipole m = Lens(2, 30, 0, 0.05, 50 * kR, c);
  for (double s : {0.5, 2.0, 4.9}) {
    double out[4];
    ASSERT_EQ(m.FringeFactor(0.05 + s * kR, out), TMultipole::kExitFringe);
    EXPECT_TRUE(Near(out[0], 1, 1e-15)) << s;
    // The derivatives vanish but for e^-78 terms of the nearest table points beyond P = -80.
    EXPECT_LT(std::fabs(out[1]) + std::fabs(out[2]) + std::fabs(out[3]), 1e-25);
    const Vector3 b = m.MultipoleField({0.001, 0, 0.05 + s * kR});
    EXPECT_DOUBLE_EQ(b.y, -0.06);
  }
  // Where P passes 0 (s = 45) the factor is one half; beyond P = 80 it is 0.
  double out[4];
  m.FringeFactor(0.05 + 45 * kR, out);
  EXPECT_TRUE(Near(out[0], 0.5, 1e-3));
}

TEST(MultipoleFringe, ChangingTheBoreRadiusRebuildsTheTable) {
  TMultipole a = Lens(2, 30, 0, 0.05, 0.03, kTypical);
  const Vector3 p{0.001, 0.0005, 0.057};
  (void)a.MultipoleField(p); // builds the tables for R = 5 mm
  a.radius = 8;
  TMultipole b = Lens(2, 30, 0, 0.05, 0.03, kTypical);
  b.radius = 8;
  EXPECT_EQ(a.MultipoleField(p), b.MultipoleField(p));
  EXPECT_EQ(a.MultipoleField({p.x, p.y, -p.z}), b.MultipoleField({p.x, p.y, -p.z}));
}

TEST(MultipoleFringe, DegenerateComponentsGiveZeroFieldsNeverNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    int order;
    double radiusMm;
    Vector3 point;
  } cases[] = {
      {"zero radius", 2, 0, {0.001, 0.001, 0.06}},
      {"zero radius body", 2, 0, {0.001, 0.001, 0}},
      {"negative radius", 3, -5, {0.001, 0.001, 0.06}},
      {"order 0", 0, 5, {0.001, 0.001, 0}},
      {"order 7", 7, 5, {0.001, 0.001, 0.06}},
      {"NaN point", 2, 5, {nan, 0.001, 0.06}},
      {"infinite z", 2, 5, {0.001, 0.001, inf}},
  };
  for (const Case& c : cases) {
    TMultipole m = Lens(2, 30, 0, 0.05, 0.03, kTypical);
    m.order = c.order;
    m.radius = c.radiusMm;
    EXPECT_EQ(m.MultipoleField(c.point), (Vector3{})) << c.name;
  }
  // Hostile coefficients: the field stays finite.
  const double wild[5] = {900, nan, 1e300, -1e300, 0};
  TMultipole m = Lens(4, 30, 0, 0.05, 0.03, wild);
  for (double z : {0.0, 0.051, 0.07, -0.06}) {
    const Vector3 b = m.MultipoleField({0.001, 0.002, z});
    EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.z)) << z;
  }
  m.SetFringeCoefficient(TMultipole::kZL, 1, nan);
  EXPECT_EQ(m.MultipoleField({0.001, 0.002, 0.06}), (Vector3{}));
}

// Divergence and curl by central differences of step h.
struct Derivatives {
  double div;
  Vector3 curl;
};

Derivatives Differentiate(TMultipole& m, const Vector3& p, double h) {
  double d[3][3]; // d[i][j] = dB_i / dx_j
  for (int j = 0; j < 3; ++j) {
    Vector3 a = p, b = p;
    a[j] += h;
    b[j] -= h;
    const Vector3 fa = m.MultipoleField(a), fb = m.MultipoleField(b);
    for (int i = 0; i < 3; ++i)
      d[i][j] = (fa[i] - fb[i]) / (2 * h);
  }
  return {d[0][0] + d[1][1] + d[2][2], {d[2][1] - d[1][2], d[0][2] - d[2][0], d[1][0] - d[0][1]}};
}

TEST(MultipoleMaxwell, FringeFieldIsCurlFreeAndItsDivergenceIsTheTruncatedTerm) {
  // B = -grad V exactly, so curl B vanishes but for the mismatch between the slope of the cubic
  // through the f table and the cubic through the f' table: about ds^3 max|F^(4)| in bore radii,
  // so |curl| <= |coef| n r^(n-1) ds^3 max|F^(4)| / R (ds = ZL / R / 50 = 0.12). A phase angle
  // that turned only the transverse field would leave a curl of the order of G itself. div B = -lap
  // V = coef sin(n theta - rho) r^(n+2) f'''' / (4 (n+1)): the first term that the second-order
  // expansion leaves out. Both are compared with the field gradient scale G = n (n-1) |coef|
  // r^(n-2).
  test::Enge enge{{kTypical[0], kTypical[1], kTypical[2], kTypical[3], kTypical[4]}};
  const double maxF4s = enge.MaxAbs(4, 0, 0.03 / kR);
  const double maxF4 = maxF4s / std::pow(kR, 4);
  const double ds = 0.03 / kR / 50;
  for (int n : {2, 3}) {
    for (double rho : {0.0, 30.0, 90.0, -90.0}) {
      for (int electric : {0, 1}) {
        TMultipole m = Lens(n, 40, rho, 0.05, 0.03, kTypical);
        m.MagElec = electric;
        for (double zs : {0.052, 0.056, 0.061, -0.0535, -0.058}) {
          for (const auto& xy : {std::pair{0.0012, 0.0007}, std::pair{-0.0009, 0.0016}}) {
            const Vector3 p{xy.first, xy.second, zs};
            const double r = std::hypot(p.x, p.y);
            const double g = n * (n - 1) * 40 * std::pow(r, n - 2);
            const Derivatives d = Differentiate(m, p, 1e-7);
            const double divBound = 40 * std::pow(r, n + 2) * maxF4 / (4 * (n + 1));
            EXPECT_LE(std::fabs(d.div), divBound + 1e-5 * g)
                << "n " << n << " rho " << rho << " z " << zs;
            const double curl =
                std::sqrt(d.curl.x * d.curl.x + d.curl.y * d.curl.y + d.curl.z * d.curl.z);
            const double curlBound = 40 * n * std::pow(r, n - 1) * std::pow(ds, 3) * maxF4s / kR;
            EXPECT_LE(curl, curlBound) << "n " << n << " rho " << rho << " z " << zs;
            EXPECT_LE(curlBound, 0.02 * g);
          }
        }
      }
    }
  }
}

TEST(MultipoleIntegral, EffectiveLengthAgreesWithTheClosedFormWithinTheQuadratureError) {
  // Truth: at (x, 0) a quadrupole has By = -2 coef x (f - f'' x^2 / 12). Over one fringe region
  // f integrates to R int_0^(ZL/R) F(s) ds (closed-form Enge function, 200000-interval Simpson)
  // and f'' to the change of f' from the edge (F'(0) / R) to the far end (0). So
  //   integral = B0 (Z0e + Z0x + 2 (R int F ds + (x^2 / 12) F'(0) / R)).
  // FieldIntegral's error, per end, is the sum of
  //   the rule:           (0.98 ZL h^4 / 180 + 3 h^5 / 80) max|f''''|, h = ZL / 50;
  //   the cubic table:    0.98 ZL (9/16) ds^4 max|F''''| / 4!, ds = ZL / R / 50;
  //   the padded first interval, whose cubic leans on a copy of f(0) in place of f(-ds):
  //                       (ds R / 24) |F(-ds) - F(0)|, and the same for f'' times x^2 / 12;
  //   the tail beyond 98 %: h F(0.98 ZL / R).
  const double z0 = 0.05, zl = 0.03;
  TMultipole m = Lens(2, 30, 0, z0, zl, kTypical);
  test::Enge enge{{kTypical[0], kTypical[1], kTypical[2], kTypical[3], kTypical[4]}};
  const double x = 0.001, q = x * x / 12;
  const double b0 = -2 * 30 * x;
  const int steps = 200000;
  const double smax = zl / kR;
  double simpson = enge.F(0) + enge.F(smax);
  for (int i = 1; i < steps; ++i)
    simpson += (i % 2 ? 4 : 2) * enge.F(smax * i / steps);
  const double fringeTruth = kR * simpson * smax / steps / 3 + q * enge.D(1, 0) / kR;
  const double truth = b0 * (2 * z0 + 2 * fringeTruth);

  const double h = zl / 50, ds = smax / 50;
  const double f4 = enge.MaxAbs(4, 0, smax);
  const double perEnd =
      (0.98 * zl * std::pow(h, 4) / 180 + 3 * std::pow(h, 5) / 80) * f4 / std::pow(kR, 4) +
      0.98 * zl * 9.0 / 16 * std::pow(ds, 4) / 24 * f4 +
      ds * kR / 24 *
          (std::fabs(enge.F(-ds) - enge.F(0)) +
           q * std::fabs(enge.D(2, -ds) - enge.D(2, 0)) / (kR * kR)) +
      h * enge.F(0.98 * smax);
  double effl = 0;
  const double total = m.FieldIntegral(1, x, 0, &effl);
  EXPECT_TRUE(Near(total, truth, std::fabs(b0) * 2 * perEnd));
  EXPECT_TRUE(Near(effl, truth / b0, 2 * perEnd));
  EXPECT_LT(2 * perEnd, 2e-5); // the bound itself: 20 um of a 104 mm lens
}

TEST(MultipoleIntegral, WithoutFringeRegionsTheLengthIsTheSumOfTheEdges) {
  const double none[5] = {};
  TMultipole m = Lens(2, 30, 0, 0.04, 0.0, none);
  m.SetFringeCoefficient(TMultipole::kZ0, TMultipole::kExit, 0.07);
  double effl = 0;
  const double total = m.FieldIntegral(1, 0.001, 0, &effl);
  EXPECT_DOUBLE_EQ(total, 0.11 * -0.06);
  EXPECT_DOUBLE_EQ(effl, 0.11);
  // No central field: no effective length.
  TMultipole zero = Lens(2, 0, 0, 0.04, 0.03, kTypical);
  EXPECT_EQ(zero.FieldIntegral(1, 0.001, 0, &effl), 0);
  EXPECT_EQ(effl, -1);
}

TEST(MultipoleIntegral, SetZ0ForLengthReachesTheLength) {
  for (bool symm : {true, false}) {
    TMultipole m = Lens(2, 30, 0, 0.05, 0.03, kTypical);
    m.symm = symm;
    if (!symm) m.SetFringeCoefficient(TMultipole::kC1, TMultipole::kExit, 2.0);
    ASSERT_TRUE(m.SetZ0ForLength(1, 0.125, 0.001, 0));
    double effl = 0;
    (void)m.FieldIntegral(1, 0.001, 0, &effl);
    EXPECT_TRUE(Near(effl, 0.125, 1e-14)) << "symm " << symm;
  }
  // symm: the exit edge follows the entrance even when the exit's fringe differs.
  TMultipole m = Lens(2, 30, 0, 0.05, 0.03, kTypical);
  m.symm = true;
  m.SetFringeCoefficient(TMultipole::kC1, TMultipole::kExit, 2.0);
  ASSERT_TRUE(m.SetZ0ForLength(1, 0.125, 0.001, 0));
  EXPECT_EQ(m.Coefficient(TMultipole::kZ0, 0), m.Coefficient(TMultipole::kZ0, 1));
  // No central field: refused, nothing changed.
  TMultipole weak = Lens(2, 1e-8, 0, 0.05, 0.03, kTypical);
  EXPECT_FALSE(weak.SetZ0ForLength(1, 0.2, 0.001, 0));
  EXPECT_EQ(weak.Coefficient(TMultipole::kZ0, 0), 0.05);
}

TEST(MultipoleCoefficient, PoleTipRelations) {
  TMultipole q;
  q.order = 2;
  q.radius = 5;
  q.SetTipValue(0.3);
  EXPECT_DOUBLE_EQ(q.coef, 30); // gradient 2 coef = tip / R = 60 T/m
  q.MagElec = 1;
  q.SetTipValue(1000); // V on the electrodes
  EXPECT_DOUBLE_EQ(q.coef, 1000 / (3 * 0.005 * 0.005));
  for (int n = 1; n <= 6; ++n) {
    for (int e : {0, 1}) {
      TMultipole m;
      m.order = n;
      m.MagElec = e;
      m.radius = 7.5;
      m.SetTipValue(0.8);
      const double c = m.coef;
      m.SetCoefficient(c);
      EXPECT_TRUE(Near(m.tip, 0.8, 1e-15)) << n << " " << e;
    }
  }
  TMultipole bad;
  bad.order = 3;
  bad.radius = 0;
  bad.SetTipValue(1);
  EXPECT_EQ(bad.coef, 0); // no bore, no finite coefficient
}

} // namespace
} // namespace pelmora
