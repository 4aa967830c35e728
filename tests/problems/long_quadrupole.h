#pragma once
// A long quadrupole with a very short fringe field against the hard-edge thick lens: 0.4 m of
// design length centred at 1 m, the fringe within ZL = 0.5 mm, a screen at 1.6 m. The hard-edge
// model with the effective length holds to second order in the fringe length, so the tracer's
// first-order map agrees with the closed form to about 10 (k ZL)^2 relative.

#include "model/builders.h"
#include "model/multipole.h"
#include "model/system.h"

#include <array>
#include <cmath>

namespace pelmora::test {

struct ThickLens {
  /// [[M11, M12 (m)], [M21 (1/m), M22]] of the x (focusing) and y planes, from 0 to 1.6 m.
  std::array<double, 4> x, y;
  double tolerance; ///< relative
};

/// Adds the lens (element 2) and the screen to a system that holds a source; returns the closed
/// form of the whole line from the object to the screen.
inline ThickLens AddLongQuadrupole(TSystem& system) {
  const double zl = 0.0005;
  auto q = MakeMultipole(1.0, 2, 0, 5, 0.1, 0.2, zl, 0.0, 100.0, 0.0);
  q->data.DesignLength = 0.4;
  TMultipole& m = *q->Multipole(0);
  double effl = 0;
  m.SetCoefficient(10);
  // Near the axis: so short a fringe makes the second-order term f'' r^2 / 12 large further out.
  (void)m.FieldIntegral(1, 1e-6, 0, &effl);
  (void)system.AddElement(q);
  auto screen = MakeScreen(1.6);
  (void)system.AddElement(screen);
  system.RefreshExcitations();
  const double brho = system.Rigidity(0);
  const double g = 2 * system.ElementByNumber(2)->coef;
  const double k = std::sqrt(g / brho);
  const double d1 = 1.0 - effl / 2, d2 = 1.6 - (1.0 + effl / 2);
  auto product = [&](double c, double s12, double s21) {
    // D(d2) x Q x D(d1), Q = [[c, s12], [s21, c]].
    const double a11 = c + d2 * s21, a12 = s12 + d2 * c;
    return std::array<double, 4>{a11, a11 * d1 + a12, s21, s21 * d1 + c};
  };
  return {product(std::cos(k * effl), std::sin(k * effl) / k, -k * std::sin(k * effl)),
          product(std::cosh(k * effl), std::sinh(k * effl) / k, k * std::sinh(k * effl)),
          10 * (k * zl) * (k * zl) + 1e-6};
}

} // namespace pelmora::test
