/*
 * Checks the numerical kernels: Simpson integration, Neville interpolation with its window and
 * Lagrange weights, nearest-index search, statistics, small vector and matrix products, registered
 * aligned blocks, thread setup and the error caption. Misuse is reported through the prompter with
 * a numbered message, and impossible requests end the program through the fatal path. Allocated
 * blocks are counted by NumLiveBlocks, so every NumAlloc must be paired with a NumFree.
 */
#include "numerics/kernels.h"
#include "support/support.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace pelmora {
namespace {

using test::Near;

// The cubic and its exact antiderivative give known integrals and values to compare against.
double Cubic(double x) {
  return 0.7 - 1.3 * x + 0.45 * x * x - 0.21 * x * x * x;
}
double CubicIntegral(double a, double b) {
  auto F = [](double x) {
    return 0.7 * x - 0.65 * x * x + 0.15 * x * x * x - 0.0525 * x * x * x * x;
  };
  return F(b) - F(a);
}

TEST(Simpson, SmallCountsFollowTheirRules) {
  const double y[4] = {1, 4, 2, 7};
  // Fewer than two samples give 0. Two give the trapezoid, three Simpson's 1/3 rule (0.5/3 * (1 +
  // 4*4 + 2) = 19/6), four the 3/8 rule (0.1875 * 26 = 4.875).
  EXPECT_EQ(NumSimpson(y, 0, 0.5), 0);
  EXPECT_EQ(NumSimpson(y, 1, 0.5), 0);
  EXPECT_DOUBLE_EQ(NumSimpson(y, 2, 0.5), 0.5 * (1 + 4) / 2);
  EXPECT_DOUBLE_EQ(NumSimpson(y, 3, 0.5), 0.5 / 3 * (1 + 16 + 2));
  EXPECT_DOUBLE_EQ(NumSimpson(y, 4, 0.5), 3 * 0.5 / 8 * (1 + 12 + 6 + 7));
}

TEST(Simpson, IntegratesEveryCubicExactlyForThreeOrMoreSamples) {
  // Both odd and even sample counts from 3 to 52 are covered, so the even-count handling must also
  // be exact for cubics.
  for (int n = 3; n <= 52; ++n) {
    const double a = -0.8;
    const double dx = 3.1 / (n - 1);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i)
      y[i] = Cubic(a + i * dx);
    const double exact = CubicIntegral(a, a + (n - 1) * dx);
    // Exact in arithmetic; the tolerance covers rounding of n terms.
    EXPECT_TRUE(Near(NumSimpson(y.data(), n, dx), exact, 1e-13)) << "n = " << n;
  }
}

TEST(PolyInterp, CubicThroughFourPointsIsExactInsideAndBeyondTheTable) {
  for (bool descending : {false, true}) {
    std::vector<double> xt(52), yt(52);
    for (int i = 0; i < 52; ++i) {
      // The sine term spaces the nodes unevenly. The table spans about -1 to 1.19, so -1.7 and 2.5
      // test extrapolation in both orders.
      const double x = -1.0 + 0.043 * (descending ? 51 - i : i) + 0.001 * std::sin(i);
      xt[i] = x;
      yt[i] = Cubic(x);
    }
    for (double x : {-1.7, -1.0, -0.9731, 0.0, 0.3333, 1.19, 1.2, 1.3, 2.5}) {
      double y = 0;
      NumPolyInterp(&y, &x, 1, xt.data(), yt.data(), 52, 4);
      // Exact in arithmetic; extrapolation far beyond the table magnifies rounding.
      EXPECT_TRUE(Near(y, Cubic(x), 1e-10 * (1 + std::fabs(Cubic(x)))))
          << "x = " << x << (descending ? " descending" : " ascending");
    }
  }
}

TEST(PolyInterp, ReturnsTheOrdinateAtAnAbscissaAndHandlesLowOrders) {
  const double xt[5] = {0, 1, 2, 3, 4};
  const double yt[5] = {3, -1, 4, 1, 5};
  double y = 0;
  for (int i = 0; i < 5; ++i) {
    for (int np : {1, 2, 3, 4, 5}) {
      NumPolyInterp(&y, &xt[i], 1, xt, yt, 5, np);
      // At a node the exact ordinate comes back for every npoints from 1 to 5.
      EXPECT_EQ(y, yt[i]) << "node " << i << " npoints " << np;
    }
  }
  const double x = 1.25;
  NumPolyInterp(&y, &x, 1, xt, yt, 5, 2);
  // With two points the result is the line through 1 and 2: -1 + 0.25 * (4 - (-1)) = 0.25.
  EXPECT_DOUBLE_EQ(y, -1 + 0.25 * 5);
  const double beyond = 5.0; // the line through the last two entries
  NumPolyInterp(&y, &beyond, 1, xt, yt, 5, 2);
  // Past the table the last two entries are used: 5 + (5 - 1) * 1 = 9.
  EXPECT_DOUBLE_EQ(y, 9);
  // Odd npoints: a quadratic through three points is reproduced exactly.
  const double qx[6] = {0, 0.5, 1.1, 1.6, 2.0, 2.9};
  double qy[6];
  for (int i = 0; i < 6; ++i)
    qy[i] = 2 - qx[i] + 3 * qx[i] * qx[i];
  for (double t : {0.2, 0.8, 1.35, 2.4, 3.5}) {
    NumPolyInterp(&y, &t, 1, qx, qy, 6, 3);
    EXPECT_TRUE(Near(y, 2 - t + 3 * t * t, 1e-12));
  }
}

TEST(PolyInterp, SeveralAbscissaeInOneCall) {
  const double xt[4] = {0, 1, 2, 3};
  const double yt[4] = {0, 1, 8, 27};
  const double x[3] = {0.5, 2.5, -1};
  double y[3] = {};
  // Each abscissa is interpolated on its own. -1 lies before the table and is extrapolated on x^3,
  // giving -1.
  NumPolyInterp(y, x, 3, xt, yt, 4, 4);
  EXPECT_TRUE(Near(y[0], 0.125, 1e-14));
  EXPECT_TRUE(Near(y[1], 15.625, 1e-13));
  EXPECT_TRUE(Near(y[2], -1, 1e-13));
}

TEST(PolyInterp, TooManyPointsAreReportedAndNothingIsRead) {
  test::RecordingPrompter prompter;
  std::vector<double> xt(12), yt(12);
  for (int i = 0; i < 12; ++i)
    xt[i] = yt[i] = i;
  double y = -99;
  const double x = 2.5;
  // More than 10 points is refused, and the output is left untouched.
  NumPolyInterp(&y, &x, 1, xt.data(), yt.data(), 12, 11);
  EXPECT_EQ(y, -99);
  // Asking for more points than the table holds (4 of 3) is refused as an invalid parameter,
  // reported as an error.
  NumPolyInterp(&y, &x, 1, xt.data(), yt.data(), 3, 4);
  EXPECT_EQ(y, -99);
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[0].text,
            "(7) NumPolyInterp: Not possible with more than 10 elements.\n");
  EXPECT_EQ(prompter.messages[1].text, "(9) NumPolyInterp: Invalid Parameter(s).\n");
  EXPECT_EQ(prompter.messages[1].kind, MessageKind::Error);
}

TEST(PolyInterp, LagrangeWeightsOnTheSharedWindowMatchNeville) {
  std::vector<double> xt(52), yt(52);
  for (int i = 0; i < 52; ++i) {
    xt[i] = 0.1 * (i - 1);
    yt[i] = 1 / (1 + std::exp(-5 + 3 * xt[i]));
  }
  for (double x = -0.3; x < 5.4; x += 0.0137) {
    double neville = 0;
    NumPolyInterp(&neville, &x, 1, xt.data(), yt.data(), 52, 4);
    int node;
    // The window start is the first of the npoints table entries used for x. node is non-negative
    // when x falls on a table entry and is passed relative to the window, or -1 otherwise.
    const int start = NumPolyInterpWindow(xt.data(), 52, 4, x, &node);
    double w[4];
    NumLagrangeWeights(xt.data() + start, 4, x, node >= 0 ? node - start : -1, w);
    // The weights applied to the window's ordinates must give the same value as Neville, within
    // 1e-14.
    const double lagrange =
        w[0] * yt[start] + w[1] * yt[start + 1] + w[2] * yt[start + 2] + w[3] * yt[start + 3];
    EXPECT_TRUE(Near(lagrange, neville, 1e-14)) << "x = " << x;
  }
}

TEST(NearestIndex, TiesOutsidePointsAndModes) {
  const float asc[5] = {0, 1, 2, 3, 4};
  const float desc[5] = {4, 3, 2, 1, 0};
  struct Case {
    const float* tab;
    float x;
    int mode;
    int expected;
  } cases[] = {
      {asc, 1.5f, 0, 1},   {asc, 1.6f, 0, 2},  {asc, -3.0f, 0, 0},  {asc, 9.0f, 0, 4},
      {asc, 0.0f, 0, 0},   {asc, 4.0f, 0, 4},  {asc, 1.2f, 1, 2},   {asc, 1.8f, -1, 1},
      {desc, 2.5f, 0, 1},  {desc, 9.0f, 0, 0}, {desc, -1.0f, 0, 4}, {desc, 2.2f, 1, 1},
      {desc, 2.2f, -1, 2}, {asc, 2.0f, 1, 2},  {asc, 2.0f, -1, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NumNearestIndex(c.tab, 5, c.x, c.mode), c.expected)
        << "x = " << c.x << " mode " << c.mode << (c.tab == desc ? " descending" : "");
}

TEST(Statistics, KnownSets) {
  const double one = 3.25;
  NumStatsResult r;
  NumStats(&r, &one, 1);
  EXPECT_EQ(r.min, 3.25);
  EXPECT_EQ(r.max, 3.25);
  EXPECT_EQ(r.mean, 3.25);
  // A single value has a standard deviation of 0 rather than a division by zero.
  EXPECT_EQ(r.sd, 0);

  const double set[8] = {2, 4, 4, 4, 5, 5, 7, 9};
  NumStats(&r, set, 8);
  EXPECT_EQ(r.min, 2);
  EXPECT_EQ(r.max, 9);
  EXPECT_DOUBLE_EQ(r.mean, 5);
  // Squared deviations from 5 sum to 32 over 8 values, and dividing by n - 1 gives 32/7.
  EXPECT_DOUBLE_EQ(r.sd, std::sqrt(32.0 / 7)); // sample standard deviation

  const float fset[8] = {2, 4, 4, 4, 5, 5, 7, 9};
  float variance = 0;
  // NumMeanVar returns the mean and writes the n - 1 variance through its pointer.
  EXPECT_FLOAT_EQ(NumMeanVar(fset, 8, &variance), 5);
  EXPECT_FLOAT_EQ(variance, 32.0f / 7);
  EXPECT_EQ(NumMin(fset, 8), 2);
  EXPECT_EQ(NumMax(fset, 8), 9);
}

TEST(Statistics, MedianLeavesItsInputInOrder) {
  double even[4] = {3, 1, 2, 4};
  // An even count averages the two middle values of the sorted data (2 and 3), and the caller's
  // array keeps its order.
  EXPECT_EQ(NumMedian(even, 4), 2.5);
  EXPECT_EQ(even[0], 3);
  EXPECT_EQ(even[1], 1);
  EXPECT_EQ(even[2], 2);
  EXPECT_EQ(even[3], 4);
  const double odd[5] = {9, -1, 7, 3, 5};
  EXPECT_EQ(NumMedian(odd, 5), 5);
  // A count of 1 uses only the first element, 9.
  EXPECT_EQ(NumMedian(odd, 1), 9);
}

TEST(VectorKernels, RampFillAndIdentity) {
  float x[5];
  NumRamp(x, 5, 1.5f, 0.25f);
  for (int i = 0; i < 5; ++i)
    EXPECT_FLOAT_EQ(x[i], 1.5f + 0.25f * i);
  NumFillZero(x, 5);
  for (float v : x)
    EXPECT_EQ(v, 0);
  double a[9];
  NumIdentity(a, 3);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(a[i], (i % 4 == 0) ? 1 : 0);
}

TEST(VectorKernels, MatrixVectorProductsAllowTheResultInPlaceOfTheInput) {
  const double a[6] = {1, 2, 3, 4, 5, 6}; // 2 x 3
  const double x3[3] = {1, -1, 2};
  double y2[2];
  // a is row-major with 2 rows and 3 columns: NumMatVec forms a x and NumVecMat forms row times a.
  NumMatVec(y2, a, x3, 2, 3);
  EXPECT_EQ(y2[0], 1 - 2 + 6);
  EXPECT_EQ(y2[1], 4 - 5 + 12);
  double row[2] = {2, -1};
  double out[3];
  NumVecMat(out, row, a, 2, 3);
  EXPECT_EQ(out[0], 2 - 4);
  EXPECT_EQ(out[1], 4 - 5);
  EXPECT_EQ(out[2], 6 - 6);
  const double r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  double v[3] = {1, 2, 3};
  // Output and input may be the same array. The quarter turn maps (1, 2, 3) to (-2, 1, 3), and the
  // row-vector product applies the transpose, which turns it back.
  NumMatVec(v, r, v, 3, 3);
  EXPECT_EQ(v[0], -2);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 3);
  NumVecMat(v, v, r, 3, 3);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
}

TEST(VectorKernels, ColumnsOfExtendedMatrices) {
  NumMatrix<extended> m(3, 2); // zero-filled
  const extended col[3] = {1.5L, -2, 7};
  // Writes column 1 of a 3 by 2 row-major matrix and leaves column 0 at zero.
  NumColumnSet(m.data(), 3, 2, 1, col);
  extended back[3];
  NumColumnGet(back, m.data(), 3, 2, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i], col[i]);
    EXPECT_EQ(m[i][0], 0);
    EXPECT_EQ(m[i][1], col[i]);
  }
}

TEST(Blocks, AlignedRegisteredAndFreed) {
  const std::size_t before = NumLiveBlocks();
  double* v = NumAllocVector<double>(7);
  float** f = NumAllocMatrix<float>(3, 5);
  extended** e = NumAllocMatrix<extended>(2, 3);
  // Vectors and matrix data start on 64-byte boundaries, and each allocation adds one live block.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f[0]) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e[0]) % 64, 0u);
  EXPECT_EQ(NumLiveBlocks(), before + 3);
  for (int i = 0; i < 3; ++i) {
    // A matrix is one zero-filled block with row pointers into it, so NumFree takes the
    // row-pointer array.
    EXPECT_EQ(f[i], f[0] + 5 * i); // rows follow each other directly
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(f[i][j], 0.0f);
  }
  // NumElement returns the address of an in-range element; both the matrix and vector forms are
  // checked.
  EXPECT_EQ(NumElement(f, 3, 5, 2, 4), &f[2][4]);
  EXPECT_EQ(NumElement(v, 3), v + 3);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(e[0][i], 0.0L);
  NumFree(v);
  NumFree(f);
  NumFree(e);
  EXPECT_EQ(NumLiveBlocks(), before);
}

TEST(Blocks, FreeingAnUnknownBlockIsReportedAndFreesNothing) {
  test::RecordingPrompter prompter;
  double local[4];
  const std::size_t before = NumLiveBlocks();
  // A pointer that was never allocated here is reported and nothing is freed.
  NumFree(local);
  EXPECT_EQ(NumLiveBlocks(), before);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "(12) NumFree: Cannot free non-existent vector.\n");
  EXPECT_EQ(NumElement(static_cast<double**>(nullptr), 2, 2, 0, 0), nullptr);
  float** m = NumAllocMatrix<float>(2, 2);
  // Row 2 of a 2-row matrix is outside, so the address is null and a message is written.
  EXPECT_EQ(NumElement(m, 2, 2, 2, 0), nullptr); // outside: reported, no address
  NumFree(m);
  EXPECT_EQ(prompter.messages.back().text, "(21) NumElement: Invalid dimension(s).\n");
}

TEST(Blocks, ImpossibleSizesEndTheProgramWithNotEnoughMemory) {
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  // The fatal path raises FatalCalled through the trap, and the first message names the vector
  // allocation.
  EXPECT_THROW((void)NumAllocVector<double>(std::numeric_limits<std::size_t>::max() / 4),
               test::FatalCalled);
  EXPECT_THROW((void)NumAllocMatrix<extended>(std::size_t(1) << 40, std::size_t(1) << 40),
               test::FatalCalled);
  ASSERT_FALSE(prompter.messages.empty());
  EXPECT_EQ(prompter.messages[0].text, "(1) NumAllocVector: Not enough memory.\n");
}

TEST(Threads, CoreCountBelowTwoEndsTheProgram) {
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  NumInitThreads(8);
  EXPECT_EQ(NumThreadCount(), 8);
  // One core is refused fatally; the count of 2 afterwards leaves a valid setting for later tests.
  EXPECT_THROW(NumInitThreads(1), test::FatalCalled);
  EXPECT_NE(prompter.Texts().find("At least 2 processor cores"), std::string::npos);
  NumInitThreads(2);
}

TEST(ErrorText, CaptionIsTheExecutableName) {
  const std::string caption = NumErrorCaption();
  EXPECT_FALSE(caption.empty());
  EXPECT_LE(caption.size(), 31u);
  // The caption is the executable's base name, with no directory part, and at most 31 characters.
  EXPECT_EQ(caption.find('/'), std::string::npos);
}

} // namespace
} // namespace pelmora
