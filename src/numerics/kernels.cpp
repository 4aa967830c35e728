// Vector kernels, Simpson integration, polynomial interpolation and matrix-vector products.

#include "numerics/kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmora {

namespace {

// Bounds the fixed scratch arrays of Neville; NumPolyInterp refuses more points before calling it.
constexpr int kMaxInterpPoints = 10;

template <class T> void FillZero(T* x, int n) {
  for (int i = 0; i < n; ++i)
    x[i] = T(0);
}

} // namespace

void NumFillZero(float* x, int n) {
  FillZero(x, n);
}
void NumFillZero(double* x, int n) {
  FillZero(x, n);
}

void NumIdentity(double* a, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      a[i * n + j] = (i == j) ? 1.0 : 0.0;
}

void NumRamp(float* x, int n, float start, float step) {
  for (int i = 0; i < n; ++i)
    x[i] = start + float(i) * step;
}

float NumMin(const float* x, int n) {
  if (n < 1) return 0.0f;
  float m = x[0];
  for (int i = 1; i < n; ++i)
    m = std::min(m, x[i]);
  return m;
}

float NumMax(const float* x, int n) {
  if (n < 1) return 0.0f;
  float m = x[0];
  for (int i = 1; i < n; ++i)
    m = std::max(m, x[i]);
  return m;
}

// Two passes in extended precision, first the mean and then the squared deviations from it. For
// {1, 2, 3}: mean 2, squares sum to 2, variance 2 / 2 = 1.
float NumMeanVar(const float* x, int n, float* variance) {
  if (n < 1) {
    if (variance) *variance = 0.0f;
    return 0.0f;
  }
  extended sum = 0;
  for (int i = 0; i < n; ++i)
    sum += x[i];
  const extended mean = sum / n;
  extended sq = 0;
  for (int i = 0; i < n; ++i) {
    const extended d = mean - x[i];
    sq += d * d;
  }
  if (variance) *variance = n >= 2 ? float(sq / (n - 1)) : 0.0f;
  return float(mean);
}

// One pass over sum and sum of squares; s * mean - q is minus the sum of squared deviations, and
// fabs also absorbs a small negative from rounding. For {1, 3}: s = 4, mean 2, q = 10, |8 - 10| /
// 1 = 2, sd about 1.414.
void NumStats(NumStatsResult* result, const double* x, int n) {
  *result = NumStatsResult{};
  if (n < 1) return;
  double lo = x[0];
  double hi = x[0];
  extended s = 0;
  extended q = 0;
  for (int i = 0; i < n; ++i) {
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
    s += x[i];
    q += extended(x[i]) * x[i];
  }
  const extended mean = s / n;
  result->min = lo;
  result->max = hi;
  result->mean = double(mean);
  result->sd = n > 1 ? double(std::sqrt(std::fabs(s * mean - q) / (n - 1))) : 0.0;
}

double NumMedian(const double* x, int n) {
  if (n < 1) return 0.0;
  // Works on a copy, so x keeps its order.
  std::vector<double> v(x, x + n);
  const int mid = n / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  const double upper = v[mid];
  if (n % 2 == 1) return upper;
  // After nth_element every entry before mid is no larger than v[mid], so their maximum is the
  // lower middle value. For {4, 1, 3, 2}: v[2] = 3, lower 2, median 2.5.
  const double lower = *std::max_element(v.begin(), v.begin() + mid);
  return double((extended(lower) + upper) / 2);
}

// x at or beyond either end returns that end whatever the mode. Otherwise the search keeps tab[lo]
// at or before x and tab[hi] after it, then picks by mode. For {0, 1, 2} and x = 1.4: lo 1, hi 2;
// mode 0 gives 1, +1 gives 2, -1 gives 1.
int NumNearestIndex(const float* tab, int n, float x, int mode) {
  if (n < 2) return 0;
  const bool ascending = tab[0] <= tab[n - 1];
  // "before" means earlier in the table's own order.
  auto atOrBefore = [&](float a, float b) { return ascending ? a <= b : a >= b; };
  if (atOrBefore(x, tab[0])) return 0;
  if (atOrBefore(tab[n - 1], x)) return n - 1;
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (atOrBefore(tab[mid], x))
      lo = mid;
    else
      hi = mid;
  }
  const double dlo = std::fabs(double(x) - tab[lo]);
  const double dhi = std::fabs(double(x) - tab[hi]);
  // The modes compare by value, not by table order, so they mean the same on a descending table.
  if (mode > 0) {
    const bool loOk = tab[lo] >= x;
    const bool hiOk = tab[hi] >= x;
    if (loOk && hiOk) return dlo <= dhi ? lo : hi;
    return loOk ? lo : hi;
  }
  if (mode < 0) {
    const bool loOk = tab[lo] <= x;
    const bool hiOk = tab[hi] <= x;
    if (loOk && hiOk) return dlo <= dhi ? lo : hi;
    return loOk ? lo : hi;
  }
  return dhi < dlo ? hi : lo;
}

double NumSimpson(const double* y, int n, double dx) {
  if (n < 2) return 0.0;
  if (n == 2) return double(extended(dx) * (extended(y[0]) + y[1]) / 2);
  extended total = 0;
  int first = 0;
  // An even count cannot be covered by Simpson's panels alone. For n = 6 the three-eighths rule
  // takes y[0..3] and Simpson takes y[3..5], which share y[3].
  if (n % 2 == 0) {
    total = extended(3) * dx / 8 * (extended(y[0]) + 3.0L * y[1] + 3.0L * y[2] + y[3]);
    if (n == 4) return double(total);
    first = 3;
  }
  // Simpson's rule over y[first] .. y[n-1], an odd number of samples.
  extended s = extended(y[first]) + y[n - 1];
  for (int i = first + 1; i < n - 1; ++i)
    s += ((i - first) % 2 == 1 ? 4.0L : 2.0L) * y[i];
  total += extended(dx) / 3 * s;
  return double(total);
}

int NumPolyInterpWindow(const double* xtab, int ntab, int npoints, double x, int* node) {
  *node = -1;
  if (ntab < 2) {
    if (ntab == 1 && x == xtab[0]) *node = 0;
    return 0;
  }
  const bool ascending = xtab[ntab - 1] > xtab[0];
  auto before = [&](double a, double b) { return ascending ? a < b : a > b; };
  // The window is at least two entries, so the linear case of NumPolyInterp always has start and
  // start + 1.
  const int span = std::max(npoints, 2);
  int start = 0;
  if (!before(xtab[0], x)) {
    start = 0; // at or before the first entry: extrapolate from the first entries
  } else if (!before(x, xtab[ntab - 1])) {
    start = ntab - span; // at or after the last entry
  } else {
    // Bracket: xtab[lo] < x <= xtab[lo + 1] in the table's order.
    int lo = 0;
    int hi = ntab - 1;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (before(xtab[mid], x))
        lo = mid;
      else
        hi = mid;
    }
    // x falls exactly on an entry: the window is centred on it. For span 4 and node 5 it starts at
    // 4.
    if (xtab[lo + 1] == x) {
      *node = lo + 1;
      return std::clamp(lo + 1 - (span - 1) / 2, 0, ntab - span);
    }
    if (npoints <= 2) {
      start = lo;
    } else if (npoints % 2 == 0) {
      start = lo - npoints / 2 + 1;
    } else {
      // An odd count centres the window on the entry nearer to x.
      const int nearer = std::fabs(x - xtab[lo]) <= std::fabs(xtab[lo + 1] - x) ? lo : lo + 1;
      start = nearer - (npoints - 1) / 2;
    }
  }
  // Keeps the window inside the table; this needs span <= ntab, which the preconditions give.
  start = std::clamp(start, 0, ntab - span);
  // Also finds an exact match at the ends of the table, which the bracketing branch does not see.
  for (int i = start; i < start + span; ++i) {
    if (xtab[i] == x) {
      *node = i;
      break;
    }
  }
  return start;
}

void NumLagrangeWeights(const double* xs, int npoints, double x, int node, double* w) {
  // A known node gives exact unit weights instead of a ratio of products that may round.
  if (node >= 0) {
    for (int i = 0; i < npoints; ++i)
      w[i] = (i == node) ? 1.0 : 0.0;
    return;
  }
  // Double precision is enough here: the weights carry the rounding of one product each, far
  // below the interpolation error of the tables they serve, and this runs at every fringe
  // evaluation of the tracer.
  for (int i = 0; i < npoints; ++i) {
    double num = 1;
    double den = 1;
    for (int j = 0; j < npoints; ++j) {
      if (j == i) continue;
      num *= x - xs[j];
      // The nodes must be distinct, or den becomes zero.
      den *= xs[i] - xs[j];
    }
    w[i] = num / den;
  }
}

namespace {

// Neville's scheme through xa[0..n-1], started from the ordinate nearest to x; each step adds the
// correction that keeps the path through the tableau closest to that ordinate.
double Neville(const double* xa, const double* ya, int n, double x) {
  double c[kMaxInterpPoints];
  double d[kMaxInterpPoints];
  int ns = 0;
  double dif = std::fabs(x - xa[0]);
  for (int i = 0; i < n; ++i) {
    const double dift = std::fabs(x - xa[i]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c[i] = ya[i];
    d[i] = ya[i];
  }
  // Starts from the ordinate nearest x; ns then indexes the last tableau entry used, so the
  // corrections stay on the path around it.
  double y = ya[ns--];
  for (int m = 1; m < n; ++m) {
    for (int i = 0; i < n - m; ++i) {
      const double ho = xa[i] - x;
      const double hp = xa[i + m] - x;
      const double w = c[i + 1] - d[i];
      const double den = w / (ho - hp);
      d[i] = hp * den;
      c[i] = ho * den;
    }
    y += (2 * (ns + 1) < (n - m)) ? c[ns + 1] : d[ns--];
  }
  return y;
}

} // namespace

void NumPolyInterp(double* y, const double* x, int nx, const double* xtab, const double* ytab,
                   int ntab, int npoints) {
  // Checked in order: too many points (code 7), too few table entries (code 9), a negative count
  // (code 21); each returns before any y is written.
  if (npoints > kMaxInterpPoints) {
    NumReportError(kNumErrTooManyPoints, "NumPolyInterp", kMaxInterpPoints);
    return;
  }
  if (npoints > ntab || ntab < 1) {
    NumReportError(kNumErrInvalidParameter, "NumPolyInterp");
    return;
  }
  if (nx < 0) {
    NumReportError(kNumErrDimensions, "NumPolyInterp");
    return;
  }
  for (int k = 0; k < nx; ++k) {
    // A single entry gives a constant, extrapolated everywhere.
    if (ntab == 1) {
      y[k] = ytab[0];
      continue;
    }
    int node = 0;
    const int start = NumPolyInterpWindow(xtab, ntab, npoints, x[k], &node);
    if (node >= 0) {
      y[k] = ytab[node];
    } else if (npoints <= 2) {
      const double x0 = xtab[start];
      const double x1 = xtab[start + 1];
      y[k] = double(extended(ytab[start]) +
                    (extended(x[k]) - x0) * (extended(ytab[start + 1]) - ytab[start]) / (x1 - x0));
    } else {
      y[k] = Neville(xtab + start, ytab + start, npoints, x[k]);
    }
  }
}

namespace {

// When y is x, the product would overwrite inputs it still reads, so x is copied first: up to 16
// values on the stack, more on the heap. n is the length of the input vector.
template <class Product> void WithScratch(double* y, const double* x, int n, Product product) {
  if (y != x) {
    product(x);
    return;
  }
  double local[16];
  std::vector<double> heap;
  double* copy = local;
  if (n > 16) {
    heap.assign(x, x + n);
    copy = heap.data();
  } else {
    std::copy(x, x + n, local);
  }
  product(copy);
}

} // namespace

void NumMatVec(double* y, const double* a, const double* x, int ht, int len) {
  if (ht < 0 || len < 0) {
    NumReportError(kNumErrDimensions, "NumMatVec");
    return;
  }
  // Reads len inputs and writes ht outputs, so y needs room for ht values.
  WithScratch(y, x, len, [&](const double* src) {
    for (int i = 0; i < ht; ++i) {
      extended s = 0;
      for (int j = 0; j < len; ++j)
        s += extended(a[i * len + j]) * src[j];
      y[i] = double(s);
    }
  });
}

void NumVecMat(double* y, const double* x, const double* a, int ht, int len) {
  if (ht < 0 || len < 0) {
    NumReportError(kNumErrDimensions, "NumVecMat");
    return;
  }
  // Here the input has ht values and the output len.
  WithScratch(y, x, ht, [&](const double* src) {
    for (int j = 0; j < len; ++j) {
      extended s = 0;
      for (int i = 0; i < ht; ++i)
        s += extended(src[i]) * a[i * len + j];
      y[j] = double(s);
    }
  });
}

void NumColumnGet(extended* y, const extended* a, int ht, int len, int j) {
  // Only j is checked; ht must match the storage of a and y.
  if (j < 0 || j >= len) {
    NumReportError(kNumErrDimensions, "NumColumnGet");
    return;
  }
  for (int i = 0; i < ht; ++i)
    y[i] = a[i * len + j];
}

void NumColumnSet(extended* a, int ht, int len, int j, const extended* x) {
  if (j < 0 || j >= len) {
    NumReportError(kNumErrDimensions, "NumColumnSet");
    return;
  }
  for (int i = 0; i < ht; ++i)
    a[i * len + j] = x[i];
}

} // namespace pelmora
