#pragma once
// The normalised Enge fringe function, evaluated directly (not from a table), with derivatives by
// high-order central differences: the independent truth for the fringe tables.

#include <cmath>

namespace pelmora::test {

struct Enge {
  double c[5] = {}; // C0..C4

  [[nodiscard]] double P(double s) const {
    return c[0] + s * (c[1] + s * (c[2] + s * (c[3] + s * c[4])));
  }
  /// f(s) = (1 + e^C0) / (1 + e^P(s)).
  [[nodiscard]] double F(double s) const { return (1 + std::exp(c[0])) / (1 + std::exp(P(s))); }

  /// k-th derivative (k = 0..4) with respect to s by central differences of step h (error
  /// O(h^4) for k <= 2, O(h^2) for k = 3, 4).
  [[nodiscard]] double D(int k, double s, double h = 1e-3) const {
    switch (k) {
    case 0:
      return F(s);
    case 1:
      return (-F(s + 2 * h) + 8 * F(s + h) - 8 * F(s - h) + F(s - 2 * h)) / (12 * h);
    case 2:
      return (-F(s + 2 * h) + 16 * F(s + h) - 30 * F(s) + 16 * F(s - h) - F(s - 2 * h)) /
             (12 * h * h);
    case 3:
      return (F(s + 2 * h) - 2 * F(s + h) + 2 * F(s - h) - F(s - 2 * h)) / (2 * h * h * h);
    default:
      return (F(s + 2 * h) - 4 * F(s + h) + 6 * F(s) - 4 * F(s - h) + F(s - 2 * h)) /
             (h * h * h * h);
    }
  }

  /// Largest |k-th derivative| over [a, b], sampled on n points.
  [[nodiscard]] double MaxAbs(int k, double a, double b, int n = 2000) const {
    double m = 0;
    for (int i = 0; i <= n; ++i)
      m = std::fmax(m, std::fabs(D(k, a + (b - a) * i / n, 1e-2)));
    return m;
  }
};

} // namespace pelmora::test
