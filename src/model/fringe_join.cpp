#include "model/fringe_join.h"

#include "model/multipole.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmora {
namespace {

// C0 of a smoothed fringe: large enough that its factor is exp(-C3 s^3) to rounding.
constexpr double kSmoothC0 = 30;

} // namespace

std::array<double, 2> EndMoments(const TMultipole& m, int end) {
  const double radius = m.radius * 0.001;
  const double z0 = m.Coefficient(TMultipole::kZ0, end);
  const std::array<double, 2> f = FringeMoments(m, end);
  // The body from the centre to the edge (f = 1), then the fringe beyond it: s R from the edge.
  return {z0 + f[0] * radius, z0 * z0 / 2 + z0 * f[0] * radius + f[1] * radius * radius};
}

double FringeJoinSlope(const TMultipole& m, int end) {
  const double c0 = m.Coefficient(TMultipole::kC0, end), c1 = m.Coefficient(TMultipole::kC1, end);
  if (c1 == 0) return 0;
  // -C1 e^C0 / (1 + e^C0), written so that a large C0 does not overflow.
  return -c1 / (1 + std::exp(-c0));
}

bool FringeJoinIsSmooth(const TMultipole& m, int end) {
  return m.Coefficient(TMultipole::kC1, end) == 0 && m.Coefficient(TMultipole::kC2, end) == 0;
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
    for (const auto& [s, w] :
         {std::pair{mid - node * ds, outer}, {mid, centre}, {mid + node * ds, outer}}) {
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
  const double z0 = m.Coefficient(TMultipole::kZ0, end), zl = m.Coefficient(TMultipole::kZL, end);
  if (!(radius > 0) || !(zl > 0) || !std::isfinite(zl / radius))
    return fail("the end has no fringe");
  if (FringeJoinIsSmooth(m, end)) return fail("the join is smooth already");
  const std::array<double, 2> old = EndMoments(m, end);
  if (!(old[0] > 0)) return fail("the fringe holds no field");

  // The smooth factor exp(-C3 s^3) (C0 large, C1 = C2 = C4 = 0): f', f'' are 0 at its edge as in
  // the body, so the potential joins continuously. Such a factor falls more steeply than one with
  // a linear term, so the same field integral and first moment need a longer fringe that starts
  // further in: the edge moves inwards, the fringe region's outer end stays.
  TMultipole candidate = m;
  auto set = [&](double edge, double c3) {
    const double c[7] = {edge, z0 + zl - edge, kSmoothC0, 0, 0, c3, 0};
    for (int k = 0; k < 7; ++k)
      candidate.SetFringeCoefficient(k, end, c[k]);
  };
  // For an edge, the C3 that gives the end its old field integral (it falls as C3 grows); the
  // first moment's excess then, or NaN when no C3 gives the integral (a fringe shorter than the
  // table can draw).
  auto fit = [&](double edge) {
    double lo = std::log(1e-8), hi = std::log(1e30);
    for (int k = 0; k < 200 && hi - lo > 1e-15 * (1 + std::fabs(hi)); ++k) {
      const double mid = (lo + hi) / 2;
      set(edge, std::exp(mid));
      (EndMoments(candidate, end)[0] > old[0] ? lo : hi) = mid;
    }
    set(edge, std::exp((lo + hi) / 2));
    const std::array<double, 2> now = EndMoments(candidate, end);
    return std::fabs(now[0] - old[0]) <= 1e-10 * old[0] ? now[1] - old[1] : std::nan("");
  };
  // Then the edge whose end has the old first moment: an edge further in, with a longer fringe
  // of the same integral, spreads the field outwards. The edge may move anywhere between the
  // centre and the end of the old field integral, but a fringe far shorter than the old one
  // cannot be drawn by the table: the crossing nearest the old edge is taken.
  const double last = std::min(z0 + 0.99 * zl, old[0]);
  const int grid = 64;
  double inner = 0, outer = 0, best = -1;
  double previous = fit(0);
  for (int k = 1; k <= grid; ++k) {
    const double edge = last * k / grid;
    const double now = fit(edge);
    const double a = last * (k - 1) / grid;
    if (previous * now <= 0 &&
        (best < 0 || std::fabs((a + edge) / 2 - z0) < std::fabs(best - z0))) {
      inner = a;
      outer = edge;
      best = (a + edge) / 2;
    }
    previous = now;
  }
  if (best < 0)
    return fail(
        "no smooth fringe keeps the field integral and the first moment within the field region");
  const bool rising = fit(outer) > fit(inner);
  for (int k = 0; k < 200 && outer - inner > 1e-15 * (z0 + zl); ++k) {
    const double mid = (inner + outer) / 2;
    ((fit(mid) > 0) == rising ? outer : inner) = mid;
  }
  (void)fit((inner + outer) / 2);
  const std::array<double, 2> got = EndMoments(candidate, end);
  if (!(std::fabs(got[0] - old[0]) <= 1e-10 * old[0] &&
        std::fabs(got[1] - old[1]) <= 1e-9 * std::fabs(old[1])))
    return fail("no smooth fringe keeps the field integral and the first moment");
  for (int k = 0; k < 7; ++k)
    m.SetFringeCoefficient(k, end, candidate.Coefficient(k, end));
  return true;
}

} // namespace pelmora
