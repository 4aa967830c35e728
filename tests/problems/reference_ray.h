#pragma once
// An independent integration of the same equations of motion as the tracer: classical fourth-
// order Runge-Kutta at a small fixed step through the field region of the system, exact straight
// lines outside it. The state is physical (vx, vy, vz, X, Y) in SI, no scaling, no error control.

#include <array>
#include <cmath>

#include "model/nucmass.h"
#include "model/system.h"

namespace pelmora::test {

struct ReferenceRay {
  double x_um, y_um, th_mr, ph_mr;
};

inline ReferenceRay TraceReference(TSystem& s, double x_um, double y_um, double th_mr, double ph_mr,
                                   double zEnd, double step) {
  using State = std::array<double, 5>;
  const double mass = s.Mass();
  const double qm = s.SourceValue(2) * kElementaryCharge / mass;
  const double v = s.Speed(s.SourceValue(9));
  const double st = std::sin(th_mr * 1e-3), sp = std::sin(ph_mr * 1e-3);
  const double vz = v / std::sqrt(1 + st * st + sp * sp);
  State u{st * vz, sp * vz, vz, x_um * 1e-6, y_um * 1e-6};
  auto f = [&](double z, const State& w) {
    const Vector3 p{w[3], w[4], z};
    const Vector3 b = s.SystemField(0, p);
    const Vector3 e = s.SystemField(1, p);
    const double n = 1 - (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / (299792458.0 * 299792458.0);
    const double k = std::sqrt(n) * qm / w[2];
    return State{k * (e.x + b.y * w[2] - b.z * w[1]), k * (e.y + b.z * w[0] - b.x * w[2]),
                 k * (e.z + b.x * w[1] - b.y * w[0]), w[0] / w[2], w[1] / w[2]};
  };
  auto drift = [&](double from, double to) {
    u[3] += u[0] / u[2] * (to - from);
    u[4] += u[1] / u[2] * (to - from);
  };
  const double z0 = s.FieldRegionStart(), z1 = std::min(s.FieldRegionEnd(), zEnd);
  drift(0, z0);
  const long steps = std::lround(std::ceil((z1 - z0) / step));
  const double h = (z1 - z0) / double(steps);
  for (long i = 0; i < steps; ++i) {
    const double z = z0 + double(i) * h;
    const State k1 = f(z, u);
    State t;
    for (int j = 0; j < 5; ++j) t[j] = u[j] + 0.5 * h * k1[j];
    const State k2 = f(z + 0.5 * h, t);
    for (int j = 0; j < 5; ++j) t[j] = u[j] + 0.5 * h * k2[j];
    const State k3 = f(z + 0.5 * h, t);
    for (int j = 0; j < 5; ++j) t[j] = u[j] + h * k3[j];
    const State k4 = f(z + h, t);
    for (int j = 0; j < 5; ++j) u[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  drift(z1, zEnd);
  return {u[3] * 1e6, u[4] * 1e6, 1000 * u[0] / u[2], 1000 * u[1] / u[2]};
}

} // namespace pelmora::test
