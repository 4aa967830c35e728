/*
 * Implements the direction-set minimiser declared as TSimplex. It keeps a matrix of search
 * directions (v_, read through Column as column j), their second differences d_, the current point
 * x_ with value fx_, and the base points q0_ and q1_. Each outer pass line-searches every
 * direction and replaces the one that gained most with the pass's overall displacement. It then
 * extrapolates along a curve through three base points and rescales, transposes and sorts the
 * directions. Every objective call goes through Evaluate, which records bestF and bestX; a false
 * return there makes LineSearch and then Minimise end with kAborted. Minimise resets all state
 * itself and writes x_ back into the caller's array on every exit.
 */
#include "analysis/simplex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmora {

namespace {

// Derived by squaring and inverting the fixed precision constant: kSmall 1e-16, kVSmall 1e-32,
// kLarge 1e16, kVLarge 1e32.
constexpr double kMachEps = 1e-8;
constexpr double kSmall = kMachEps * kMachEps;
constexpr double kVSmall = kSmall * kSmall;
constexpr double kLarge = 1 / kSmall;
constexpr double kVLarge = 1 / kVSmall;
// kM2 is 1e-4 and kM4 is 1e-2; they scale the step tolerances below.
const double kM2 = std::sqrt(kMachEps);
const double kM4 = std::sqrt(kM2);
constexpr double kLdFac = 0.01;
// The convergence test needs kt_ above this, so two successive passes with small steps.
constexpr int kKtm = 1;

// Seeded at 1 per thread, so every thread's sequence starts the same and carries on across runs.
thread_local std::uint32_t gRandomState = 1;

double Norm(const std::vector<double>& v) {
  double s = 0;
  for (const double e : v)
    s += e * e;
  return std::sqrt(s);
}

} // namespace

// Worked from the seed 1: the state becomes 22695478, bits 16..30 give 346, and 346 / 16384 is
// about 0.0211; results are multiples of 1/16384.
double TSimplex::Random() {
  gRandomState = gRandomState * 22695477u + 1u;
  const std::uint32_t r = (gRandomState >> 16) & 0x7FFFu;
  return double(r % 16384) / 16384.0;
}

bool TSimplex::Evaluate(const double* point, double& value) {
  const bool ok = (*objective_)(point, n_, value, calls);
  // The stop request is checked first, so the value of the call that requested it is never
  // recorded as best; a failed call with abortOnFalse other than 1 still competes for bestF.
  if (stopRequested || (!ok && abortOnFalse_ == 1)) return false;
  if (value < bestF) {
    bestF = value;
    bestX.assign(point, point + n_);
  }
  return true;
}

// With j >= 0 the trial point is x_ plus l times direction j; with j < 0 the weights place l =
// -qd0_ at q0_, 0 at x_ and qd1_ at q1_ (at l = 0: qa 0, qb 1, qc 0).
bool TSimplex::LineValue(int j, double l, double& value) {
  if (j >= 0) {
    for (int i = 0; i < n_; ++i)
      trial_[std::size_t(i)] = x_[std::size_t(i)] + l * Column(i, j);
  } else {
    // On the curve through q0, x and q1.
    qa_ = l * (l - qd1_) / (qd0_ * (qd0_ + qd1_));
    qb_ = (l + qd0_) * (qd1_ - l) / (qd0_ * qd1_);
    qc_ = l * (l + qd0_) / (qd1_ * (qd0_ + qd1_));
    for (std::size_t i = 0; i < std::size_t(n_); ++i)
      trial_[i] = qa_ * q0_[i] + qb_ * x_[i] + qc_ * q1_[i];
  }
  ++nf_;
  ++calls;
  return Evaluate(trial_.data(), value);
}

// Searches along direction j, or the curve for j < 0, from step x1 (value f1, valid only with fk);
// d2 below kMachEps means no curvature is known; returns the step in x1, the new d2 and fx_.
bool TSimplex::LineSearch(int j, int nits, double& d2, double& x1, double f1, bool fk) {
  const double sf1 = f1, sx1 = x1;
  int k = 0;
  double xm = 0, f0 = fx_, fm = fx_;
  bool dz = d2 < kMachEps;
  double s = Norm(x_);
  // t2_ is the smallest step worth taking, held between kSmall and 0.01 h_.
  t2_ = kM4 * std::sqrt(std::fabs(fx_) / (dz ? dmin_ : d2) + s * ldt_) + kM2 * ldt_;
  s = kM4 * s + t_;
  if (dz && t2_ > s) t2_ = s;
  t2_ = std::max(t2_, kSmall);
  t2_ = std::min(t2_, 0.01 * h_);
  if (fk && f1 <= fm) {
    xm = x1;
    fm = f1;
  }
  if (!fk || std::fabs(x1) < t2_) {
    x1 = x1 > 0 ? t2_ : -t2_;
    if (!LineValue(j, x1, f1)) return false;
    if (f1 <= fm) {
      xm = x1;
      fm = f1;
    }
  }
  double x2 = 0, f2 = 0;
  for (;;) {
    // A parabola through f0, f1 (and f2 when the second difference is unknown).
    if (dz) {
      // The first step went uphill, so probe the other side; otherwise double it.
      x2 = f0 < f1 ? -x1 : 2 * x1;
      if (!LineValue(j, x2, f2)) return false;
      if (f2 <= fm) {
        xm = x2;
        fm = f2;
      }
      // For f = a x^2 this gives d2 = a, and d1 below becomes the slope at 0, so x2 = -0.5 d1 / d2
      // is the parabola's vertex.
      d2 = (x2 * (f1 - f0) - x1 * (f2 - f0)) / (x1 * x2 * (x1 - x2));
    }
    const double d1 = (f1 - f0) / x1 - x1 * d2;
    dz = true;
    if (d2 <= kSmall) {
      // No positive curvature: a full h_ step downhill.
      x2 = d1 < 0 ? h_ : -h_;
    } else {
      x2 = -0.5 * d1 / d2;
    }
    if (std::fabs(x2) > h_) x2 = std::copysign(h_, x2);
    bool again = false;
    for (;;) {
      if (!LineValue(j, x2, f2)) return false;
      // A worse trial is halved up to nits times; when f0 < f1 and the trial lies on x1's side,
      // the loop probes -x1 and refits.
      if (k < nits && f2 > f0) {
        ++k;
        if (f0 < f1 && x1 * x2 > 0) {
          again = true;
          break;
        }
        x2 /= 2;
        continue;
      }
      break;
    }
    if (!again) break;
  }
  ++nl_;
  if (f2 > fm)
    x2 = xm;
  else
    fm = f2;
  // Refitted from the final points unless they nearly coincide; after halvings without a fit it
  // falls to 0, and it is floored at kSmall either way.
  if (std::fabs(x2 * (x2 - x1)) > kSmall)
    d2 = (x2 * (f1 - f0) - x1 * (fm - f0)) / (x1 * x2 * (x1 - x2));
  else if (k > 0)
    d2 = 0;
  d2 = std::max(d2, kSmall);
  x1 = x2;
  fx_ = fm;
  // A value passed in that beats the search keeps the given step.
  if (sf1 < fx_) {
    fx_ = sf1;
    x1 = sx1;
  }
  // For the curve search the caller rebuilds x_ from the weights.
  if (j >= 0)
    for (int i = 0; i < n_; ++i)
      x_[std::size_t(i)] += x1 * Column(i, j);
  return true;
}

int TSimplex::Minimise(const ObjectiveFn& objective, double* x, const ProgressFn& progress,
                       int iterLimit, double t0, int abortOnFalse, int n) {
  objective_ = &objective;
  n_ = std::max(n, 0);
  abortOnFalse_ = abortOnFalse;
  const auto N = std::size_t(n_);
  x_.assign(x, x + n_);
  d_.assign(N, 0);
  y_.assign(N, 0);
  z_.assign(N, 0);
  trial_.assign(N, 0);
  q0_.assign(N, 0);
  q1_.assign(N, 0);
  v_.assign(N * N, 0);
  // Every exit hands the current point back.
  auto finish = [&](int result) {
    std::copy(x_.begin(), x_.end(), x);
    return result;
  };

  // Adding kSmall keeps t_ positive for t0 = 0; h_ is the largest step, e.g. 10 for t0 = 0.1.
  t_ = std::fabs(t0) + kSmall;
  t2_ = t_;
  dmin_ = kSmall;
  h_ = std::max(1.0, 100 * t_);
  ldt_ = h_;
  illc_ = false;
  kt_ = 0;
  nl_ = 0;
  nf_ = 1;
  calls = 0;
  bestF = std::numeric_limits<double>::infinity();
  bestX = x_;
  stopRequested = false;
  // A negative budget never passes the test at the end of a pass, so it means no limit.
  const long long budget = (iterLimit == 0 ? 100000LL : iterLimit) * n_;

  // The start evaluation gets call number 0 and is not added to calls.
  if (!Evaluate(x_.data(), fx_)) return finish(kAborted);
  finalValue = fx_;
  qf1_ = fx_;
  // The directions start as the coordinate axes.
  for (int i = 0; i < n_; ++i)
    Column(i, i) = 1;
  qd0_ = 0;
  q1_ = x_;
  if (progress && progress(bestX.data(), n_, bestF) != 0) return finish(kStopped);

  // The convergence test after the directions of one inner pass: ldt follows the step made.
  auto converged = [&](double lds) {
    // ldt_ shrinks to 1 % but not below this pass's step; kt_ counts successive passes with ldt_
    // within half of t2_.
    ldt_ *= kLdFac;
    if (ldt_ < lds) ldt_ = lds;
    t2_ = kM2 * Norm(x_) + t_;
    kt_ = ldt_ > 0.5 * t2_ ? 0 : kt_ + 1;
    return kt_ > kKtm;
  };

  for (;;) {
    if (stopRequested) return finish(kStopped);
    double sf = d_[0];
    d_[0] = 0;
    double s = 0;
    if (!LineSearch(0, 2, d_[0], s, fx_, false)) return finish(kAborted);
    if (s <= 0)
      for (int i = 0; i < n_; ++i)
        Column(i, 0) = -Column(i, 0);
    // When d_[0] moved by roughly more than 10 %, the other second differences are forgotten.
    if (sf <= 0.9 * d_[0] || 0.9 * sf >= d_[0]) std::fill(d_.begin() + 1, d_.end(), 0.0);
    if (n_ == 1) {
      // One variable: no inner pass follows, so the test is made after this line search.
      if (progress && progress(bestX.data(), n_, bestF) != 0) return finish(kStopped);
      if (converged(std::fabs(s))) {
        finalValue = fx_;
        return finish(kConverged);
      }
    }
    for (int k = 1; k < n_; ++k) {
      y_ = x_;
      sf = fx_;
      // Ill-conditioning stays assumed until the end of the outer pass, where it is recomputed.
      illc_ = illc_ || kt_ > 0;
      int kl = 0;
      for (;;) {
        kl = k;
        double df = 0;
        if (illc_) {
          // A random step, to get out of a narrow valley.
          for (int i = 0; i < n_; ++i) {
            // Each component is (0.1 ldt_ + t2_ 10^kt_) times a deviate in [-0.5, 0.5).
            z_[std::size_t(i)] = (0.1 * ldt_ + t2_ * std::pow(10.0, kt_)) * (Random() - 0.5);
            for (int r = 0; r < n_; ++r)
              x_[std::size_t(r)] += z_[std::size_t(i)] * Column(r, i);
          }
          ++calls;
          if (!Evaluate(x_.data(), fx_)) return finish(kAborted);
          ++nf_;
        }
        for (int k2 = k; k2 < n_; ++k2) {
          const double sl = fx_;
          s = 0;
          if (!LineSearch(k2, 2, d_[std::size_t(k2)], s, fx_, false)) return finish(kAborted);
          s = illc_ ? d_[std::size_t(k2)] * (s + z_[std::size_t(k2)]) * (s + z_[std::size_t(k2)])
                    : sl - fx_;
          if (df < s) {
            df = s;
            kl = k2;
          }
        }
        // A gain below 1e-6 of |fx_| retries the pass with random steps.
        if (!illc_ && df < std::fabs(100 * kMachEps * fx_)) {
          illc_ = true;
          continue;
        }
        break;
      }
      for (int k2 = 0; k2 < k; ++k2) {
        s = 0;
        if (!LineSearch(k2, 2, d_[std::size_t(k2)], s, fx_, false)) return finish(kAborted);
      }
      const double f1 = fx_;
      fx_ = sf;
      // x_ returns to the pass start and y_ becomes the displacement; f1 holds the value at its
      // end.
      for (std::size_t i = 0; i < N; ++i) {
        const double sl = x_[i];
        x_[i] = y_[i];
        y_[i] = sl - y_[i];
      }
      double lds = Norm(y_);
      if (lds > kSmall) {
        // The direction of the whole pass replaces the one that gained most.
        for (int i = kl - 1; i >= k; --i) {
          for (int r = 0; r < n_; ++r)
            Column(r, i + 1) = Column(r, i);
          d_[std::size_t(i + 1)] = d_[std::size_t(i)];
        }
        d_[std::size_t(k)] = 0;
        for (int r = 0; r < n_; ++r)
          Column(r, k) = y_[std::size_t(r)] / lds;
        if (!LineSearch(k, 4, d_[std::size_t(k)], lds, f1, true)) return finish(kAborted);
        if (lds <= 0) {
          lds = -lds;
          for (int r = 0; r < n_; ++r)
            Column(r, k) = -Column(r, k);
        }
      }
      if (progress && progress(bestX.data(), n_, bestF) != 0) return finish(kStopped);
      if (converged(lds)) {
        finalValue = fx_;
        return finish(kConverged);
      }
    }

    // Extrapolation along the curve through the last three base points.
    std::swap(fx_, qf1_);
    double qd1 = 0;
    for (std::size_t i = 0; i < N; ++i) {
      std::swap(x_[i], q1_[i]);
      qd1 += (q1_[i] - x_[i]) * (q1_[i] - x_[i]);
    }
    qd1_ = std::sqrt(qd1);
    double l = qd1_;
    s = 0;
    // Below 3 n^2 line searches, or with a zero distance, qc_ = 1 keeps the current point.
    if (qd0_ > 0 && qd1_ > 0 && nl_ >= 3LL * n_ * n_) {
      if (!LineSearch(-1, 2, s, l, qf1_, true)) return finish(kAborted);
      qa_ = l * (l - qd1_) / (qd0_ * (qd0_ + qd1_));
      qb_ = (l + qd0_) * (qd1_ - l) / (qd0_ * qd1_);
      qc_ = l * (l + qd0_) / (qd1_ * (qd0_ + qd1_));
    } else {
      fx_ = qf1_;
      qa_ = qb_ = 0;
      qc_ = 1;
    }
    qd0_ = qd1_;
    for (std::size_t i = 0; i < N; ++i) {
      const double q = q0_[i];
      q0_[i] = x_[i];
      x_[i] = qa_ * q + qb_ * x_[i] + qc_ * q1_[i];
    }

    // Rescale the directions by the second differences, transpose, and sort them.
    double dn = 0;
    for (double& e : d_) {
      e = 1 / std::sqrt(std::fabs(e));
      dn = std::max(dn, e);
    }
    // The largest scaled direction gets length 1.
    for (int j = 0; j < n_; ++j)
      for (int r = 0; r < n_; ++r)
        Column(r, j) *= d_[std::size_t(j)] / dn;
    for (int i = 0; i < n_; ++i)
      for (int j = i + 1; j < n_; ++j)
        std::swap(Column(i, j), Column(j, i));
    // The second differences are rescaled to match, clamped at kVSmall and kVLarge.
    for (double& e : d_) {
      if (dn * e > kLarge)
        e = kVSmall;
      else if (dn * e < kSmall)
        e = kVLarge;
      else
        e = 1 / ((dn * e) * (dn * e));
    }
    for (int i = 0; i + 1 < n_; ++i) {
      int best = i;
      for (int j = i + 1; j < n_; ++j)
        if (d_[std::size_t(j)] > d_[std::size_t(best)]) best = j;
      if (best != i) {
        std::swap(d_[std::size_t(i)], d_[std::size_t(best)]);
        for (int r = 0; r < n_; ++r)
          std::swap(Column(r, i), Column(r, best));
      }
    }
    dmin_ = std::max(d_[N - 1], kSmall);
    // Ill-conditioned when the largest second difference exceeds the smallest by more than 1e4.
    illc_ = kM2 * d_[0] > dmin_;
    // Checked once per outer pass, so nf_ can overshoot the budget by up to a pass.
    if (budget >= 1 && nf_ > budget) break;
  }

  // The budget is used up: back to the best point.
  x_ = bestX;
  // Re-evaluated so that finalValue belongs to the point handed back.
  ++calls;
  if (!Evaluate(x_.data(), fx_)) return finish(kAborted);
  finalValue = fx_;
  return finish(kBudgetUsed);
}

} // namespace pelmora
