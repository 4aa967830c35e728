// LU decomposition, inverse, and the linear solve with its singular-value fallback.

#include "numerics/kernels.h"
#include "util/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace pelmora {
namespace {

// In-place LU decomposition (Doolittle, unit lower triangle) with partial pivoting chosen on
// implicitly scaled rows: each row counts as if divided by its largest magnitude. A row that is
// entirely zero, or a pivot that is exactly zero, makes the matrix singular. Returns false then.
// The pivot choice is independent per call: no state is kept between decompositions.
template <class T> bool Decompose(T* a, int n, int* perm, T* scale, WorkerPool* pool = nullptr) {
  for (int i = 0; i < n; ++i) {
    T big = 0;
    for (int j = 0; j < n; ++j)
      big = std::max(big, T(std::fabs(a[i * n + j])));
    if (!(big > 0)) return false;
    scale[i] = T(1) / big;
  }
  for (int k = 0; k < n; ++k) {
    int imax = k;
    T big = 0;
    for (int i = k; i < n; ++i) {
      const T t = scale[i] * std::fabs(a[i * n + k]);
      if (t > big) {
        big = t;
        imax = i;
      }
    }
    if (imax != k) {
      for (int j = 0; j < n; ++j)
        std::swap(a[imax * n + j], a[k * n + j]);
      scale[imax] = scale[k];
    }
    perm[k] = imax;
    const T pivot = a[k * n + k];
    if (pivot == T(0)) return false;
    // The rows below the pivot, each on its own: the same operations in the same order whether
    // one thread does them or several share them out.
    auto rows = [&](int from, int step) {
      for (int i = from; i < n; i += step) {
        const T factor = a[i * n + k] / pivot;
        a[i * n + k] = factor;
        if (factor == T(0)) continue;
        for (int j = k + 1; j < n; ++j)
          a[i * n + j] -= factor * a[k * n + j];
      }
    };
    if (pool && pool->size() > 1 && n - k > 64)
      pool->Run([&](int w) { rows(k + 1 + w, pool->size()); });
    else
      rows(k + 1, 1);
  }
  return true;
}

// Solves LU x = P b in place in b, sums in extended precision.
template <class T> void Substitute(const T* lu, int n, const int* perm, T* b) {
  for (int k = 0; k < n; ++k)
    if (perm[k] != k) std::swap(b[k], b[perm[k]]);
  for (int i = 1; i < n; ++i) {
    extended s = b[i];
    for (int j = 0; j < i; ++j)
      s -= extended(lu[i * n + j]) * b[j];
    b[i] = T(s);
  }
  for (int i = n - 1; i >= 0; --i) {
    extended s = b[i];
    for (int j = i + 1; j < n; ++j)
      s -= extended(lu[i * n + j]) * b[j];
    b[i] = T(s / lu[i * n + i]);
  }
}

// Minimum-norm least-squares solution from a singular value decomposition A = U diag(w) V^T
// computed by one-sided Jacobi rotations (Hestenes): the columns of a working copy of A are made
// mutually orthogonal; their norms are the singular values. Singular values below 2^-59 of the
// largest are treated as zero. Returns false when the rotations do not settle within the sweep
// budget or A holds a value that is not finite.
bool SvdSolve(extended* x, const extended* a, const extended* b, int n) {
  constexpr int kMaxSweeps = 119;
  const extended eps = std::ldexp(1.0L, -64);
  for (int k = 0; k < n * n; ++k)
    if (!std::isfinite(a[k])) return false;
  std::vector<extended> u(a, a + std::size_t(n) * n);
  // Columns whose norm is at rounding level of the whole matrix are noise: rotating them against
  // others never settles, and their singular values fall below the cut anyway.
  extended frobenius = 0;
  for (const extended v : u)
    frobenius += v * v;
  const extended negligible = frobenius * std::ldexp(1.0L, -128) * n;
  std::vector<extended> v(std::size_t(n) * n, 0.0L);
  for (int i = 0; i < n; ++i)
    v[std::size_t(i) * n + i] = 1;
  bool settled = false;
  for (int sweep = 0; sweep < kMaxSweeps && !settled; ++sweep) {
    settled = true;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        extended alpha = 0, beta = 0, gamma = 0;
        for (int i = 0; i < n; ++i) {
          const extended up = u[std::size_t(i) * n + p];
          const extended uq = u[std::size_t(i) * n + q];
          alpha += up * up;
          beta += uq * uq;
          gamma += up * uq;
        }
        if (gamma == 0 || alpha <= negligible || beta <= negligible ||
            std::fabs(gamma) <= eps * std::sqrt(alpha * beta))
          continue;
        settled = false;
        const extended zeta = (beta - alpha) / (2 * gamma);
        const extended t =
            (zeta >= 0 ? 1.0L : -1.0L) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
        const extended c = 1 / std::sqrt(1 + t * t);
        const extended s = c * t;
        for (int i = 0; i < n; ++i) {
          extended& up = u[std::size_t(i) * n + p];
          extended& uq = u[std::size_t(i) * n + q];
          const extended tp = up;
          up = c * tp - s * uq;
          uq = s * tp + c * uq;
          extended& vp = v[std::size_t(i) * n + p];
          extended& vq = v[std::size_t(i) * n + q];
          const extended sp = vp;
          vp = c * sp - s * vq;
          vq = s * sp + c * vq;
        }
      }
    }
  }
  if (!settled) return false;
  std::vector<extended> w(n);
  extended wmax = 0;
  for (int j = 0; j < n; ++j) {
    extended s = 0;
    for (int i = 0; i < n; ++i)
      s += u[std::size_t(i) * n + j] * u[std::size_t(i) * n + j];
    w[j] = std::sqrt(s);
    wmax = std::max(wmax, w[j]);
  }
  const extended threshold = wmax * std::ldexp(1.0L, -59);
  std::vector<extended> result(n, 0.0L);
  for (int j = 0; j < n; ++j) {
    if (!(w[j] > 0) || w[j] < threshold) continue;
    // U column j is u_j * w_j, so (u_j . b) / w_j = (U_j . b) / w_j^2.
    extended dot = 0;
    for (int i = 0; i < n; ++i)
      dot += u[std::size_t(i) * n + j] * b[i];
    const extended coefficient = dot / (w[j] * w[j]);
    for (int i = 0; i < n; ++i)
      result[i] += v[std::size_t(i) * n + j] * coefficient;
  }
  for (int i = 0; i < n; ++i)
    x[i] = result[i];
  return true;
}

} // namespace

int NumInverse(double* ainv, const double* a, int n) {
  if (n < 1) {
    NumReportError(kNumErrDimensions, "NumInverse");
    return 1;
  }
  // Small matrices (the 3 x 3 rotations) stay on the stack.
  constexpr int kSmall = 4;
  double luLocal[kSmall * kSmall], scaleLocal[kSmall], colLocal[kSmall];
  int permLocal[kSmall];
  std::vector<double> luHeap, scaleHeap, colHeap;
  std::vector<int> permHeap;
  double* lu = luLocal;
  double* scale = scaleLocal;
  double* col = colLocal;
  int* perm = permLocal;
  if (n > kSmall) {
    luHeap.resize(std::size_t(n) * n);
    scaleHeap.resize(n);
    colHeap.resize(n);
    permHeap.resize(n);
    lu = luHeap.data();
    scale = scaleHeap.data();
    col = colHeap.data();
    perm = permHeap.data();
  }
  std::copy(a, a + std::size_t(n) * n, lu);
  if (!Decompose(lu, n, perm, scale)) {
    NumReportError(kNumErrSingular, "NumInverse");
    return 1;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i)
      col[i] = (i == j) ? 1.0 : 0.0;
    Substitute(lu, n, perm, col);
    for (int i = 0; i < n; ++i)
      ainv[i * n + j] = col[i];
  }
  return 0;
}

namespace {

// Solves A x = b for each column of b by the factors of A, with one step of iterative
// improvement (the residual's correction solved by the same factors). b may be x.
void SolveByFactors(extended* x, const extended* a, const extended* lu, const int* perm,
                    const extended* b, int n, int columns) {
  std::vector<extended> rhs(n), sol(n), r(n);
  for (int c = 0; c < columns; ++c) {
    const extended* bc = b + std::size_t(c) * n;
    std::copy(bc, bc + n, rhs.begin());
    sol = rhs;
    Substitute(lu, n, perm, sol.data());
    for (int i = 0; i < n; ++i) {
      extended s = -rhs[i];
      for (int j = 0; j < n; ++j)
        s += a[std::size_t(i) * n + j] * sol[j];
      r[i] = s;
    }
    Substitute(lu, n, perm, r.data());
    extended* xc = x + std::size_t(c) * n;
    for (int i = 0; i < n; ++i)
      xc[i] = sol[i] - r[i];
  }
}

// A singular A: the least-squares solution of each column, zeros where that fails.
int SolveSingular(extended* x, const extended* a, const extended* b, int n, int columns,
                  const char* caller) {
  int status = 0;
  std::vector<extended> rhs(n);
  for (int c = 0; c < columns; ++c) {
    std::copy(b + std::size_t(c) * n, b + std::size_t(c + 1) * n, rhs.begin());
    extended* xc = x + std::size_t(c) * n;
    if (SvdSolve(xc, a, rhs.data(), n)) continue;
    std::fill(xc, xc + n, extended(0));
    NumReportError(kNumErrNoConvergence, caller);
    status = -1;
  }
  return status;
}

int Solve(extended* x, const extended* a, const extended* b, int n, int columns, int threads,
          const char* caller) {
  if (n < 1 || columns < 1) {
    NumReportError(kNumErrDimensions, caller);
    return -1;
  }
  std::vector<extended> lu(a, a + std::size_t(n) * n);
  std::vector<extended> scale(n);
  std::vector<int> perm(n);
  std::optional<WorkerPool> pool;
  if (threads > 1 && n > 128) pool.emplace(threads);
  if (!Decompose(lu.data(), n, perm.data(), scale.data(), pool ? &*pool : nullptr))
    return SolveSingular(x, a, b, n, columns, caller);
  SolveByFactors(x, a, lu.data(), perm.data(), b, n, columns);
  return 0;
}

} // namespace

int NumSolve(extended* x, const extended* a, const extended* b, int n) {
  return Solve(x, a, b, n, 1, 1, "NumSolve");
}

int NumSolveMany(extended* x, const extended* a, const extended* b, int n, int columns,
                 int threads) {
  return Solve(x, a, b, n, columns, threads, "NumSolveMany");
}

} // namespace pelmora
