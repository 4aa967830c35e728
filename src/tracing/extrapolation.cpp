// The high-order segment solver of the tracer: Gragg-Bulirsch-Stoer extrapolation.
//
// A step of length H runs the modified midpoint rule with n_j = 2j substeps for j = 1, 2, ...;
// its results have error expansions in even powers of H / n_j, so the Aitken-Neville table
// T[j][c] = T[j][c-1] + (T[j][c-1] - T[j-1][c-1]) / ((n_j / n_(j-c))^2 - 1)
// raises the order by two with every column: T[j][j-1] is of order 2j. Its difference from
// T[j][j-2] (order 2j - 2) is the error estimate, and the estimates of the columns give both the
// next step and the column that costs the fewest evaluations per metre (after Deuflhard, and
// Hairer, Norsett and Wanner, Solving ODEs I, II.9). A step with a fixed number of columns is an
// explicit Runge-Kutta method of order 2j with an embedded one of order 2j - 2.
//
// The expansion needs a smooth right-hand side across the step. The lenses' fringe factors are
// cubics between the nodes of their tables with jumps of slope at the nodes, so the steps end at
// every node: between two nodes the field is smooth and the method keeps its order.

#include "model/element.h"
#include "model/multipole.h"
#include "model/placement.h"
#include "tracing/optics.h"

#include <algorithm>
#include <cmath>

namespace pelmora {
namespace {

constexpr double kNegligible = 1.7763568394002505e-15; // 2^-49, as the Adams solver

/// Evaluations of a step that is accepted at column j: sum over the columns of (n_i - 1) after
/// the derivative at the start (known from the step before), and one at the result.
double Cost(int column) {
  return double(column) * column + 1;
}

/// The step factor that an error err of a result of order 2j - 2 calls for.
double StepFactor(double err, int column) {
  if (!(err <= 1e300)) return 0.02;
  if (err <= 0) return 4.0;
  return std::clamp(0.94 * std::pow(0.65 / err, 1.0 / (2 * column - 1)), 0.02, 4.0);
}

} // namespace

void TpmOptics::GatherJoins() {
  joins_.clear();
  edges_.clear();
  regions_.clear();
  double local[TMultipole::kMaxJoins];
  auto lab = [](TElement& e, double zLocal) { return ToLabFrame(e, {0, 0, zLocal}).z; };
  // An edge is a join too.
  auto edge = [this](double z) {
    edges_.push_back(z);
    joins_.push_back(z);
  };
  for (const auto& list : lenses_) {
    for (const Lens& l : list) {
      TElement& e = *l.element;
      // The field region is cut where the element-frame z leaves [start - cen, end - cen].
      const double start = lab(e, l.start - e.cen);
      const double end = lab(e, l.end - e.cen);
      if (!std::isfinite(start) || !std::isfinite(end)) continue;
      regions_.push_back(std::min(start, end));
      regions_.push_back(std::max(start, end));
      edge(start);
      edge(end);
      bool centre = false;
      for (int c = 0; c < e.MultipoleCount(); ++c) {
        const TMultipole& m = *e.Multipole(c);
        for (int side = 0; side < 2; ++side) {
          const int count = m.FringeJoins(side, local);
          const double sign = side == TMultipole::kExit ? 1.0 : -1.0;
          for (int j = 0; j < count; ++j) {
            // An edge at or behind the centre: the factor switches from one end's table to the
            // other's at the centre.
            if (!(local[j] > 0)) {
              centre = true;
              continue;
            }
            const double z = lab(e, sign * local[j]);
            if (!std::isfinite(z)) continue;
            // At the edge of the body the fringe factor's slope jumps from 0 to the Enge curve's,
            // and with it the field.
            if (j == 0)
              edge(z);
            else
              joins_.push_back(z);
          }
        }
      }
      if (centre) edge(lab(e, 0));
    }
  }
  for (auto* list : {&joins_, &edges_}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
}

bool TpmOptics::FieldFree(double a, double b) const {
  for (std::size_t i = 0; i + 1 < regions_.size(); i += 2)
    if (a < regions_[i + 1] && b > regions_[i]) return false;
  return true;
}

int TpmOptics::ExtrapolationStep(double z, const double* u, double H, int k, double abserr,
                                 double relerr) {
  const int n = n_;
  const int last = std::min(k + 1, kColumns);
  lastColumn_ = 0;
  double startSize = 0; // the tolerance is relative to the larger of start and result
  for (int i = 0; i < n; ++i)
    startSize = std::max(startSize, std::fabs(u[i]));
  for (int j = 1; j <= last; ++j) {
    // The modified midpoint rule with 2j substeps, without the smoothing step.
    const int steps = 2 * j;
    const double hs = H / steps;
    double* a = midpoint_[0];
    double* b = midpoint_[1];
    double* f = midpoint_[2];
    for (int i = 0; i < n; ++i) {
      a[i] = u[i];
      b[i] = u[i] + hs * extrapolationStart_[i];
    }
    for (int m = 1; m < steps; ++m) {
      if (int rc = Eval(z + m * hs, b, f)) return -(10 + rc);
      for (int i = 0; i < n; ++i) {
        const double next = a[i] + 2 * hs * f[i];
        a[i] = b[i];
        b[i] = next;
      }
    }
    double(*row)[kMaxEquations] = extrapolationRows_[j - 1];
    for (int i = 0; i < n; ++i)
      row[0][i] = b[i];
    lastColumn_ = j;
    if (j == 1) continue;
    const double(*previous)[kMaxEquations] = extrapolationRows_[j - 2];
    for (int c = 1; c < j; ++c) {
      const double ratio = double(steps) / (2 * (j - c));
      const double divisor = ratio * ratio - 1;
      for (int i = 0; i < n; ++i)
        row[c][i] = row[c - 1][i] + (row[c - 1][i] - previous[c - 1][i]) / divisor;
    }
    double diff = 0, size = startSize;
    for (int i = 0; i < n; ++i) {
      diff = std::max(diff, std::fabs(row[j - 1][i] - row[j - 2][i]));
      size = std::max(size, std::fabs(row[j - 1][i]));
    }
    double err = diff / (relerr * size + abserr);
    if (!(err <= 1e300)) err = 1e300; // a result that is not finite
    columnError_[j] = err;
    columnStep_[j] = std::fabs(H) * StepFactor(err, j);
    // No step is given up before its last column: between the joins of the tables the steps are
    // short against the lenses' bores, and every column gains far more than the error's order in
    // H alone would promise.
    if (j >= k - 1 && err <= 1) return j;
  }
  return 0;
}

int TpmOptics::SolveExtrapolated(double& z, double* u, int n, double zEnd, double& h, double abserr,
                                 double relerr, long fmax, long& calls, double hmax) {
  if (int rc = SegmentArguments(z, n, zEnd, abserr, relerr, hmax)) return rc;
  calls = 0;
  n_ = n;

  // The stages of a step are not on the ray's path: only accepted points go to the plot.
  struct PlotPause {
    bool& flag;
    const bool was;
    ~PlotPause() { flag = was; }
  } pause{plotting_, plotting_};
  plotting_ = false;
  const bool plot = pause.was;
  auto plotPoint = [&] {
    if (plot) plot_->AddPoint(u[3] * scale_[3] * 1e6, u[4] * scale_[4] * 1e6, z);
  };

  const double direction = zEnd > z ? 1.0 : -1.0;
  // The derivative that starts a piece. Where the field jumps (a body edge) it is the field on
  // the piece's side, taken a picometre inside.
  auto startPiece = [&](bool measured) {
    double at = z;
    if (std::binary_search(edges_.begin(), edges_.end(), z))
      at = z + direction * 1e-12 * std::max(1.0, std::fabs(z));
    else if (measured)
      return 0;
    ++calls;
    return Eval(at, u, extrapolationStart_);
  };
  if (int rc = startPiece(false)) return 10 + rc;
  plotPoint();
  double proposal = std::fabs(h) > 0 ? std::fabs(h) : hmax;
  int k = extrapolationOrder_;
  bool rejected = false;
  double fieldInDrift = std::nan(""); // the end of a field-free piece whose one step failed
  for (;;) {
    // This piece ends at the next join or at the segment's end.
    double pieceEnd = zEnd;
    if (direction > 0) {
      const auto next = std::upper_bound(joins_.begin(), joins_.end(), z);
      if (next != joins_.end() && *next < zEnd) pieceEnd = *next;
    } else {
      auto next = std::lower_bound(joins_.begin(), joins_.end(), z);
      if (next != joins_.begin() && *--next > zEnd) pieceEnd = *next;
    }
    const double remaining = std::fabs(pieceEnd - z);
    if (remaining <= kNegligible * std::max(std::fabs(z), std::fabs(pieceEnd))) {
      // What is left of the piece is below rounding: the ray is at its end.
      z = pieceEnd;
      if (pieceEnd == zEnd) break;
      continue;
    }
    // With no field the path is straight and one step of any length is exact.
    const bool drift =
        pieceEnd != fieldInDrift && FieldFree(std::min(z, pieceEnd), std::max(z, pieceEnd));
    const double step = drift ? remaining : std::min({proposal, remaining, hmax});
    if (step <= kNegligible * std::fabs(z)) return 2;
    if (calls > fmax) return 1;
    const long before = evaluations_;
    const int column = ExtrapolationStep(z, u, direction * step, drift ? 2 : k, abserr, relerr);
    calls += evaluations_ - before;
    if (column < 0) return -column;
    if (column == 0) {
      if (drift) {
        fieldInDrift = pieceEnd;
        continue;
      }
      // Again with the column and step that cost least per metre by the estimates so far.
      int best = 0;
      for (int j = 2; j <= lastColumn_; ++j)
        if (best == 0 || Cost(j) / columnStep_[j] < Cost(best) / columnStep_[best]) best = j;
      if (best == 0) {
        proposal = step / 4;
      } else {
        proposal = std::min(columnStep_[best], step / 2);
        k = std::clamp(best, 2, kColumns - 1);
      }
      rejected = true;
      continue;
    }

    // Accepted.
    const double* result = extrapolationRows_[column - 1][column - 1];
    z = step >= remaining ? pieceEnd : z + direction * step;
    for (int i = 0; i < n; ++i)
      u[i] = result[i];
    CheckBore(z, u);
    if (int rc = Eval(z, u, extrapolationStart_)) return 10 + rc;
    ++calls;
    if (!drift) {
      // The next column: one less when it works more cheaply, one more when the step grew
      // cheaper with this one.
      auto work = [&](int j) { return Cost(j) / columnStep_[j]; };
      int next = column;
      if (column >= 3 && work(column - 1) < 0.8 * work(column))
        next = column - 1;
      else if (column >= k && column < kColumns - 1 &&
               (column == 2 || work(column) < 0.9 * work(column - 1)))
        next = column + 1;
      double grown = next <= column ? columnStep_[next]
                                    : columnStep_[column] * Cost(column + 1) / Cost(column);
      if (rejected) {
        next = std::min(next, column);
        grown = std::min(grown, step);
      }
      k = std::clamp(next, 2, kColumns - 1);
      // A step cut short by a join that met its tolerance easily says nothing against a longer
      // one after the join.
      proposal = step < proposal && grown >= step ? std::max(grown, proposal) : grown;
      rejected = false;
    }
    if (z == zEnd) break;
    if (int rc = startPiece(true)) return 10 + rc;
    plotPoint();
  }
  extrapolationOrder_ = k;
  h = direction * proposal;
  return 0;
}

} // namespace pelmora
