#pragma once
// An independent integration of the same equations of motion as the tracer: classical fourth-
// order Runge-Kutta at a small fixed step through the field region of the system, exact straight
// lines outside it. The state is physical (vx, vy, vz, X, Y) in SI, no scaling, no error control.

#include "model/element.h"
#include "model/multipole.h"
#include "model/nucmass.h"
#include "model/system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace pelmora::test {

struct ReferenceRay {
  double x_um, y_um, th_mr, ph_mr;
};

/// The joins of the fringe tables' pieces in laboratory z, from the lenses' fringe coefficients
/// (the tables have 50 nodes across ZL beyond the edge Z0, at both ends), for lenses on the axis.
inline std::vector<double> TableNodes(TSystem& s) {
  std::vector<double> nodes;
  for (int i = 0; i < s.Count(); ++i) {
    TElement& e = *s.ElementAt(i);
    if (e.Kind() != kKindMultipole) continue;
    for (int c = 0; c < e.MultipoleCount(); ++c) {
      const TMultipole& m = *e.Multipole(c);
      for (int end = 0; end < 2; ++end) {
        const double z0 = m.Coefficient(TMultipole::kZ0, end),
                     zl = m.Coefficient(TMultipole::kZL, end);
        for (int j = 0; j <= 50; ++j)
          nodes.push_back(e.cen + (end == 0 ? -1 : 1) * (z0 + j * zl / 50));
      }
    }
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

/// Classical Runge-Kutta from the start of the field region to zEnd (straight lines before and
/// after it): steps of at most `step`, and when `nodes` are given, `substeps` equal steps between
/// each two of them, so that no step straddles a join of the fringe tables.
inline ReferenceRay TraceReferenceOver(TSystem& s, double x_um, double y_um, double th_mr,
                                       double ph_mr, double zEnd, double step,
                                       const std::vector<double>& nodes = {}, int substeps = 0,
                                       double dpp = 0) {
  using State = std::array<double, 5>;
  const double mass = s.Mass();
  const double qm = s.SourceValue(2) * kElementaryCharge / mass;
  const double v = s.Speed(s.SourceValue(9) * (1 + 0.02 * dpp));
  const double st = std::sin(th_mr * 1e-3), sp = std::sin(ph_mr * 1e-3);
  const double vz = v / std::sqrt(1 + st * st + sp * sp);
  State u{st * vz, sp * vz, vz, x_um * 1e-6, y_um * 1e-6};
  auto f = [&](double z, const State& w) {
    const Vector3 p{w[3], w[4], z};
    const Vector3 b = s.SystemField(0, p);
    const Vector3 e = s.SystemField(1, p);
    const double n = 1 - (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / (299792458.0 * 299792458.0);
    const double k = std::sqrt(n) * qm / w[2];
    // q (E + v x B)
    return State{k * (e.x + w[1] * b.z - w[2] * b.y), k * (e.y + w[2] * b.x - w[0] * b.z),
                 k * (e.z + w[0] * b.y - w[1] * b.x), w[0] / w[2], w[1] / w[2]};
  };
  auto drift = [&](double from, double to) {
    u[3] += u[0] / u[2] * (to - from);
    u[4] += u[1] / u[2] * (to - from);
  };
  // The field jumps at a lens's body edges (the fringe factor's slope does not vanish there): a
  // piece's stages are taken within the piece, a picometre from its ends, so that each sees the
  // field of its own side.
  auto integrate = [&](double from, double to, long steps) {
    const double h = (to - from) / double(steps);
    const double inset = nodes.empty() ? 0.0 : 1e-12 * std::max(1.0, std::fabs(to));
    auto within = [&](double z) { return std::clamp(z, from + inset, to - inset); };
    for (long i = 0; i < steps; ++i) {
      const double z = from + double(i) * h;
      const State k1 = f(within(z), u);
      State t;
      for (int j = 0; j < 5; ++j)
        t[j] = u[j] + 0.5 * h * k1[j];
      const State k2 = f(z + 0.5 * h, t);
      for (int j = 0; j < 5; ++j)
        t[j] = u[j] + 0.5 * h * k2[j];
      const State k3 = f(z + 0.5 * h, t);
      for (int j = 0; j < 5; ++j)
        t[j] = u[j] + h * k3[j];
      const State k4 = f(within(z + h), t);
      for (int j = 0; j < 5; ++j)
        u[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
  };
  const double z0 = s.FieldRegionStart(), z1 = std::min(s.FieldRegionEnd(), zEnd);
  drift(0, z0);
  std::vector<double> bounds{z0};
  for (double node : nodes)
    if (node > z0 && node < z1) bounds.push_back(node);
  bounds.push_back(z1);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const double length = bounds[i + 1] - bounds[i];
    const long steps = std::max<long>(substeps, std::lround(std::ceil(length / step)));
    if (length > 0) integrate(bounds[i], bounds[i + 1], std::max<long>(steps, 1));
  }
  drift(z1, zEnd);
  return {u[3] * 1e6, u[4] * 1e6, 1000 * u[0] / u[2], 1000 * u[1] / u[2]};
}

inline ReferenceRay TraceReference(TSystem& s, double x_um, double y_um, double th_mr, double ph_mr,
                                   double zEnd, double step) {
  return TraceReferenceOver(s, x_um, y_um, th_mr, ph_mr, zEnd, step);
}

} // namespace pelmora::test
