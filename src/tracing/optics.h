#pragma once
// The ray integrator: one ion from the object plane through the summed fields of the system,
// with z as the independent variable, by a fourth-order Adams-Bashforth-Moulton predictor-
// corrector started (and restarted at every change of step) by classical Runge-Kutta steps.
// The integration runs segment by segment between the stop planes (slits, screens, tube ends, a
// target), so that every plane is met exactly.
//
// Units: ray records in um, mr, % and m; inside the integrator everything is SI. The solver works
// on the scaled state u = (vx/s0, vy/s1, vz/s2, X/s3, Y/s4) so that its components are of order
// one.

#include "model/vector3.h"
#include "tracing/ray.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace pelmora {

class TElement;
class TSystem;
class TpmParam;

/// The first-order map of the reference ray from the object plane to a plane: row and column
/// order x (um), y (um), th (mr), ph (mr); m[row][col] = d row / d col, so m[0][2] is x|th in
/// um/mr.
struct LinearMap {
  double m[4][4] = {};
};

class TpmOptics {
public:
  static constexpr int kEquations = 5;
  /// The reference ray and, in the linear trace, its variations in x, y, th and ph.
  static constexpr int kMaxEquations = 5 * kEquations;

  /// A tracer for a system; link blocks need the dictionary (without one they are not applied).
  TpmOptics(TSystem& system, const TpmParam* dictionary = nullptr);

  void SetSettings(const TraceSettings& settings) { settings_ = settings; }
  [[nodiscard]] const TraceSettings& settings() const { return settings_; }
  void SetPlot(RayPlotSink* plot) { plot_ = plot; }
  /// Whether a ray plot receives the rays traced with plotting on.
  [[nodiscard]] bool plotting() const { return plot_ != nullptr; }
  void SetHits(HitRegistry* hits) { hits_ = hits; }
  [[nodiscard]] HitRegistry* hits() const { return hits_; }

  /// Traces one ray given at the object plane (x, y in um, th, ph in mr, dpp in %). zTarget < 0
  /// traces through every stop; zTarget >= 0 makes it the last stop. out (when given) receives
  /// the ray at the last stop it reached. Returns a TraceResult.
  int TraceRay(RayRecord* out, bool plot, double zTarget, double x, double y, double th, double ph,
               double dpp, double zOrigin, std::int32_t index);

  /// The first-order map from the object plane to zTarget (>= 0) of the reference ray (every
  /// start coordinate 0, dpp 0): the equations of motion linearised about the reference ray are
  /// integrated with it by the same solver, step control and settings, so the map is exact to
  /// the integration accuracy and has no aberrations in it, whatever the size of the beam. The
  /// field gradients come from central differences of the field over 0.1 um. Slits, tubes and
  /// screens act as in TraceRay (the caller switches them off for a pure field map); nothing is
  /// plotted. Returns the TraceResult of the reference ray; the map is filled when it is 0.
  int TraceLinear(double zTarget, LinearMap& map);

  /// The lean solver (the default) takes the derivative at a point from where it was already
  /// evaluated instead of evaluating the field again: at the start of every Runge-Kutta step, and
  /// after the Adams corrector, whose value the accepted point always replaces (there only the
  /// flush of small components, the tube test and the speed-of-light test are made). The results,
  /// the call counter and the outcomes are bit for bit those of the plain solver; only fewer
  /// points reach the ray plot.
  void SetLeanSolver(bool lean) { lean_ = lean; }
  [[nodiscard]] bool leanSolver() const { return lean_; }
  [[nodiscard]] const TpmParam* dictionary() const { return dictionary_; }
  /// Counts rays traced elsewhere for this tracer's run (another thread's tracer): rays, those
  /// that left a lens's bore and those whose solver failed.
  void AddRayCounts(long rays, long outsideBore, long failed = 0) {
    rayCount_.fetch_add(rays, std::memory_order_relaxed);
    outsideBoreCount_ += outsideBore;
    failedCount_ += failed;
  }

  /// The rays traced since the last reset; may be read from another thread while a run goes on.
  [[nodiscard]] long rayCount() const { return rayCount_.load(std::memory_order_relaxed); }
  void ResetRayCount() {
    rayCount_ = 0;
    outsideBoreCount_ = 0;
    failedCount_ = 0;
  }
  /// Rays since the last reset whose solver failed (result 1: the step became too small or a
  /// segment needed more field calls than allowed): they end without reaching their last plane.
  [[nodiscard]] long raysFailed() const { return failedCount_; }
  /// The first lens whose bore the last ray left while crossing it (its design radius, anywhere
  /// in its field region, fringes included, at an accepted step), or null: there the multipole
  /// expansion no longer describes a real lens. Beam tubes, when on, still decide which rays stop.
  [[nodiscard]] const TElement* lastOutsideBore() const { return outsideBore_; }
  /// Rays since the last reset that left the bore of a lens.
  [[nodiscard]] long raysOutsideBore() const { return outsideBoreCount_; }
  /// Derivative evaluations of the last ray (all of its segments).
  [[nodiscard]] long lastEvaluations() const { return evaluations_; }

  /// The segment solver on the tracer's derivative function (exposed for tests): integrates
  /// from z to zEnd, updating z, u, h and calls. Results: 0 done, 1 call budget exceeded,
  /// 2 step too small, 3 bad accuracies, 4 zero-length segment, 5 bad maximum step, 6 no
  /// equations, 7 too many equations, 10 + code for a derivative error (13 tube, 14 light).
  int SolveSegment(double& z, double* u, int n, double zEnd, double& h, double abserr,
                   double relerr, long fmax, long& calls, double hmax);
  /// The high-order segment solver: Gragg-Bulirsch-Stoer extrapolation of the modified midpoint
  /// rule with step and order control. Its steps end at every join of the lenses' fringe tables
  /// (their pieces are smooth, the joins are not), a stretch with no field is one step, and the
  /// maximum step holds within the fields. The arguments and results are SolveSegment's; h hands
  /// the next step on. Evaluations at the accepted points only reach the ray plot.
  int SolveExtrapolated(double& z, double* u, int n, double zEnd, double& h, double abserr,
                        double relerr, long fmax, long& calls, double hmax);

private:
  struct Stop {
    double z;
    TElement* slit;
  };

  /// The segment solvers' checks of their arguments (results 3 to 7 of SolveSegment, else 0);
  /// raises the accuracies to ten times the rounding unit.
  static int SegmentArguments(double z, int n, double zEnd, double& abserr, double& relerr,
                              double hmax);
  /// du/dz at z; flushes |u_i| < MACHEPS in u itself. Returns the error code (0, 3 or 4).
  int Derivative(double z, double* u, double* du);
  /// The linear trace's part of du/dz: the variations' derivatives from the reference state, the
  /// fields at p and their gradients.
  void LinearDerivative(const double* u, double* du, const double v[3], const Vector3& p,
                        const Vector3& b, const Vector3& e, double n);
  [[nodiscard]] Vector3 FieldSum(int kind, const Vector3& p);
  int Trace(RayRecord* out, bool plot, double zTarget, double x, double y, double th, double ph,
            double dpp, double zOrigin, std::int32_t index);
  int Eval(double z, double* u, double* du);
  /// What every evaluation does first: flush small components of u, the physical velocity and
  /// position, the tube test. Returns 0 or the tube code 3.
  int Enter(double z, double* u, double v[3], Vector3& p);
  /// The side effects of an evaluation without the field: flush, tube test, speed of light.
  int Check(double z, double* u);
  /// One classical step; `known`, when given, is f(z, y) already evaluated.
  int RungeKuttaStep(double z, double* y, double h, double* out, const double* known);
  /// Returns -1 for a negligible step, 0 when started, or an error code (>= 10).
  int RungeKuttaStart(double z, double* y, double& h, bool adjust);
  int AdamsStep(double h);
  RayRecord Record(double z, const double* u, std::int32_t index) const;

  // The extrapolation solver.
  static constexpr int kColumns = 8; ///< extrapolation columns at most: order 16
  /// The joins of every lens's fringe pieces and field regions in laboratory z, ascending.
  void GatherJoins();
  /// Whether no lens's field region overlaps (a, b).
  [[nodiscard]] bool FieldFree(double a, double b) const;
  /// One step of length H from (z, u), f(z, u) in extrapolationStart_, aiming at column k:
  /// returns the column whose result was accepted (its row in extrapolationRows_[column - 1]),
  /// 0 when the step is rejected, or -(10 + code) for a derivative error.
  int ExtrapolationStep(double z, const double* u, double H, int k, double abserr, double relerr);
  std::vector<double> joins_;   ///< every join, the edges too
  std::vector<double> edges_;   ///< the joins where the field itself jumps
  std::vector<double> regions_; ///< the lenses' field regions in laboratory z, (start, end) pairs
  int lastColumn_ = 0;          ///< the last column the last step computed
  int extrapolationOrder_ = 4;  ///< the column the next step aims at
  double extrapolationStart_[kMaxEquations] = {};
  double extrapolationRows_[kColumns][kColumns][kMaxEquations] = {};
  double midpoint_[3][kMaxEquations] = {};
  double columnError_[kColumns + 1] = {};
  double columnStep_[kColumns + 1] = {};

  TSystem& system_;
  const TpmParam* dictionary_;
  TraceSettings settings_;
  RayPlotSink* plot_ = nullptr;
  HitRegistry* hits_ = nullptr;
  std::atomic<long> rayCount_{0};
  long outsideBoreCount_ = 0;
  long failedCount_ = 0;
  const TElement* outsideBore_ = nullptr;
  long evaluations_ = 0;

  // Per-ray context, shared with the derivative function.
  double initialPosition_[3] = {};
  double initialVelocity_[3] = {};
  double chargeToMass_ = 0;
  double scale_[kMaxEquations] = {1, 1, 1, 1, 1};
  bool linear_ = false;                    ///< the linear trace: the variations ride along
  double linearState_[kMaxEquations] = {}; ///< the scaled state at the linear trace's last stop
  double machEps_ = 1e-15;
  double energy0_ = 0;
  double mass_ = 0;
  bool plotting_ = false;
  bool lean_ = true;
  int error_ = 0;

  // Segment solver state: work vectors and the values the steps share.
  int n_ = kEquations;
  double zEnd_ = 0;
  double hmax_ = 0;
  double zk_ = 0;
  double atStart_[kMaxEquations] = {}; ///< f at the last accepted point (z, u)
  double estimator_ = 0;
  long* calls_ = nullptr;
  double work_[10][kMaxEquations] = {};
  double* f_[5] = {};
  double* t_ = nullptr;
  double* k_ = nullptr;
  double* s_ = nullptr;
  double* c_ = nullptr;
  double* d_ = nullptr;

  // What the derivative function looks at, gathered once per ray in list order: the lenses of
  // each field type with their field regions, and the beam tubes.
  struct Lens {
    TElement* element;
    double start; ///< field region, m
    double end;
    double radius2; ///< design radius squared, m^2
  };
  /// Notes the first lens whose bore the ray is outside at z.
  void CheckBore(double z, const double* u);
  std::vector<Lens> lenses_[2];
  std::vector<TElement*> tubes_;

  std::vector<TElement*> byNumber_;
  std::vector<Stop> stops_;
};

} // namespace pelmora
