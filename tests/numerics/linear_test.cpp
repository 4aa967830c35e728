/*
 * Checks the dense linear kernels NumInverse, NumSolve and NumSolveMany against independent
 * measures: products with the original matrix, residuals in extended precision, and Eigen's
 * minimum-norm least-squares solution. RandomMatrix supplies reproducible, diagonally weighted
 * test matrices; RelativeResidual and EigenMinimumNorm are the reference checks. The tests also
 * cover calls where the output pointer equals an input, thread counts that must not change the
 * result, and reported failures. A test::RecordingPrompter collects the kernels' messages so their
 * text and count can be compared.
 */
#include "numerics/kernels.h"
#include "support/support.h"

#include <Eigen/Dense>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace pelmora {
namespace {

using test::Near;

// Builds a row-major n by n matrix from a seeded mt19937, so the same seed gives the same entries
// on every run and exact comparisons stay repeatable.
std::vector<double> RandomMatrix(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> a(std::size_t(n) * n);
  for (double& v : a)
    v = d(rng);
  for (int i = 0; i < n; ++i)
    a[std::size_t(i) * n + i] += 2; // keep it well conditioned
  return a;
}

TEST(Inverse, ProductWithTheInverseIsTheUnitMatrix) {
  for (int n : {1, 3, 4, 5, 9}) {
    // The seed follows the order: n = 3 uses seed 20 and n = 9 uses seed 26.
    const std::vector<double> a = RandomMatrix(n, 17u + unsigned(n));
    std::vector<double> inv(a.size());
    ASSERT_EQ(NumInverse(inv.data(), a.data(), n), 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Summing in long double keeps the check's own rounding well below the 1e-14 tolerance.
        long double s = 0;
        for (int k = 0; k < n; ++k)
          s += (long double)a[i * n + k] * inv[k * n + j];
        EXPECT_TRUE(Near(double(s), i == j ? 1 : 0, 1e-14)) << n << ": " << i << "," << j;
      }
    // In place: the inverse replaces the matrix.
    std::vector<double> same = a;
    // Output and input share storage here, and the result must match the out-of-place inverse
    // exactly.
    ASSERT_EQ(NumInverse(same.data(), same.data(), n), 0);
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_DOUBLE_EQ(same[k], inv[k]);
  }
}

TEST(Inverse, SingularMatricesAreReported) {
  test::RecordingPrompter prompter;
  const double zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  // The second row is twice the first, so elimination leaves the pivot 4 - 2*2 = 0.
  const double zeroPivot[4] = {1, 2, 2, 4};
  double out[9];
  EXPECT_EQ(NumInverse(out, zeroRow, 3), 1);
  EXPECT_EQ(NumInverse(out, zeroPivot, 2), 1);
  // Each singular call adds one message, so two calls must leave exactly two.
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[0].text, "(22) NumInverse: Matrix is singular.\n");
}

// Residual |A x - b| relative to |A| |x| + |b|, in extended precision.
long double RelativeResidual(const std::vector<extended>& a, const std::vector<extended>& x,
                             const std::vector<extended>& b) {
  const int n = int(b.size());
  long double worst = 0;
  for (int i = 0; i < n; ++i) {
    // s starts at -b[i], so after the loop it holds row i of A x - b. scale sums |b_i| and every
    // |a_ij x_j|, giving a componentwise relative residual; the largest over the rows is returned.
    long double s = -b[i], scale = std::fabs(b[i]);
    for (int j = 0; j < n; ++j) {
      s += a[std::size_t(i) * n + j] * x[j];
      scale += std::fabs(a[std::size_t(i) * n + j] * x[j]);
    }
    worst = std::max(worst, std::fabs(s) / scale);
  }
  return worst;
}

TEST(Solve, WellConditionedAndHilbertSystemsLeaveTinyResiduals) {
  // Random well-conditioned systems: the residual is at extended rounding level.
  for (int n : {2, 6, 15}) {
    const std::vector<double> ad = RandomMatrix(n, 5u * unsigned(n));
    // The double entries are converted to extended, so the solver sees exactly the matrix
    // RandomMatrix made.
    std::vector<extended> a(ad.begin(), ad.end()), b(n), x(n);
    for (int i = 0; i < n; ++i)
      b[i] = std::sin(i + 1.0L);
    ASSERT_EQ(NumSolve(x.data(), a.data(), b.data(), n), 0);
    EXPECT_LT(RelativeResidual(a, x, b), 1e-18L) << "n = " << n;
  }
  // A Hilbert matrix of order 10 (condition ~1.6e13) still decomposes; its solution is only as
  // good as the conditioning allows, so it is judged by the residual, not by the solution.
  const int n = 10;
  std::vector<extended> h(std::size_t(n) * n), b(n, 1), x(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      h[std::size_t(i) * n + j] = 1.0L / (i + j + 1);
  ASSERT_EQ(NumSolve(x.data(), h.data(), b.data(), n), 0);
  EXPECT_LT(RelativeResidual(h, x, b), 1e-17L);
}

TEST(Solve, ManyRightHandSidesGiveEachColumnsOwnSolution) {
  // Four columns through one factorisation: each bit for bit the single solve, in place too;
  // a singular matrix takes the least-squares path column by column.
  for (const bool singular : {false, true}) {
    const int n = 7;
    const std::vector<double> ad = RandomMatrix(n, 11u);
    std::vector<extended> a(ad.begin(), ad.end());
    if (singular)
      for (int j = 0; j < n; ++j)
        a[std::size_t(3) * n + j] = a[std::size_t(1) * n + j]; // two equal rows
    // The four right-hand sides lie back to back, with column c starting at offset c*n; x uses the
    // same layout.
    std::vector<extended> b(std::size_t(4) * n), x(b.size()), one(n);
    for (std::size_t k = 0; k < b.size(); ++k)
      b[k] = std::cos(0.3L * extended(k) + 1);
    ASSERT_EQ(NumSolveMany(x.data(), a.data(), b.data(), n, 4), 0);
    for (int c = 0; c < 4; ++c) {
      ASSERT_EQ(NumSolve(one.data(), a.data(), b.data() + std::size_t(c) * n, n), 0);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(x[std::size_t(c) * n + std::size_t(i)], one[std::size_t(i)]) << c << "," << i;
    }
    std::vector<extended> inPlace = b;
    ASSERT_EQ(NumSolveMany(inPlace.data(), a.data(), inPlace.data(), n, 4), 0);
    EXPECT_EQ(inPlace, x);
  }
  // A matrix big enough for the elimination to be shared out: the same solution on 3 threads.
  const int n = 300;
  const std::vector<double> ad = RandomMatrix(n, 17u);
  std::vector<extended> a(ad.begin(), ad.end()), b(std::size_t(2) * n), one(b.size()),
      three(b.size());
  for (std::size_t k = 0; k < b.size(); ++k)
    b[k] = std::sin(0.7L * extended(k));
  // The last argument is the thread count, and the 3-thread result must equal the 1-thread result
  // exactly.
  ASSERT_EQ(NumSolveMany(one.data(), a.data(), b.data(), n, 2, 1), 0);
  ASSERT_EQ(NumSolveMany(three.data(), a.data(), b.data(), n, 2, 3), 0);
  EXPECT_EQ(three, one);
  // Only the first of the two columns is checked against the residual bound.
  EXPECT_LT(RelativeResidual(a, std::vector<extended>(one.begin(), one.begin() + n),
                             std::vector<extended>(b.begin(), b.begin() + n)),
            1e-17L);
}

TEST(Solve, SolutionMayReplaceTheRightHandSide) {
  // For A = [[4,1],[2,3]] the determinant is 10, which gives x = ((3*1 - 1*2)/10, (-2*1 + 4*2)/10)
  // = (0.1, 0.6).
  std::vector<extended> a = {4, 1, 2, 3}, b = {1, 2}, x(2);
  ASSERT_EQ(NumSolve(x.data(), a.data(), b.data(), 2), 0);
  std::vector<extended> inPlace = b;
  ASSERT_EQ(NumSolve(inPlace.data(), a.data(), inPlace.data(), 2), 0);
  EXPECT_EQ(inPlace[0], x[0]);
  EXPECT_EQ(inPlace[1], x[1]);
  EXPECT_TRUE(Near(double(x[0]), 0.1, 1e-17));
  EXPECT_TRUE(Near(double(x[1]), 0.6, 1e-16));
}

// Minimum-norm least-squares solution from Eigen, in double precision.
Eigen::VectorXd EigenMinimumNorm(const std::vector<extended>& a, const std::vector<extended>& b) {
  const int n = int(b.size());
  Eigen::MatrixXd m(n, n);
  Eigen::VectorXd rhs(n);
  for (int i = 0; i < n; ++i) {
    rhs(i) = double(b[i]);
    for (int j = 0; j < n; ++j)
      m(i, j) = double(a[std::size_t(i) * n + j]);
  }
  // The complete orthogonal decomposition returns the minimum-norm least-squares solution even for
  // rank-deficient m. It works in double, which is why the comparison allows 1e-12.
  return m.completeOrthogonalDecomposition().solve(rhs);
}

TEST(Solve, SingularSystemsGetTheMinimumNormLeastSquaresSolutionSilently) {
  struct Case {
    const char* name;
    std::vector<extended> a;
    std::vector<extended> b;
  };
  const std::vector<Case> cases = {
      {"equal rows", {1, 2, 3, 1, 2, 3, 0, 1, 4}, {1, 2, 3}},
      {"zero row", {2, -1, 0, 0, 0, 0, 1, 1, 1}, {1, 5, 2}},
      {"rank one", {1, 2, 2, 4}, {3, 1}},
      {"zero matrix", {0, 0, 0, 0}, {1, 2}},
      {"equal columns 4x4", {1, 1, 2, 0, 3, 3, 1, 1, 0, 0, 5, 2, 2, 2, 1, 7}, {1, 2, 3, 4}},
  };
  test::RecordingPrompter prompter;
  for (const Case& c : cases) {
    const int n = int(c.b.size());
    std::vector<extended> x(n);
    ASSERT_EQ(NumSolve(x.data(), c.a.data(), c.b.data(), n), 0) << c.name;
    const Eigen::VectorXd expected = EigenMinimumNorm(c.a, c.b);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(Near(double(x[i]), expected(i), 1e-12)) << c.name << " x" << i;
  }
  // The least-squares path for singular systems must add no message at all.
  EXPECT_TRUE(prompter.messages.empty()) << prompter.Texts();
}

TEST(Solve, NonFiniteSingularSystemFailsWithNoConvergence) {
  test::RecordingPrompter prompter;
  const extended nan = std::numeric_limits<extended>::quiet_NaN();
  // A NaN row and a zero row give no usable solution. x is preset to 5 so the test can see it
  // zeroed on failure.
  std::vector<extended> a = {nan, nan, 0, 0}, b = {1, 2}, x = {5, 5};
  EXPECT_EQ(NumSolve(x.data(), a.data(), b.data(), 2), -1);
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "(23) NumSolve: No convergence achieved.\n");
}

} // namespace
} // namespace pelmora
