#pragma once
// A derivative-free minimiser: Brent's principal-axis direction-set method (PRAXIS) with line
// searches by parabolic interpolation, random steps when the problem looks ill-conditioned, an
// extrapolation along a curve through three base points, and rescaling of the directions by the
// second differences found on the way. This variant uses a fixed precision constant and no
// singular value decomposition, counts its evaluations against a budget, tracks the best point
// and can be stopped from inside the objective.

#include <functional>
#include <vector>

namespace pelmora {

class TSimplex {
public:
  /// f(point) into value; callNumber counts calls from 0. False fails the call (it aborts the
  /// minimisation only with abortOnFalse).
  using ObjectiveFn =
      std::function<bool(const double* point, int n, double& value, int callNumber)>;
  /// Sees the best point so far; non-zero ends the minimisation.
  using ProgressFn = std::function<int(const double* best, int n, double bestValue)>;

  enum Result : int {
    kAborted = -1,   ///< a stop request after an evaluation, or a failed objective call
    kStopped = 0,    ///< a stop request at the start of a pass, or the progress callback
    kBudgetUsed = 1, ///< x holds the best point, evaluated once more
    kConverged = 2,  ///< x holds the final point
  };

  /// Minimises from x (n values, overwritten with the final point). iterLimit x n evaluations
  /// are allowed (0: 100000 per variable; negative: no limit); t0 is the tolerance.
  int Minimise(const ObjectiveFn& objective, double* x, const ProgressFn& progress, int iterLimit,
               double t0, int abortOnFalse, int n);

  /// Set by anybody (usually the objective) to end the run at the next check.
  bool stopRequested = false;
  /// The lowest value met and where; bestX starts at the start point.
  double bestF = 0;
  std::vector<double> bestX;
  /// The value at the final point (or at the best point after the budget).
  double finalValue = 0;
  /// Objective calls made.
  int calls = 0;

  /// The minimiser's uniform deviate in [0, 1): 15-bit linear congruential, state shared by every
  /// run on the thread (state x 22695477 + 1, bits 16..30).
  static double Random();

private:
  bool Evaluate(const double* point, double& value);
  bool LineValue(int j, double l, double& value);
  bool LineSearch(int j, int nits, double& d2, double& x1, double f1, bool fk);
  [[nodiscard]] double Column(int row, int column) const {
    return v_[std::size_t(row) * std::size_t(n_) + std::size_t(column)];
  }
  double& Column(int row, int column) {
    return v_[std::size_t(row) * std::size_t(n_) + std::size_t(column)];
  }

  const ObjectiveFn* objective_ = nullptr;
  int n_ = 0;
  int abortOnFalse_ = 0;
  long nf_ = 0, nl_ = 0;
  int kt_ = 0;
  std::vector<double> d_, x_, y_, z_, trial_, q0_, q1_, v_;
  double fx_ = 0, qf1_ = 0, qd0_ = 0, qd1_ = 0, qa_ = 0, qb_ = 0, qc_ = 0;
  double ldt_ = 0, dmin_ = 0, t2_ = 0, t_ = 0, h_ = 0;
  bool illc_ = false;
};

} // namespace pelmora
