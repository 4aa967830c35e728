#pragma once
// A ray at one plane, and the seams through which the tracer reports: the ray plot and the
// screens' hit registration.

#include <cstdint>

namespace pelmora {

/// One ray at one plane; also the hit record of the screens.
struct RayRecord {
  double x = 0;           ///< um
  double y = 0;           ///< um
  double th = 0;          ///< mr, 1000 vx / vz
  double ph = 0;          ///< mr, 1000 vy / vz
  double dpp = 0;         ///< %, 50 (E - E0) / E0
  double z = 0;           ///< m
  std::int32_t index = 0; ///< the caller's ray number, -1 for a run's reference ray
};

/// Receives the paths of plotted rays.
class RayPlotSink {
public:
  virtual ~RayPlotSink() = default;
  virtual void BeginRay() = 0;
  virtual void AddPoint(double x_um, double y_um, double z_m) = 0;
  virtual void RemoveLastRay() = 0;
  virtual void Redraw() = 0;
};

/// Receives the ray at every stop plane it reaches (the screen collector keeps those at screens).
class HitRegistry {
public:
  virtual ~HitRegistry() = default;
  /// Called before the first stop of every traced ray.
  virtual void Prepare() {}
  virtual void RegisterHit(const RayRecord& record) = 0;
};

/// The ray integrators.
enum Integrator : std::int32_t {
  /// Adams-Bashforth-Moulton of order four, started by Runge-Kutta steps: the program's solver.
  kIntegratorAdams = 0,
  /// Gragg-Bulirsch-Stoer extrapolation with step and order control (orders 4 to 16), stepping
  /// from one join of the fringe tables to the next.
  kIntegratorExtrapolation = 1,
};

/// The solver settings of a trace.
struct TraceSettings {
  double absAcc = 1e-9;          ///< absolute accuracy
  double relAcc = 1e-9;          ///< relative accuracy
  double machEps = 1e-15;        ///< scaled state components below this are set to 0
  double maxStep = 0.1;          ///< m, used when autoStep is off
  bool autoStep = true;          ///< the step limit is half the shortest multipole
  std::int32_t maxCalls = 50000; ///< field evaluations per segment
  bool plotOnlyReaching = false; ///< a lost ray is removed from the plot
  std::int32_t integrator = kIntegratorAdams;
};

/// Results of TraceRay.
enum TraceResult : int {
  kTraceDone = 0,
  kTraceSolverFailed = 1,
  kTraceSlitStop = 2,
  kTraceTubeHit = 3,
  kTraceSpeedOfLight = 4,
};

} // namespace pelmora
