#include "model/multipole.h"

#include "numerics/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelmora {
namespace {

constexpr int kSamples = 50;      // table points across a fringe region, and Simpson samples
constexpr double kEngeLimit = 80; // |P| beyond which e^P is not evaluated
static_assert(TMultipole::kMaxJoins == kSamples + 1);

double Finite(double v) {
  return std::isfinite(v) ? v : 0.0;
}

double IntPow(double r, int n) {
  double p = 1;
  for (int i = 0; i < n; ++i)
    p *= r;
  return p;
}

} // namespace

void TMultipole::SetCoefficient(double c) {
  coef = c;
  const double r = radius * 0.001;
  const int n = order;
  if (MagElec == 0)
    tip = Finite(n * c / std::pow(r, 1 - n));
  else
    tip = Finite((n + 1) * c / std::pow(r, -n));
}

void TMultipole::SetTipValue(double t) {
  tip = t;
  const double r = radius * 0.001;
  const int n = order;
  if (MagElec == 0)
    coef = Finite(std::pow(r, 1 - n) * t / n);
  else
    coef = Finite(std::pow(r, -n) * t / (n + 1));
}

void TMultipole::BuildTable(int end, double radiusM) {
  FringeTable& t = table_[end];
  for (int k = 0; k < 7; ++k)
    t.source[k] = Coefficient(k, end);
  t.source[7] = radius;
  t.built = true;

  const double zl = Coefficient(kZL, end);
  const double c0 = Coefficient(kC0, end);
  const double c1 = Coefficient(kC1, end);
  const double c2 = Coefficient(kC2, end);
  const double c3 = Coefficient(kC3, end);
  const double c4 = Coefficient(kC4, end);
  // The table covers the fringe region in units of the bore radius.
  const double ds = (zl / radiusM) / kSamples;
  t.ds = ds;
  const double g = 1 + std::exp(c0); // normalises f to 1 at the edge (s = 0)
  const double sign = end == kExit ? 1.0 : -1.0;
  const double r2 = radiusM * radiusM;
  const double r3 = r2 * radiusM;
  for (int k = 1; k <= kSamples; ++k) {
    const double s = (k - 1) * ds;
    const double p = c0 + s * (c1 + s * (c2 + s * (c3 + s * c4)));
    const double p1 = c1 + s * (2 * c2 + s * (3 * c3 + s * 4 * c4));
    const double p2 = 2 * c2 + s * (6 * c3 + s * 12 * c4);
    const double p3 = 6 * c3 + 24 * c4 * s;
    double f = 0, f1 = 0, f2 = 0, f3 = 0;
    if (std::fabs(p) < kEngeLimit) {
      // f = g h with h = 1 / (1 + e^P); h1..h3 are the s-derivatives of h.
      const double u = std::exp(p);
      const double h = 1 / (1 + u);
      const double h1 = -u * p1 * h * h;
      const double h2 = -u * (p2 * h * h + 2 * p1 * h * h1 + p1 * p1 * h * h);
      const double h3 = -u * ((p1 * p1 * p1 + 3 * p1 * p2 + p3) * h * h +
                              4 * h * h1 * (p1 * p1 + p2) + 2 * p1 * (h1 * h1 + h * h2));
      f = g * h;
      f1 = g * h1;
      f2 = g * h2;
      f3 = g * h3;
    } else if (p <= -kEngeLimit) {
      // Far on the inner side of the Enge curve e^P vanishes: f = g / (1 + 0), flat.
      f = g;
    }
    // s-derivatives to z-derivatives; odd derivatives change sign at the entrance, where z runs
    // towards the source.
    t.s[k] = s;
    t.f[0][k] = Finite(f);
    t.f[1][k] = Finite(sign * f1 / radiusM);
    t.f[2][k] = Finite(f2 / r2);
    t.f[3][k] = Finite(sign * f3 / r3);
  }
  t.s[0] = t.s[1] - ds;
  t.s[kTableSize - 1] = t.s[kTableSize - 2] + ds;
  for (auto& table : t.f) {
    table[0] = table[1];
    table[kTableSize - 1] = table[kTableSize - 2];
  }
}

int TMultipole::FringeJoins(int end, double* out) const {
  const double z0 = Coefficient(kZ0, end);
  const double zl = Coefficient(kZL, end);
  if (order < 1 || order > 6 || !(radius > 0) || !std::isfinite(z0) || !std::isfinite(zl)) return 0;
  int count = 0;
  out[count++] = z0;
  if (!(zl > 0)) return count;
  // The cubic's window moves on where x / ds passes a whole number, x = (|z| - Z0) / R and
  // ds = (ZL / R) / 50: at |z| = Z0 + j ZL / 50.
  for (int j = 1; j <= kSamples; ++j)
    out[count++] = z0 + j * (zl / kSamples);
  return count;
}

std::int32_t TMultipole::FringeFactor(double z, double out[4]) {
  const int end = z >= 0 ? kExit : kEntrance; // z = 0 counts as the exit
  const double d = std::fabs(z) - Coefficient(kZ0, end);
  const double zl = Coefficient(kZL, end);
  const double radiusM = radius * 0.001;
  if (!(d <= zl) || (d > 0 && !(radiusM > 0))) {
    zone = kOutside;
    out[0] = out[1] = out[2] = out[3] = 0;
    return zone;
  }
  if (d <= 0) {
    zone = kBody;
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
    return zone;
  }
  zone = end == kEntrance ? kEntranceFringe : kExitFringe;

  // The table depends on the seven coefficients and on the bore radius (its spacing is ZL / R).
  FringeTable& t = table_[end];
  double source[8];
  for (int k = 0; k < 7; ++k)
    source[k] = Coefficient(k, end);
  source[7] = radius;
  // The same bits, not the same values: a coefficient that turns from -0 to +0 or one NaN into
  // another builds the table again rather than keeping one made for other numbers.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  if (!t.built || std::memcmp(source, t.source, sizeof source) != 0) BuildTable(end, radiusM);

  // Cubic through the four table points around x, one window and one set of weights shared by
  // the four tables. The table is evenly spaced, so the bracket s[n] < x <= s[n+1] is found
  // directly and the weights are those of the nodes 0, 1, 2, 3 at t = (x - s[start]) / ds.
  const double x = d / radiusM;
  // A table spacing at rounding level (a fringe length of 1e-320 m) gives no index at all: the
  // node number stays within the table, NaN taken as 0.
  const double q = x / t.ds;
  const int n = q >= 0 && q < kTableSize ? int(std::ceil(q)) : (q >= kTableSize ? kTableSize : 0);
  const int start = std::clamp(n - 1, 0, kTableSize - 4);
  const double u = (x - t.s[start]) / t.ds;
  const double um1 = u - 1, um2 = u - 2, um3 = u - 3;
  const double w[4] = {-um1 * um2 * um3 / 6, u * um2 * um3 / 2, -u * um1 * um3 / 2,
                       u * um1 * um2 / 6};
  for (int i = 0; i < 4; ++i) {
    const double* y = t.f[i] + start;
    out[i] = w[0] * y[0] + w[1] * y[1] + w[2] * y[2] + w[3] * y[3];
  }
  return zone;
}

Vector3 TMultipole::MultipoleField(const Vector3& p) {
  const int n = order;
  if (n < 1 || n > 6 || !(radius > 0) || !std::isfinite(p.x) || !std::isfinite(p.y) ||
      !std::isfinite(p.z)) {
    zone = kOutside;
    return {};
  }
  double f[4];
  if (FringeFactor(p.z, f) == kOutside) return {};

  if (rho != phaseSource_) {
    phaseSource_ = rho;
    // Whole quarter turns exactly, so that an upright or skew lens has no stray cross terms.
    const double quarters = rho / 90.0;
    if (quarters == std::floor(quarters) && std::fabs(quarters) < 1e9) {
      static const double kCos[4] = {1, 0, -1, 0};
      static const double kSin[4] = {0, 1, 0, -1};
      const int q = int(std::fmod(quarters, 4.0) + 4) % 4;
      cosRho_ = kCos[q];
      sinRho_ = kSin[q];
    } else {
      const double a = rho * M_PI / 180.0;
      cosRho_ = std::cos(a);
      sinRho_ = std::sin(a);
    }
  }

  const double r2 = p.x * p.x + p.y * p.y;
  const double r = std::sqrt(r2);
  const double q = r2 / (4.0 * (n + 1));
  const double rn1 = IntPow(r, n - 1);
  const double a = -coef * rn1;

  // cos(n theta), sin(n theta) from powers of (x + i y) / r; theta's own cosine and sine turn the
  // cylindrical field to Cartesian axes. Where r^n is negligible n theta counts as 0.
  double cn = 1, sn = 0, c1 = 1, s1 = 0;
  if (r > 0) {
    c1 = p.x / r;
    s1 = p.y / r;
  }
  if (rn1 * r >= 1e-20) {
    cn = c1;
    sn = s1;
    for (int k = 1; k < n; ++k) {
      const double c = cn * c1 - sn * s1;
      sn = sn * c1 + cn * s1;
      cn = c;
    }
  }
  // The phase enters the harmonic: cos(n theta - rho), sin(n theta - rho).
  const double c = cn * cosRho_ + sn * sinRho_;
  const double s = sn * cosRho_ - cn * sinRho_;
  const double cc = c * a;
  const double ss = s * a;

  const double br = ss * (n * f[0] - f[2] * q * (n + 2));
  const double bt = n * cc * (f[0] - f[2] * q);
  const double bz = zone == kBody ? 0.0 : r * ss * (f[1] - f[3] * q);
  return {br * c1 - bt * s1, br * s1 + bt * c1, bz};
}

double TMultipole::FringeIntegral(int end, int component, double x, double y) {
  const double sign = end == kEntrance ? -1.0 : 1.0;
  const double h = Coefficient(kZL, end) * 0.02;
  double z = sign * Coefficient(kZ0, end);
  double samples[kSamples];
  for (double& sample : samples) {
    sample = MultipoleField({x, y, z})[component];
    z += sign * h;
  }
  return NumSimpson(samples, kSamples, h);
}

double TMultipole::FieldIntegral(int component, double x, double y, double* effectiveLength) {
  const double fringe =
      FringeIntegral(kEntrance, component, x, y) + FringeIntegral(kExit, component, x, y);
  const double b0 = MultipoleField({x, y, 0})[component];
  const double total = (Coefficient(kZ0, kEntrance) + Coefficient(kZ0, kExit)) * b0 + fringe;
  if (effectiveLength) *effectiveLength = std::fabs(b0) > 1e-9 ? total / b0 : -1;
  return total;
}

bool TMultipole::SetZ0ForLength(int component, double L, double x, double y) {
  const double b0 = MultipoleField({x, y, 0})[component];
  if (!(std::fabs(b0) >= 1e-9)) return false;
  // The fringe shape is measured from the edge, so these integrals do not move with Z0.
  const double entrance = FringeIntegral(kEntrance, component, x, y);
  const double exitIntegral = FringeIntegral(kExit, component, x, y);
  const double z0 = L / 2 - entrance / b0;
  SetFringeCoefficient(kZ0, kEntrance, z0);
  SetFringeCoefficient(kZ0, kExit, symm ? z0 : L / 2 - exitIntegral / b0);
  return true;
}

} // namespace pelmora
