/*
 * Varies element parameters with a simplex minimiser until a goal read from one screen's hits is
 * minimised, maximised or brought to a target. RunOptimiser first checks the set-up with
 * CheckOptimRun and builds a fixed ray set with BuildOptimRays. It then turns slits and tubes off
 * and points the tracer's hits at the screen collector. The simplex works in scaled coordinates
 * that start at the step scale s; each evaluation turns them into parameter values, traces the
 * rays (serially, or through OptimWorkers), and scores the screen page with OptimGoalValue. A last
 * evaluation leaves the system at the best point, a report goes to the console and a message box,
 * and slits, tubes and the hit registry are restored.
 */
#include "analysis/optimiser.h"

#include "analysis/rayplot.h"
#include "analysis/simplex.h"
#include "base/console.h"
#include "base/report.h"
#include "commands/apply.h"
#include "commands/params.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "tracing/run.h"
#include "util/numtext.h"
#include "util/random.h"
#include "util/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pelmora {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A goal's dialog text and, for its two target fields, a label and a unit; an empty label means
// that field is not shown.
struct GoalRow {
  const char* text;
  const char* label[2];
  const char* unit[2];
};

// Labels and units of the target fields under "is equal to".
constexpr GoalRow kGoals[kOptimGoalCount] = {
    {"X fwhm", {"X", ""}, {"um", ""}},
    {"Y fwhm", {"Y", ""}, {"um", ""}},
    {"Radius fwhm", {"R", ""}, {"um", ""}},
    {"X extent", {"X", ""}, {"um", ""}},
    {"Y extent", {"Y", ""}, {"um", ""}},
    {"Total area", {"X", "Y"}, {"um2", "um"}},
    {"Position (um)", {"X", "Y"}, {"um", "um"}},
    {"Astigmatism", {"", ""}, {"", ""}},
    {"% within radius", {"R", "%"}, {"um", ""}},
    {"Mean divergence (mr)", {"th", "ph"}, {"mr", "mr"}},
    {"Mean X and th", {"X", "th"}, {"um", "mr"}},
    {"Mean Y and ph", {"Y", "ph"}, {"um", "mr"}},
    {"Limiting emittance (total)", {"", ""}, {"", ""}},
    {"Limiting emittance (X)", {"", ""}, {"", ""}},
    {"Limiting emittance (Y)", {"", ""}, {"", ""}},
};

// Goals 10 and 11: a deviation relative to a non-zero target, or scaled by 1e-3 against zero.
double Relative(double mean, double target, double scaleAtZero) {
  // E.g. a mean of 110 against a target of 100 gives 0.1; a mean of 50 against a target of 0,
  // scaled by 0.001, gives 0.05.
  return target != 0 ? (mean - target) / target : (mean - target) * scaleAtZero;
}

} // namespace

// Only slots with a positive code are in use; empty slots may sit anywhere in the array.
int UsedSlots(const OptimRun& run) {
  int n = 0;
  for (const ParamRef& p : run.params)
    n += p.code > 0 ? 1 : 0;
  return n;
}

std::string OptimGoalText(int goal) {
  return goal >= 0 && goal < kOptimGoalCount ? kGoals[goal].text : "";
}

std::string OptimConditionText(int condition) {
  static const char* const kTexts[3] = {"is minimised", "is maximised", "is equal to"};
  return condition >= 0 && condition < 3 ? kTexts[condition] : "";
}

// Both fields appear under "is equal to". Under the other conditions a field appears only if the
// goal reads its target anyway, e.g. goal 8 under "is minimised" shows R but not %.
TargetFields OptimTargetFields(int goal, int condition) {
  TargetFields f;
  if (goal < 0 || goal >= kOptimGoalCount) return f;
  const GoalRow& row = kGoals[goal];
  for (int k = 0; k < 2; ++k) {
    // Under the other conditions a field stays when the goal reads it anyway.
    const bool readAlways = goal == 6 || goal == 9 || goal == 10 || goal == 11 ||
                            (goal == kGoalPercentWithin && k == 0);
    if (condition == kOptimEqual || readAlways) {
      f.label[k] = row.label[k];
      f.unit[k] = row.unit[k];
    }
  }
  return f;
}

double OptimGoalValue(const OptimRun& run, const ScreenPage& page) {
  ScreenSummary s;
  ComputeScreenSummary(page, s);
  const CoordSummary& x = s.coord[0];
  const CoordSummary& y = s.coord[1];
  const CoordSummary& th = s.coord[2];
  const CoordSummary& ph = s.coord[3];
  // v0 and v1 are the two target fields; which goals read them is decided case by case below.
  const double v0 = run.target[0], v1 = run.target[1];
  double g = 0;
  switch (run.goal) {
  case 0:
    g = std::fabs(x.fwhm);
    break;
  case 1:
    g = std::fabs(y.fwhm);
    break;
  case 2:
    g = std::sqrt(float(x.fwhm * x.fwhm + y.fwhm * y.fwhm));
    break;
  case 3:
    g = std::fabs(x.range);
    break;
  case 4:
    g = std::fabs(y.range);
    break;
  case 5:
    g = std::fabs(float(x.range * y.range));
    break;
  case 6:
    // The distance of the mean spot from the target point (v0, v1), so the goal is 0 when the beam
    // centre sits on the target.
    g = std::hypot(x.mean - v0, y.mean - v1);
    break;
  case 7:
    g = s.ratioSpan;
    break;
  case kGoalPercentWithin: {
    long inside = 0;
    for (const RayRecord& r : page.hits)
      inside += r.x * r.x + r.y * r.y <= v0 * v0 ? 1 : 0;
    g = page.hits.empty() ? 0 : 100.0 * double(inside) / double(page.hits.size());
    // Under "is equal to" the goal becomes the distance from the wanted percentage v1, e.g. 80 %
    // inside with a target of 90 gives 10.
    if (run.condition == kOptimEqual) g = std::fabs(g - v1);
    break;
  }
  case 9:
    g = std::hypot(th.mean - v0, ph.mean - v1);
    break;
  case 10:
    g = std::hypot(Relative(x.mean, v0, 0.001), Relative(th.mean, v1, 1));
    break;
  case 11:
    g = std::hypot(Relative(y.mean, v0, 0.001), Relative(ph.mean, v1, 1));
    break;
  case 12:
    // The first factor is cast to double, so the whole product is formed in double.
    g = double(x.range) * y.range * th.range * ph.range;
    break;
  case 13:
    g = double(x.range) * th.range;
    break;
  case 14:
    g = double(y.range) * ph.range;
    break;
  default:
    break;
  }
  // Goals 0 to 5 subtract their target only here, e.g. an X fwhm of 12 against 10 gives 2. Goals 6
  // and 8 to 11 used their targets above, and goals 7 and 12 to 14 use none.
  if (run.condition == kOptimEqual && run.goal >= 0 && run.goal <= 5) g = std::fabs(g - v0);
  return g;
}

void BuildOptimRays(const OptimRun& run, std::vector<RayRecord>& rays) {
  rays.clear();
  const int n = run.nRays;
  if (n < 4) return;
  // Four default records follow the n rays; every tracing loop stops at size - 4, so they are
  // never traced.
  rays.assign(std::size_t(n) + 4, RayRecord());
  const double D = run.diam, A = run.div;
  const bool ellipt = run.Shape == 1;
  // Selection 1 draws each ray from U within limits. In the elliptic shape, ph's limit shrinks
  // with th and y's limit with x, so each pair falls inside an ellipse of half-axes A or D.
  if (run.Selection == 1) {
    for (int k = 0; k < n; ++k) {
      RayRecord& r = rays[std::size_t(k)];
      r.th = U(-A, A);
      const double lph = ellipt ? std::sqrt(std::fmax(0.0, A * A - r.th * r.th)) : A;
      r.ph = U(-lph, lph);
      r.x = U(-D, D);
      const double ly = ellipt ? std::sqrt(std::fmax(0.0, D * D - r.x * r.x)) : D;
      r.y = U(-ly, ly);
    }
  } else if (ellipt) {
    // n points evenly spaced in angle, with x = y = D sin a and th = ph = A cos a. E.g. n = 4, j =
    // 1 gives a = pi/2, x = y = D and th = ph = 0 up to rounding.
    for (int j = 0; j < n; ++j) {
      const double a = 2 * kPi * j / n;
      RayRecord& r = rays[std::size_t(j)];
      r.x = r.y = D * std::sin(a);
      r.th = r.ph = A * std::cos(a);
    }
  } else {
    // Round the unit square from (1, -1): up the right side, left along the top, down the left
    // side, right along the bottom; m points a side, corners once. (x, th) and (y, ph) follow
    // the same point scaled by D and A.
    const int m = n / 4;
    // t runs from -1 up to 1 - step, so each side starts at its own corner and stops short of the
    // next one. E.g. m = 4 gives t = -1, -0.5, 0, 0.5.
    const double step = 2.0 / m;
    int k = 0;
    for (int side = 0; side < 4; ++side) {
      for (int i = 0; i < m; ++i, ++k) {
        const double t = -1 + i * step;
        double u = NAN, v = NAN;
        switch (side) {
        case 0:
          u = 1, v = t;
          break;
        case 1:
          u = -t, v = 1;
          break;
        case 2:
          u = -1, v = -t;
          break;
        default:
          u = t, v = -1;
          break;
        }
        RayRecord& r = rays[std::size_t(k)];
        r.x = D * u;
        r.y = D * v;
        r.th = A * u;
        r.ph = A * v;
      }
    }
  }
}

std::string OptimParamName(const TpmParam& dictionary, const ParamRef& ref) {
  return dictionary.ParamLabel(ref.code, ref.first);
}

std::vector<std::string> OptimParamNames(const TpmParam& dictionary, const OptimRun& run) {
  std::vector<std::string> names;
  for (const ParamRef& p : run.params)
    if (p.code > 0) names.push_back(OptimParamName(dictionary, p));
  return names;
}

// Clears every slot, then fills the slots in name order. A name that does not parse as an element
// parameter is skipped without an error and takes no slot. The count check runs on the raw name
// list before any parsing.
bool FillOptimParams(OptimRun& run, const std::vector<std::string>& names,
                     const TpmParam& dictionary, TSystem& system, std::string* error) {
  if (names.size() > std::size_t(kOptimMaxParams)) {
    if (error) *error = "Parameter limit exceeded";
    return false;
  }
  for (ParamRef& p : run.params)
    p = ParamRef();
  int slot = 0;
  for (const std::string& name : names) {
    ParsedCommand cmd;
    const DictionaryEntry* entry = nullptr;
    if (dictionary.Parse(name, system, &cmd, &entry) != kParseElement) continue;
    ParamRef& p = run.params[slot++];
    p = cmd;
    p.op = kOpQuery;
    p.value = 0;
    std::vector<double> values;
    (void)ApplyToRange(system, dictionary, entry, p, &values, true, nullptr);
    if (!values.empty()) p.value = values.front();
  }
  return true;
}

// Range 0, 1 and 2 give 0.1, 1 and 10, and any other value gives 1. This is the simplex's starting
// coordinate, so it also sets the size of its first steps relative to the start value.
double OptimStepScale(int range) {
  return range == 0 ? 0.1 : range == 2 ? 10.0 : 1.0;
}
// Accuracy 0, 1 and 2 give 0.1, 0.01 and 0.001, and any other value gives 0.01.
double OptimTolerance(int accuracy) {
  return accuracy == 0 ? 0.1 : accuracy == 2 ? 0.001 : 0.01;
}
// A GoalScale of 0 means 1e3; the objective is multiplied by this scale, and it is divided out
// again for display.
double OptimGoalScale(const OptimRun& run) {
  return run.GoalScale == 0 ? 1e3 : run.GoalScale;
}

// The first value sets the top of the value axis 0.5 % above itself and fixes the initial text.
// From the 20th value on, the oldest point is dropped, so at most 19 points are kept, and the
// count axis slides, e.g. to 4..26 at count 25.
void OptimMonitorData::AddValue(double v) {
  ++count_;
  if (count_ == 1) {
    leftMax_ = 1.005 * v;
    initial_ = FormatGeneral(4, v);
  }
  current_ = FormatGeneral(4, v);
  if (count_ > 19) {
    points_.erase(points_.begin());
    bottomMin_ = count_ - 21;
    bottomMax_ = count_ + 1;
  }
  points_.push_back({double(count_), v});
}

// The range always includes 0 and leftMax_; when everything is equal it is widened by 1, e.g. all
// zeros give (0, 1).
std::pair<double, double> OptimMonitorData::LeftRange() const {
  double lo = 0, hi = std::max(0.0, leftMax_);
  for (const auto& p : points_) {
    lo = std::min(lo, p[1]);
    hi = std::max(hi, p[1]);
  }
  if (!(hi > lo)) hi = lo + 1;
  return {lo, hi};
}

// A run counts as blank only when its description is empty and its slots, ray count, iteration
// limit, range and accuracy are all zero.
bool IsBlankOptimRun(const OptimRun& run) {
  return run.descr[0] == '\0' && UsedSlots(run) == 0 && run.nRays == 0 && run.maxIt == 0 &&
         run.range == 0 && run.accuracy == 0;
}

// New runs start with the largest step scale (10) and the finest tolerance (0.001).
void SetNewOptimRunSteps(OptimRun& run) {
  run.range = 2;
  run.accuracy = 2;
}

// Only fills a ray set with no size, taking half the larger of source values 3 and 4 and of 5 and
// 6. Returns false and leaves the run alone when either field is already set.
bool TakeSourceRaySize(OptimRun& run, const TSystem& system) {
  if (run.diam != 0 || run.div != 0) return false;
  run.diam = std::max(system.SourceValue(3), system.SourceValue(4)) / 2;
  run.div = std::max(system.SourceValue(5), system.SourceValue(6)) / 2;
  return true;
}

// Returns the first failing check's text, or an empty text when all pass. A zero start value is
// refused because the objective sets each parameter to its start value times p / s, which stays 0
// whatever p is.
std::string CheckOptimRun(const OptimRun& run, const TSystem& system, const TpmParam& dictionary) {
  if (UsedSlots(run) == 0) return "No variable parameters defined";
  for (const ParamRef& p : run.params)
    if (p.code > 0 && std::fabs(p.value) < 1e-12)
      return "Variable parameter " + OptimParamName(dictionary, p) +
             " must have a non-zero value.  Correct and try again";
  if (run.goal < 0 || run.goal >= kOptimGoalCount)
    return "Unknown goal " + std::to_string(run.goal);
  if (run.condition < 0 || run.condition > 2)
    return "Unknown condition " + std::to_string(run.condition);
  const TElement* screen = system.ElementByNumber(run.screenNo);
  if (!screen || screen->Kind() != kKindScreen)
    return "Element " + std::to_string(run.screenNo) + " is not a SCREEN of the system";
  if (run.nRays < 4) return "The ray set needs at least 4 rays";
  if (!std::isfinite(run.diam) || !std::isfinite(run.div)) return "Diam and Div must be numbers";
  // Every ray of such a set is the axial ray: every goal is 0 from the start and nothing moves.
  if (run.diam == 0 && run.div == 0)
    return "The ray set has no size (Diam and Div are 0): every ray would be the axial ray. Give "
           "it a size "
           "with Diam (um) and Div (mr)";
  return {};
}

// A user stop overrides whatever the minimiser returned.
std::string OptimEndingText(int minimiserResult, bool stopped) {
  if (stopped) return "stopped";
  switch (minimiserResult) {
  case TSimplex::kConverged:
    return "converged";
  case TSimplex::kBudgetUsed:
    return "iteration budget used";
  case TSimplex::kStopped:
    return "stopped";
  default:
    return "aborted";
  }
}

namespace {

// The objective's rays on several threads. Every evaluation copies the system, its parameters
// just set, to each worker; the rays' hits are handed to the screens in ray order, so that the
// goal is the one a single thread computes.
class OptimWorkers {
public:
  explicit OptimWorkers(int threads) : pool_(threads), workers_(std::size_t(threads)) {}

  void Trace(const TSystem& system, const TpmOptics& tracer, const std::vector<RayRecord>& rays,
             std::vector<RayRecord>& out) {
    // The four trailing records of the ray set are not traced; each ray gets its own slot in
    // hits_.
    const std::size_t count = rays.size() - 4;
    hits_.assign(count, {});
    for (Worker& w : workers_) {
      // The copies are rebuilt on every call, so each worker traces with the parameters this
      // evaluation has just set.
      w.copy.emplace(system, tracer);
      w.copy->tracer->SetHits(&w.recorder);
      w.recorder.hits = &hits_;
    }
    pool_.ForEach(count, [&](int worker, std::size_t k) {
      Worker& w = workers_[std::size_t(worker)];
      const RayRecord& r = rays[k];
      // The recorder's slot is set before the ray is traced, so every hit lands in that ray's list
      // whichever worker traces it.
      w.recorder.ray = k;
      (void)w.copy->tracer->TraceRay(&out[k], false, -999.0, r.x, r.y, r.th, r.ph, r.dpp, r.z, 0);
    });
  }

  // Hits are handed on ray by ray, in ray order, so the screen page holds them in the same order
  // as serial tracing would.
  void HandOn(ScreenCollector& screens) const {
    for (const std::vector<RayRecord>& ray : hits_)
      for (const RayRecord& hit : ray)
        screens.RegisterHit(hit);
  }

private:
  struct Recorder : HitRegistry {
    std::vector<std::vector<RayRecord>>* hits = nullptr;
    std::size_t ray = 0;
    void RegisterHit(const RayRecord& r) override { (*hits)[ray].push_back(r); }
  };
  struct Worker {
    std::optional<TracerCopy> copy; // made again for every evaluation
    Recorder recorder;
  };
  WorkerPool pool_;
  std::vector<Worker> workers_;
  std::vector<std::vector<RayRecord>> hits_;
};

} // namespace

OptimResult RunOptimiser(const OptimRun& run, OptimContext& c) {
  OptimResult result;
  TSystem& system = *c.system;
  TpmOptics& tracer = *c.tracer;
  const TpmParam& dictionary = *c.dictionary;
  ScreenCollector& screens = *c.screens;
  if (const std::string why = CheckOptimRun(run, system, dictionary); !why.empty()) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return result;
  }
  std::vector<ParamRef> slots;
  for (const ParamRef& p : run.params)
    if (p.code > 0) slots.push_back(p);
  const int n = int(slots.size());

  std::vector<RayRecord> rays, out;
  BuildOptimRays(run, rays);
  out.assign(rays.size(), RayRecord());

  const bool slits = system.slitsActive, tubes = system.tubesActive;
  HitRegistry* const hits = tracer.hits();
  system.SetSlitsActive(false);
  system.SetTubesActive(false);
  // The screen pages are rebuilt when the chosen screen has none, so the page exists when the goal
  // is read.
  if (!screens.PageOf(run.screenNo)) screens.RebuildScreens();
  tracer.SetHits(&screens);
  if (c.plot) tracer.SetPlot(c.plot);

  const double s = OptimStepScale(run.range);
  const double t0 = OptimTolerance(run.accuracy);
  const double goalScale = OptimGoalScale(run);
  // Every coordinate starts at s, which maps back to each parameter's start value.
  std::vector<double> x(std::size_t(n), s);
  std::vector<double> bestPoint = x;
  double bestValue = 1e20;
  double startValue = 0; // the first evaluation's, at the start values
  int calls = 0;
  if (c.observer)
    c.observer->OpenMonitor(OptimGoalText(run.goal) + " at " +
                            system.ElementByNumber(run.screenNo)->ElementName());
  if (c.stop) {
    c.stop->StartMonitor();
    c.stop->SetProgressRange(1, 0, 10);
  }

  // Many rays on several threads, each evaluation's system copied to every worker; not with the
  // live plot, nor with ripple, whose draws follow the order of the rays.
  std::unique_ptr<OptimWorkers> parallel;
  // At least 64 traced rays are needed before the work is spread over threads.
  if (c.threads > 1 && rays.size() >= 4 + 64 && !(c.plot && c.livePlot) && !system.rippleActive)
    parallel = std::make_unique<OptimWorkers>(c.threads);

  TSimplex simplex;
  const auto objective = [&](const double* p, int count, double& value, int) {
    ++calls;
    for (int i = 0; i < count; ++i)
      SetParameter(system, dictionary, slots[std::size_t(i)],
                   slots[std::size_t(i)].value * p[i] / s);
    if (c.observer) c.observer->ParametersChanged();
    if (c.plot) c.plot->ClearPlot();
    screens.ClearHits();
    if (parallel) {
      parallel->Trace(system, tracer, rays, out);
      parallel->HandOn(screens);
      // The copies do the tracing on their own, so the traced rays are added to the main tracer's
      // counts here.
      tracer.AddRayCounts(long(rays.size()) - 4, 0);
    } else {
      for (std::size_t k = 0; k + 4 < rays.size(); ++k) {
        const RayRecord& r = rays[k];
        (void)tracer.TraceRay(&out[k], c.livePlot && c.plot, -999.0, r.x, r.y, r.th, r.ph, r.dpp,
                              r.z, 0);
      }
    }
    if (c.plot && c.livePlot) c.plot->Redraw();
    if (c.observer) c.observer->RaysTraced();
    // Fewer than 2 hits carry no statistics: a penalty that grows with each hit missing.
    const ScreenPage* page = screens.PageOf(run.screenNo);
    const std::size_t got = page ? page->hits.size() : 0;
    double f = NAN;
    if (got < 2) {
      // No hits give twice the penalty and one hit gives it once, so the minimiser is pushed
      // toward points where more rays reach the screen.
      f = kOptimPenalty * double(2 - got);
    } else {
      f = OptimGoalValue(run, *page) * goalScale;
      // Maximising is done by minimising the negated goal.
      if (run.condition == kOptimMaximise) f = -f;
    }
    value = f;
    if (calls == 1) startValue = f;
    // The best point is tracked here, from every evaluation, rather than taken from the
    // minimiser's return.
    if (f < bestValue) {
      bestValue = f;
      bestPoint.assign(p, p + count);
    }
    if (c.observer) c.observer->AddValue(f / goalScale);
    // When the monitor is no longer running, the stop flag is set and the evaluation returns
    // false.
    if (c.stop && !c.stop->MonitorRunning()) {
      simplex.stopRequested = true;
      return false;
    }
    if (c.stop) c.stop->SetProgress(calls, 1);
    return true;
  };
  result.minimiserResult = simplex.Minimise(objective, x.data(), nullptr, run.maxIt, t0, 0, n);
  // The final evaluation leaves the parameters at the best point.
  double last = 0;
  const std::vector<double> best = bestPoint;
  // The stop flag is read before the closing evaluation, which could set it again.
  const bool stopped = simplex.stopRequested;
  (void)objective(best.data(), n, last, calls);
  result.calls = calls;
  result.finalValue = bestValue / goalScale;
  for (int i = 0; i < n; ++i)
    result.best.push_back(slots[std::size_t(i)].value * best[std::size_t(i)] / s);

  // What the run did: the goal and every parameter before and after.
  std::vector<std::string> lines;
  // The sign undoes the negation used for maximising, so the report shows the goal as measured.
  const double sign = run.condition == kOptimMaximise ? -1.0 : 1.0;
  const std::string goal = OptimGoalText(run.goal);
  if (bestValue < startValue)
    lines.push_back(goal + ": " + FormatGeneral(6, sign * startValue / goalScale) + " before, " +
                    FormatGeneral(6, sign * bestValue / goalScale) + " after");
  else
    lines.push_back(goal + " did not improve: " + FormatGeneral(6, sign * startValue / goalScale) +
                    "; the parameters keep their start values");
  const std::vector<std::string> names = OptimParamNames(dictionary, run);
  for (int i = 0; i < n; ++i)
    lines.push_back((std::size_t(i) < names.size() ? names[std::size_t(i)]
                                                   : "parameter " + std::to_string(i + 1)) +
                    ": " + FormatGeneral(8, slots[std::size_t(i)].value) + " -> " +
                    FormatGeneral(8, result.best[std::size_t(i)]));
  std::string details;
  for (const std::string& line : lines)
    details += "\n" + line;

  // A stopped run still leaves the parameters at the best point found; only the wording and the
  // outcome differ.
  if (stopped) {
    if (c.console) {
      c.console->AddLine("");
      c.console->AddLine("Optimiser stopped by user");
      for (const std::string& line : lines)
        c.console->AddLine(line);
      c.console->AddLine("");
    }
    (void)ShowMessage(MessageKind::Warning, "Warning", "Stopped by user" + details);
    result.outcome = kRunStopped;
  } else {
    if (c.console) {
      c.console->AddLine("");
      c.console->AddLine("Optimiser finished: " + std::to_string(calls) +
                         " calls; Final value = " + FormatGeneral(5, result.finalValue) + " (" +
                         OptimEndingText(result.minimiserResult, false) + ")");
      for (const std::string& line : lines)
        c.console->AddLine(line);
      c.console->AddLine("");
    }
    (void)ShowMessage(MessageKind::Information, "Information",
                      "Done after " + std::to_string(calls) + " calls (" +
                          OptimEndingText(result.minimiserResult, false) + ")." + details);
    result.outcome = kRunDone;
  }
  if (c.observer) c.observer->CloseMonitor();
  if (c.stop) c.stop->StopMonitor();
  // Restored only after the closing evaluation, so the final trace also runs with slits and tubes
  // off.
  system.SetSlitsActive(slits);
  system.SetTubesActive(tubes);
  tracer.SetHits(hits);
  return result;
}

} // namespace pelmora
