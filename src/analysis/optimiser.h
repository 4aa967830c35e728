#pragma once
// Optimiser runs: up to ten element parameters are varied by the direction-set minimiser so that
// a goal measured on one screen (a spot size, a position, an emittance) is made as small or as
// large as possible, or brought to a target. Every evaluation traces a small ray set of its own.

#include "model/runs.h"
#include "tracing/ray.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

class ConsoleSink;
class RayPlotData;
class ScreenCollector;
class StopControl;
class TSystem;
class TpmOptics;
class TpmParam;
struct ScreenPage;

constexpr int kOptimGoalCount = 15;
constexpr int kOptimMaxParams = 10;

enum OptimCondition : int { kOptimMinimise = 0, kOptimMaximise = 1, kOptimEqual = 2 };
enum OptimGoalIndex : int { kGoalPercentWithin = 8 };

/// The goal's text ("X fwhm", ...); empty outside 0..14.
[[nodiscard]] std::string OptimGoalText(int goal);
/// "is minimised", "is maximised", "is equal to".
[[nodiscard]] std::string OptimConditionText(int condition);

/// The target fields a goal shows under a condition: label and unit of V0 and V1, empty labels
/// for hidden fields. Under "is equal to" the goal's own fields; otherwise only the fields the
/// goal reads under every condition (the reference point of goals 6, 9, 10, 11 and the radius of
/// goal 8).
struct TargetFields {
  std::string label[2];
  std::string unit[2];
};
[[nodiscard]] TargetFields OptimTargetFields(int goal, int condition);

/// G of a goal over a screen's hits (at least 2). Goals 0 to 5 under "is equal to" give
/// |G - V0|. Goal 8 is the percentage of hits with x^2 + y^2 <= V0^2 (V0 a radius in um); under
/// "is equal to" |G - V1| (V1 in %).
[[nodiscard]] double OptimGoalValue(const OptimRun& run, const ScreenPage& page);

/// The value an evaluation gets when the goal's screen has fewer than 2 hits (per hit missing).
constexpr double kOptimPenalty = 1e15;

/// The run's ray set: nRays start records and four spare zero records (x, y um; th, ph mr).
/// Stepped rectangular sets go round the rectangle of half-widths diam (x, y) and div (th, ph)
/// in four equal runs; stepped elliptical sets follow x = y = D sin a, th = ph = A cos a; random
/// sets draw from U (the program's generator). Fewer than 4 rays give an empty set.
void BuildOptimRays(const OptimRun& run, std::vector<RayRecord>& rays);

/// The parameter's name for a slot: the dictionary name with the first element ("EXC03").
[[nodiscard]] std::string OptimParamName(const TpmParam& dictionary, const ParamRef& ref);
/// The names of the used slots, in order.
[[nodiscard]] std::vector<std::string> OptimParamNames(const TpmParam& dictionary,
                                                       const OptimRun& run);

/// Fills the ten slots from parameter names (as the dialog's list holds them): each name found
/// in the dictionary gets the next slot with the query operation and the current value of its
/// first element; names not found are skipped. More than ten names: "Parameter limit exceeded"
/// in error and false. Returns true otherwise (with no slot filled when nothing was found).
bool FillOptimParams(OptimRun& run, const std::vector<std::string>& names,
                     const TpmParam& dictionary, TSystem& system, std::string* error);

/// The step scale s (0.1, 1, 10 for Wide, Normal, Narrow) and the tolerance (0.1, 0.01, 0.001
/// for Low, Normal, High accuracy). Out-of-range indices count as Normal.
[[nodiscard]] double OptimStepScale(int range);
[[nodiscard]] double OptimTolerance(int accuracy);
/// The goal multiplier; 0 (a record that never had one) is taken as 1e3.
[[nodiscard]] double OptimGoalScale(const OptimRun& run);

/// What the run's windows show: the monitor's chart, the envelope and screens windows.
class OptimObserver {
public:
  virtual ~OptimObserver() = default;
  virtual void OpenMonitor(const std::string& /*caption*/) {}
  virtual void AddValue(double /*value*/) {}
  virtual void CloseMonitor() {}
  /// Parameters changed: the system window redraws its list.
  virtual void ParametersChanged() {}
  /// An evaluation's rays are traced: the envelope and screens windows repaint.
  virtual void RaysTraced() {}
};

/// The monitor chart as data: every value up to the 19th, then a sliding window of 19 points
/// with the bottom axis from count - 21 to count + 1.
class OptimMonitorData {
public:
  void AddValue(double v);
  [[nodiscard]] int count() const { return count_; }
  [[nodiscard]] const std::vector<std::array<double, 2>>& points() const { return points_; }
  [[nodiscard]] double leftMax() const { return leftMax_; }
  /// The left axis: from 0 (or the lowest value shown, when it is negative: a maximised goal's
  /// values are) to the first value's 1.005 or the highest value shown, whichever is higher.
  [[nodiscard]] std::pair<double, double> LeftRange() const;
  [[nodiscard]] double bottomMin() const { return bottomMin_; }
  [[nodiscard]] double bottomMax() const { return bottomMax_; }
  /// "Initial value:" and "Current value:" texts (4 significant digits; "0.00" before any).
  [[nodiscard]] const std::string& initialText() const { return initial_; }
  [[nodiscard]] const std::string& currentText() const { return current_; }

private:
  int count_ = 0;
  std::vector<std::array<double, 2>> points_;
  double leftMax_ = 0;
  double bottomMin_ = 0, bottomMax_ = 21;
  std::string initial_ = "0.00", current_ = "0.00";
};

/// What a run works with; the stop control, console, plot and observer may be absent.
struct OptimContext {
  TSystem* system = nullptr;
  TpmOptics* tracer = nullptr;
  const TpmParam* dictionary = nullptr;
  ScreenCollector* screens = nullptr;
  StopControl* stop = nullptr;
  ConsoleSink* console = nullptr;
  RayPlotData* plot = nullptr;
  OptimObserver* observer = nullptr;
  bool livePlot = false;
  /// Threads that trace an evaluation's rays (from 64 rays on; not with the live plot or
  /// ripple); the run is the same for any number.
  int threads = 1;
};

struct OptimResult {
  int outcome = -1;      ///< RunOutcome: -1 refused, 0 done, 1 stopped by the user
  int calls = 0;         ///< objective calls, the final evaluation included
  double finalValue = 0; ///< the best F / GoalScale (negative for a maximised goal)
  int minimiserResult = 0;
  std::vector<double> best; ///< the parameter values set at the end, per used slot
};

/// Why the set-up cannot run (a message for a warning box), or an empty text: no used slot
/// ("No variable parameters defined"), a start value near zero, a goal or screen that is not
/// there, fewer than 4 rays, a ray set without size (Diam and Div 0: all rays axial).
[[nodiscard]] std::string CheckOptimRun(const OptimRun& run, const TSystem& system,
                                        const TpmParam& dictionary);

/// The slots with a parameter.
[[nodiscard]] int UsedSlots(const OptimRun& run);

/// Whether a set-up is the all-zero record of a system that never had one: its range "Wide" and
/// accuracy "Low" move a parameter by ten times its value per unit step and stop within one such
/// unit, and its ray set has no size; nothing a user would want to refocus with.
[[nodiscard]] bool IsBlankOptimRun(const OptimRun& run);
/// A blank set-up's start: range Narrow and accuracy High.
void SetNewOptimRunSteps(OptimRun& run);
/// A ray set without size (Diam and Div 0) takes the source's: half its widest width (um) and
/// angle (mr). Returns whether it did.
bool TakeSourceRaySize(OptimRun& run, const TSystem& system);

/// How the minimiser ended, for the closing line: "converged", "iteration budget used",
/// "stopped" (by the user) or "aborted".
[[nodiscard]] std::string OptimEndingText(int minimiserResult, bool stopped);

/// Runs the optimiser from the slots' start values, leaving the parameters at the best point.
/// Slits and tubes are off during the run and restored after it. Refusals are shown as warnings.
OptimResult RunOptimiser(const OptimRun& run, OptimContext& context);

} // namespace pelmora
