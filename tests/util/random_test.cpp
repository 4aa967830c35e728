#include "util/random.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(Random, UniformStaysInItsHalfOpenRange) {
  SeedUniform(12345);
  double lo = 1, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    const double r = UniformR();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    lo = std::fmin(lo, r);
    hi = std::fmax(hi, r);
    const double u = U(-2, 3);
    ASSERT_GE(u, -2.0);
    ASSERT_LT(u, 3.0);
  }
  EXPECT_LT(lo, 1e-3);
  EXPECT_GT(hi, 1 - 1e-3);
}

TEST(Random, SeedingRepeatsTheSequence) {
  SeedUniform(7);
  const double a = UniformR(), b = G(1, 0);
  SeedUniform(7);
  EXPECT_EQ(UniformR(), a);
  EXPECT_EQ(G(1, 0), b);
}

TEST(Random, NormalDeviateHasTheWidthItsFwhmImplies) {
  SeedUniform(2024);
  const int n = 400000;
  const double fwhm = 2.3548, mean = 5;
  double s = 0, q = 0;
  int withinHalfWidth = 0;
  for (int i = 0; i < n; ++i) {
    const double g = G(fwhm, mean);
    s += g;
    q += (g - mean) * (g - mean);
    if (std::fabs(g - mean) <= fwhm / 2) ++withinHalfWidth;
  }
  const double sd = std::sqrt(q / n);
  // Standard deviation fwhm / 2.3548 = 1; statistical error of the mean 1/sqrt(n) = 0.0016 and
  // of the sd 1/sqrt(2n) = 0.0011: five of each.
  EXPECT_NEAR(s / n, mean, 0.008);
  EXPECT_NEAR(sd, 1.0, 0.006);
  // Within half the full width at half maximum lies 76.1 % of a normal distribution.
  EXPECT_NEAR(double(withinHalfWidth) / n, 0.7610, 0.004);
}

} // namespace
} // namespace pelmora
