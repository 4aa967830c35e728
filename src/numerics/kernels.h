#pragma once
// Vector and matrix kernels shared by the model, the screens, the ray sets and the aberration fit.
//
// Matrices are row-major: element (i, j) of an ht x len matrix lies at position i * len + j.
// The kernels take flat pointers, so that fixed arrays (an element's 3 x 3 rotation) and blocks
// from NumAllocMatrix (pass rows[0]) serve alike. Sums and dot products of the float and double
// kernels are accumulated in extended precision (long double, x87 80-bit) and rounded once.
//
// Errors are reported as a message whose text begins with a code in parentheses, through the
// prompter of base/report.h; "not enough memory" ends the program through the fatal handler.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelmora {

using extended = long double;

/// Kernel error codes; the text of each is fixed (see NumErrorText).
enum NumError : int {
  kNumErrNoMemory = 1,
  kNumErrTooManyPoints = 7,
  kNumErrInvalidParameter = 9,
  kNumErrFreeUnknown = 12,
  kNumErrDimensions = 21,
  kNumErrSingular = 22,
  kNumErrNoConvergence = 23,
};

/// The message of a kernel error, e.g. "(22) NumInverse: Matrix is singular.\n".
/// `limit` fills the "%u" of code 7.
[[nodiscard]] std::string NumErrorText(int code, const char* operation, unsigned limit = 0);

/// Reports a kernel error as an error message; code 1 then ends the program.
void NumReportError(int code, const char* operation, unsigned limit = 0);

/// Caption of kernel messages: the executable's file name (at most 31 characters, a trailing
/// quote or blank removed), or "Error" when that yields nothing.
[[nodiscard]] std::string NumErrorCaption();

// ---------------------------------------------------------------------------------------------
// Blocks. Every block starts on a 64-byte boundary and is recorded in one registry of live blocks
// (guarded by a lock). Kernels on the field-evaluation path never use these: they work on stack
// or member storage.

/// A new vector of n elements, contents not initialised (T: float, double, extended, int32_t).
template <class T> [[nodiscard]] T* NumAllocVector(std::size_t n);

/// A new ht x len matrix as a table of ht row pointers over one contiguous block (rows[0] is the
/// flat block). float and extended matrices are zero-filled, double matrices are not initialised.
template <class T> [[nodiscard]] T** NumAllocMatrix(std::size_t ht, std::size_t len);

/// Frees a vector or a matrix (its row table). A block that is not in the registry is reported
/// (code 12) and nothing is freed. nullptr is ignored.
void NumFree(const void* block);

/// Number of live blocks in the registry (for tests and leak checks).
[[nodiscard]] std::size_t NumLiveBlocks();

/// Address of element i of a vector.
template <class T> [[nodiscard]] T* NumElement(T* x, std::size_t i) {
  return x + i;
}

/// Address of element (i, j) of an ht x len matrix; nullptr (and a code-21 report) when (i, j)
/// lies outside it.
template <class T>
[[nodiscard]] T* NumElement(T** a, std::size_t ht, std::size_t len, std::size_t i, std::size_t j);

/// Owner of a vector from NumAllocVector, freed on destruction.
template <class T> class NumVector {
public:
  explicit NumVector(std::size_t n) : data_(NumAllocVector<T>(n)), size_(n) {}
  ~NumVector() { NumFree(data_); }
  NumVector(const NumVector&) = delete;
  NumVector& operator=(const NumVector&) = delete;
  T* data() { return data_; }
  [[nodiscard]] const T* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

private:
  T* data_;
  std::size_t size_;
};

/// Owner of a matrix from NumAllocMatrix, freed on destruction.
template <class T> class NumMatrix {
public:
  NumMatrix(std::size_t ht, std::size_t len)
      : rows_(NumAllocMatrix<T>(ht, len)), ht_(ht), len_(len) {}
  ~NumMatrix() { NumFree(rows_); }
  NumMatrix(const NumMatrix&) = delete;
  NumMatrix& operator=(const NumMatrix&) = delete;
  T* data() { return rows_[0]; }
  [[nodiscard]] const T* data() const { return rows_[0]; }
  T** rows() { return rows_; }
  T* operator[](std::size_t i) { return rows_[i]; }
  const T* operator[](std::size_t i) const { return rows_[i]; }
  [[nodiscard]] std::size_t ht() const { return ht_; }
  [[nodiscard]] std::size_t len() const { return len_; }

private:
  T** rows_;
  std::size_t ht_;
  std::size_t len_;
};

// ---------------------------------------------------------------------------------------------
// Vector kernels.

void NumFillZero(float* x, int n);
void NumFillZero(double* x, int n);

/// A = n x n unit matrix.
void NumIdentity(double* a, int n);

/// X[i] = start + i * step.
void NumRamp(float* x, int n, float start, float step);

/// Smallest / largest of n >= 1 elements (0 for n < 1).
[[nodiscard]] float NumMin(const float* x, int n);
[[nodiscard]] float NumMax(const float* x, int n);

/// Mean of n elements; writes the sample variance (divided by n - 1; 0 for n < 2).
float NumMeanVar(const float* x, int n, float* variance);

struct NumStatsResult {
  double min = 0;
  double max = 0;
  double mean = 0;
  double sd = 0; ///< sample standard deviation, 0 for a single value
};

/// One-pass statistics of n values (all zero for n < 1).
void NumStats(NumStatsResult* result, const double* x, int n);

/// Median of n values without reordering x (0 for n < 1).
[[nodiscard]] double NumMedian(const double* x, int n);

/// Index of the entry of an ordered table (ascending or descending) that is nearest to x:
/// mode 0 the nearer neighbour (the lower index on a tie), +1 the neighbour >= x, -1 the one <= x.
[[nodiscard]] int NumNearestIndex(const float* tab, int n, float x, int mode);

/// Integral of n samples spaced dx: trapezoid for 2, Simpson for odd n, three-eighths rule on the
/// first four samples plus Simpson on the rest for even n >= 4; 0 for n < 2.
[[nodiscard]] double NumSimpson(const double* y, int n, double dx);

/// For each of the nx abscissae x[k], y[k] is the value of the polynomial of degree npoints - 1
/// through npoints consecutive entries of a strictly monotonic table, extrapolated beyond its ends.
/// npoints above 10 (code 7) or above ntab (code 9) is reported and nothing is written.
void NumPolyInterp(double* y, const double* x, int nx, const double* xtab, const double* ytab,
                   int ntab, int npoints);

/// The table window that NumPolyInterp uses for one abscissa: returns its first index, and sets
/// *node to the index of a table entry equal to x inside the window (-1 if none). Lets a caller
/// interpolate several tables on the same abscissae with one search. Requires
/// 1 <= npoints <= min(10, ntab).
[[nodiscard]] int NumPolyInterpWindow(const double* xtab, int ntab, int npoints, double x,
                                      int* node);

/// Lagrange weights of the polynomial through xs[0..npoints-1] at x: the interpolated value of
/// ordinates ys is sum of w[i] * ys[i]. Exact (a single 1) at a node.
void NumLagrangeWeights(const double* xs, int npoints, double x, int node, double* w);

/// Y = A * X for an ht x len matrix A; Y may be X.
void NumMatVec(double* y, const double* a, const double* x, int ht, int len);

/// Y = X * A (row vector times an ht x len matrix); Y may be X.
void NumVecMat(double* y, const double* x, const double* a, int ht, int len);

/// Column j of an ht x len matrix to or from a vector of ht elements.
void NumColumnGet(extended* y, const extended* a, int ht, int len, int j);
void NumColumnSet(extended* a, int ht, int len, int j, const extended* x);

// ---------------------------------------------------------------------------------------------
// Linear algebra.

/// Inverse of an n x n matrix by LU decomposition with partial pivoting and implicit row scaling.
/// Returns 0, or 1 (with a code-22 report) when A is singular; ainv may be a.
int NumInverse(double* ainv, const double* a, int n);

/// Solves A X = B (n x n, extended precision) by LU with one step of iterative improvement; a
/// singular A gets the minimum-norm least-squares solution from a singular value decomposition.
/// Returns 0, or -1 (code 23 reported, X = 0) when the decomposition does not converge.
/// x may be b.
int NumSolve(extended* x, const extended* a, const extended* b, int n);

/// NumSolve for several right-hand sides at once, A factorised once: column j of B is
/// b + j n, of X is x + j n. Each column's solution is bit for bit NumSolve's for it (a column
/// whose solve fails is zeros). Returns 0, or -1 when any column failed.
/// With threads > 1 the elimination's rows are shared out between that many threads (the
/// result is the same).
int NumSolveMany(extended* x, const extended* a, const extended* b, int n, int columns,
                 int threads = 1);

/// Accepts the processor count for the kernels (at least 2; fewer ends the program). The kernels
/// divide work between threads only where asked (NumSolveMany's threads), with a pool of their
/// own for that call.
void NumInitThreads(int cores);

/// The count accepted by NumInitThreads (2 until it is called).
[[nodiscard]] int NumThreadCount();

} // namespace pelmora
