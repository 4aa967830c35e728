#include "model/fringe_join.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/multipole.h"

namespace pelmora {
namespace {

constexpr int kSamples = 400; // least-squares samples across the fringe

std::array<double, 5> CoefficientsOf(const TMultipole& m, int end) {
  std::array<double, 5> c{};
  for (int k = 0; k < 5; ++k) c[std::size_t(k)] = m.Coefficient(TMultipole::kC0 + k, end);
  return c;
}

double Polynomial(const std::array<double, 5>& c, double s) {
  return c[0] + s * (c[1] + s * (c[2] + s * (c[3] + s * c[4])));
}

// Solves the 3 x 3 system a x = b by elimination with partial pivoting; false when singular.
bool Solve3(double a[3][3], double b[3], double x[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (!(std::fabs(a[pivot][col]) > 0)) return false;
    std::swap(a[pivot], a[col]);
    std::swap(b[pivot], b[col]);
    for (int r = col + 1; r < 3; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int k = col; k < 3; ++k) a[r][k] -= f * a[col][k];
      b[r] -= f * b[col];
    }
  }
  for (int r = 2; r >= 0; --r) {
    double sum = b[r];
    for (int k = r + 1; k < 3; ++k) sum -= a[r][k] * x[k];
    x[r] = sum / a[r][r];
  }
  return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

} // namespace

double FringeJoinSlope(const TMultipole& m, int end) {
  const double c0 = m.Coefficient(TMultipole::kC0, end), c1 = m.Coefficient(TMultipole::kC1, end);
  if (c1 == 0) return 0;
  // -C1 e^C0 / (1 + e^C0), written so that a large C0 does not overflow.
  return -c1 / (1 + std::exp(-c0));
}

double EngeFactor(const std::array<double, 5>& c, double s) {
  const double p = Polynomial(c, s);
  if (!(std::fabs(p) < 80)) return 0;
  return (1 + std::exp(c[0])) / (1 + std::exp(p));
}

std::array<double, 2> FringeMoments(const TMultipole& m, int end) {
  const double radius = m.radius * 0.001;
  const double z0 = m.Coefficient(TMultipole::kZ0, end);
  const double length = m.Coefficient(TMultipole::kZL, end) / radius;
  if (!(radius > 0) || !(length > 0) || !std::isfinite(length)) return {0, 0};
  TMultipole scratch = m; // the table is built on evaluation
  const double sign = end == TMultipole::kEntrance ? -1.0 : 1.0;
  auto factor = [&](double s) {
    double out[4];
    (void)scratch.FringeFactor(sign * (z0 + s * radius), out);
    return out[0];
  };
  // The nodes of the table are (k - 1) ds for k = 1..50 with ds = length / 50; the factor is one
  // cubic on each of the 50 intervals from 0 to length, so three-point Gauss-Legendre on each is
  // exact for the integral and for the first moment (a quartic).
  const int pieces = TMultipole::kTableSize - 2;
  const double ds = length / pieces;
  const double node = std::sqrt(0.6) / 2, outer = 5.0 / 18, centre = 8.0 / 18;
  double i0 = 0, i1 = 0;
  for (int k = 0; k < pieces; ++k) {
    const double mid = (k + 0.5) * ds;
    for (const auto& [s, w] : {std::pair{mid - node * ds, outer}, {mid, centre}, {mid + node * ds, outer}}) {
      const double f = factor(s);
      i0 += w * ds * f;
      i1 += w * ds * s * f;
    }
  }
  return {i0, i1};
}

bool SmoothFringeJoin(TMultipole& m, int end, std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  const double radius = m.radius * 0.001;
  const double zl = m.Coefficient(TMultipole::kZL, end);
  const double length = zl / radius;
  if (!(radius > 0) || !(length > 0) || !std::isfinite(length)) return fail("the end has no fringe");
  const std::array<double, 5> old = CoefficientsOf(m, end);
  if (old[1] == 0) return fail("the join is smooth already");
  const std::array<double, 2> target = FringeMoments(m, end);
  if (!(target[0] > 0)) return fail("the fringe holds no field");

  // A flat start keeps C0 (the factor is 1 at the edge either way) and drops the linear term;
  // the quadratic, cubic and quartic terms follow the old exponent P by least squares, weighted
  // by how much the factor changes with P there (df/dP), so that the tail, where f is 0, counts
  // for nothing.
  double a[3][3] = {}, b[3] = {};
  for (int k = 0; k <= kSamples; ++k) {
    const double s = length * k / kSamples;
    const double p = Polynomial(old, s);
    if (!(std::fabs(p) < 80)) continue;
    const double u = std::exp(p), g = 1 + std::exp(old[0]);
    const double dfdp = g * u / ((1 + u) * (1 + u));
    const double w = dfdp * dfdp;
    const double basis[3] = {s * s, s * s * s, s * s * s * s};
    const double y = p - old[0];
    for (int i = 0; i < 3; ++i) {
      b[i] += w * basis[i] * y;
      for (int j = 0; j < 3; ++j) a[i][j] += w * basis[i] * basis[j];
    }
  }
  double fit[3];
  if (!Solve3(a, b, fit)) return fail("the fringe cannot be fitted");
  std::array<double, 5> c{old[0], 0, fit[0], fit[1], fit[2]};

  // Newton steps on C2 and C3 until the integral and the first moment are the old ones.
  TMultipole candidate = m;
  auto residual = [&](const std::array<double, 5>& t) {
    for (int k = 0; k < 5; ++k) candidate.SetFringeCoefficient(TMultipole::kC0 + k, end, t[std::size_t(k)]);
    const std::array<double, 2> mo = FringeMoments(candidate, end);
    return std::array<double, 2>{mo[0] - target[0], mo[1] - target[1]};
  };
  auto size = [&](const std::array<double, 2>& r) { return std::fabs(r[0] / target[0]) + std::fabs(r[1] / target[1]); };
  std::array<double, 2> r = residual(c);
  for (int iteration = 0; iteration < 60 && size(r) > 1e-14; ++iteration) {
    double jac[2][2];
    for (int p = 0; p < 2; ++p) {
      const std::size_t slot = std::size_t(2 + p);
      const double step = 1e-6 * (1 + std::fabs(c[slot]));
      std::array<double, 5> up = c, down = c;
      up[slot] += step;
      down[slot] -= step;
      const std::array<double, 2> ru = residual(up), rd = residual(down);
      jac[0][p] = (ru[0] - rd[0]) / (2 * step);
      jac[1][p] = (ru[1] - rd[1]) / (2 * step);
    }
    const double det = jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0];
    if (!(std::fabs(det) > 0)) break;
    const double d2 = -(jac[1][1] * r[0] - jac[0][1] * r[1]) / det;
    const double d3 = -(-jac[1][0] * r[0] + jac[0][0] * r[1]) / det;
    // Halve a step that does not reduce the residual.
    double scale = 1;
    for (int halving = 0; halving < 30; ++halving, scale /= 2) {
      std::array<double, 5> trial = c;
      trial[2] += scale * d2;
      trial[3] += scale * d3;
      const std::array<double, 2> rt = residual(trial);
      if (size(rt) < size(r)) {
        c = trial;
        r = rt;
        break;
      }
    }
    if (scale < 1e-8) break;
  }
  if (!(size(r) <= 1e-10)) return fail("no flat quartic keeps the fringe's integral and first moment");
  for (int k = 0; k < 5; ++k) m.SetFringeCoefficient(TMultipole::kC0 + k, end, c[std::size_t(k)]);
  return true;
}

} // namespace pelmora
