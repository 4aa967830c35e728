#include "analysis/optimiser.h"
#include "analysis/simplex.h"
#include "base/console.h"
#include "commands/params.h"
#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/run.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/random.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace pelmora {
namespace {

using test::Near;

class Monitor : public OptimObserver {
public:
  void OpenMonitor(const std::string& c) override { caption = c; }
  void AddValue(double v) override { values.push_back(v); }
  void CloseMonitor() override { closed = true; }
  std::string caption;
  std::vector<double> values;
  bool closed = false;
};

ScreenPage PageOf(const std::vector<std::array<double, 4>>& hits) {
  ScreenPage page;
  for (const auto& h : hits) {
    RayRecord r;
    r.x = h[0];
    r.y = h[1];
    r.th = h[2];
    r.ph = h[3];
    page.hits.push_back(r);
  }
  return page;
}

TEST(OptimGoals, ValuesOnAHandMadeScreen) {
  // x: 1, 3, -1 (mean 1, sample sd 2, range 4); y: 2, -2, 0 (mean 0, sd 2, range 4);
  // th: 0.1, 0.3, 0.5 (mean 0.3, range 0.4); ph: 0.2, -0.2, 0 (mean 0, range 0.4).
  const ScreenPage page = PageOf({{1, 2, 0.1, 0.2}, {3, -2, 0.3, -0.2}, {-1, 0, 0.5, 0}});
  const double fwhm = 2.354 * 2;
  struct Case {
    int goal, condition;
    double v0, v1, expected;
  } cases[] = {
      {0, kOptimMinimise, 0, 0, fwhm},
      {1, kOptimMaximise, 0, 0, fwhm},
      {2, kOptimMinimise, 0, 0, fwhm * std::sqrt(2.0)},
      {3, kOptimMinimise, 0, 0, 4},
      {5, kOptimMinimise, 0, 0, 16},
      {0, kOptimEqual, 5, 0, std::fabs(fwhm - 5)}, // target of goals 0 to 5: |G - V0|
      {3, kOptimEqual, 5, 0, 1},
      {5, kOptimEqual, 10, 0, 6},
      {6, kOptimMinimise, 4, 4, 5}, // (1 - 4, 0 - 4): 5 under every condition
      {6, kOptimEqual, 0, 0, 1},    // (0, 0) as "is minimised"
      {9, kOptimMinimise, 0.3, 3, 3},
      {10, kOptimMinimise, 0, 0, std::hypot(0.001, 0.3)}, // zero targets: (mean) x 1e-3 and mean
      {10, kOptimMinimise, 2, 0.6, std::hypot(0.5, 0.5)}, // relative: (1 - 2)/2, (0.3 - 0.6)/0.6
      {11, kOptimMinimise, 0, 0, 0},
      {12, kOptimMinimise, 0, 0, 4 * 4 * 0.4 * 0.4},
      {13, kOptimMinimise, 0, 0, 4 * 0.4},
      {14, kOptimMinimise, 0, 0, 4 * 0.4},
  };
  for (const Case& c : cases) {
    OptimRun run;
    run.goal = c.goal;
    run.condition = c.condition;
    run.target[0] = c.v0;
    run.target[1] = c.v1;
    EXPECT_TRUE(Near(OptimGoalValue(run, page), c.expected, 1e-5 * (1 + c.expected)))
        << "goal " << c.goal;
  }
}

TEST(OptimGoals, PercentWithinRadius) {
  // Radii 1, 2, 3, 4 (um).
  const ScreenPage page = PageOf({{1, 0, 0, 0}, {0, -2, 0, 0}, {-1.8, 2.4, 0, 0}, {0, 4, 0, 0}});
  OptimRun run;
  run.goal = kGoalPercentWithin;
  run.target[0] = 2.5;
  EXPECT_DOUBLE_EQ(OptimGoalValue(run, page), 50);
  run.target[0] = 3; // on the circle counts
  EXPECT_DOUBLE_EQ(OptimGoalValue(run, page), 75);
  run.condition = kOptimEqual;
  run.target[1] = 60;
  EXPECT_DOUBLE_EQ(OptimGoalValue(run, page), 15);
  // The radius field shows under every condition, the percentage only under "is equal to".
  EXPECT_EQ(OptimTargetFields(kGoalPercentWithin, kOptimMaximise).label[0], "R");
  EXPECT_EQ(OptimTargetFields(kGoalPercentWithin, kOptimMaximise).label[1], "");
  EXPECT_EQ(OptimTargetFields(kGoalPercentWithin, kOptimEqual).label[1], "%");
  EXPECT_EQ(OptimTargetFields(0, kOptimMinimise).label[0], "");
  EXPECT_EQ(OptimTargetFields(5, kOptimEqual).unit[0], "um2");
  EXPECT_EQ(OptimGoalText(14), "Limiting emittance (Y)");
  EXPECT_EQ(OptimGoalText(15), "");
}

TEST(OptimRays, SteppedRectangleGoesRoundTheWholeRectangle) {
  OptimRun run;
  run.diam = 3;
  run.div = 0.2;
  run.nRays = 6; // one ray a side and two axial rays
  std::vector<RayRecord> rays;
  BuildOptimRays(run, rays);
  ASSERT_EQ(rays.size(), 10u);
  std::set<std::pair<double, double>> corners;
  for (int k = 0; k < 4; ++k)
    corners.insert({rays[k].x, rays[k].y});
  EXPECT_EQ(corners, (std::set<std::pair<double, double>>{{3, 3}, {3, -3}, {-3, 3}, {-3, -3}}));
  for (std::size_t k = 4; k < rays.size(); ++k)
    EXPECT_EQ(rays[k].x * rays[k].x + rays[k].th * rays[k].th, 0);

  run.nRays = 16; // four a side: the perimeter in steps of D/2, every point once
  BuildOptimRays(run, rays);
  std::set<std::pair<double, double>> points;
  for (int k = 0; k < 16; ++k) {
    const RayRecord& r = rays[std::size_t(k)];
    points.insert({r.x, r.y});
    EXPECT_TRUE(std::fabs(r.x) == 3 || std::fabs(r.y) == 3) << k;
    EXPECT_DOUBLE_EQ(r.th, r.x * 0.2 / 3);
    EXPECT_DOUBLE_EQ(r.ph, r.y * 0.2 / 3);
    EXPECT_DOUBLE_EQ(std::fmod(r.x + 3, 1.5), 0);
    EXPECT_DOUBLE_EQ(std::fmod(r.y + 3, 1.5), 0);
  }
  EXPECT_EQ(points.size(), 16u);

  run.nRays = 3;
  BuildOptimRays(run, rays);
  EXPECT_TRUE(rays.empty());
}

TEST(OptimRays, EllipticalAndRandomSets) {
  OptimRun run;
  run.diam = 2;
  run.div = 0.5;
  run.nRays = 4;
  run.Shape = 1;
  std::vector<RayRecord> rays;
  BuildOptimRays(run, rays);
  const double expected[4][2] = {{0, 0.5}, {2, 0}, {0, -0.5}, {-2, 0}}; // a = 0, 90, 180, 270 deg
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(rays[k].x, expected[k][0], 1e-12);
    EXPECT_EQ(rays[k].y, rays[k].x);
    EXPECT_NEAR(rays[k].th, expected[k][1], 1e-12);
    EXPECT_EQ(rays[k].ph, rays[k].th);
  }
  run.Selection = 1;
  run.nRays = 2000;
  for (const int shape : {0, 1}) {
    run.Shape = shape;
    SeedUniform(11);
    BuildOptimRays(run, rays);
    bool cornerX = false;
    for (int k = 0; k < run.nRays; ++k) {
      const RayRecord& r = rays[std::size_t(k)];
      const double px = std::fabs(r.x) / 2, py = std::fabs(r.y) / 2, pt = std::fabs(r.th) / 0.5,
                   pp = std::fabs(r.ph) / 0.5;
      EXPECT_LE(std::max({px, py, pt, pp}), 1);
      if (shape == 1) {
        EXPECT_LE(px * px + py * py, 1 + 1e-12);
        EXPECT_LE(pt * pt + pp * pp, 1 + 1e-12);
      }
      cornerX = cornerX || (px > 0.8 && py > 0.8);
    }
    EXPECT_EQ(cornerX, shape == 0); // the rectangle reaches its corners, the ellipse cannot
    std::vector<RayRecord> again;
    SeedUniform(11);
    BuildOptimRays(run, again);
    EXPECT_EQ(std::memcmp(again.data(), rays.data(), rays.size() * sizeof(RayRecord)), 0);
  }
}

TEST(OptimMonitor, SlidingWindowFromTheTwentiethValue) {
  OptimMonitorData m;
  EXPECT_EQ(m.initialText(), "0.00");
  for (int k = 1; k <= 19; ++k)
    m.AddValue(10.0 / k);
  EXPECT_EQ(m.points().size(), 19u);
  EXPECT_EQ(m.bottomMax(), 21);
  EXPECT_DOUBLE_EQ(m.leftMax(), 10.05);
  EXPECT_EQ(m.initialText(), "10");
  m.AddValue(1);
  EXPECT_EQ(m.points().size(), 19u);
  EXPECT_EQ(m.points().front()[0], 2);
  EXPECT_EQ(m.bottomMin(), -1);
  EXPECT_EQ(m.bottomMax(), 21);
  for (int k = 0; k < 5; ++k)
    m.AddValue(0.5);
  EXPECT_EQ(m.points().size(), 19u);
  EXPECT_EQ(m.bottomMin(), 4);
  EXPECT_EQ(m.bottomMax(), 26);
  EXPECT_EQ(m.currentText(), "0.5");
}

class OptimiserTest : public ::testing::Test {
protected:
  OptimiserTest()
      : dict(ProgramFolder() + "Parameters.CSV", home.path()), system(&table),
        tracer(system, &dict), screens(system) {
    BuildExampleSystem(system);
    screens.RebuildScreens();
    context = {&system, &tracer, &dict, &screens, nullptr, &console, nullptr, &monitor, false};
    run.goal = 0;
    run.screenNo = 9; // the image screen
    run.nRays = 4;
    run.range = 1;
    run.accuracy = 2;
    run.GoalScale = 1e3;
    run.diam = 0.5;
    run.div = 0.01;
  }

  // The goal at the present parameters, traced with the run's ray set.
  double GoalNow() {
    OptimRun probe = run;
    std::vector<RayRecord> rays;
    BuildOptimRays(probe, rays);
    screens.ClearHits();
    tracer.SetHits(&screens);
    for (std::size_t k = 0; k + 4 < rays.size(); ++k)
      (void)tracer.TraceRay(nullptr, false, -999, rays[k].x, rays[k].y, rays[k].th, rays[k].ph, 0,
                            0, 0);
    return OptimGoalValue(probe, *screens.PageOf(run.screenNo));
  }

  test::TempHome home;
  test::RecordingPrompter prompter;
  TNucMass table;
  TpmParam dict;
  TSystem system;
  TpmOptics tracer;
  ScreenCollector screens;
  test::RecordingConsole console;
  Monitor monitor;
  OptimContext context;
  OptimRun run;
};

TEST_F(OptimiserTest, RefusalsTraceNothing) {
  std::string why;
  ASSERT_TRUE(FillOptimParams(run, {}, dict, system, &why));
  EXPECT_EQ(RunOptimiser(run, context).outcome, kRunRefused);
  // A parameter at zero: the message names it.
  ASSERT_TRUE(FillOptimParams(run, {"EXC5", "ALPHA6"}, dict, system, &why));
  EXPECT_EQ(RunOptimiser(run, context).outcome, kRunRefused);
  // Eleven names are one too many; a name not in the dictionary is skipped.
  EXPECT_FALSE(FillOptimParams(run, std::vector<std::string>(11, "EXC5"), dict, system, &why));
  EXPECT_EQ(why, "Parameter limit exceeded");
  ASSERT_TRUE(FillOptimParams(run, {"NOSUCH", "EXC5"}, dict, system, &why));
  EXPECT_EQ(OptimParamNames(dict, run), std::vector<std::string>{"EXC05"});
  run.screenNo = 3; // a slit
  EXPECT_EQ(RunOptimiser(run, context).outcome, kRunRefused);
  // A ray set without size: every ray the axial ray, every goal 0 from the start.
  run.screenNo = 9;
  run.diam = run.div = 0;
  EXPECT_EQ(RunOptimiser(run, context).outcome, kRunRefused);
  EXPECT_EQ(tracer.rayCount(), 0);
  ASSERT_EQ(prompter.messages.size(), 4u);
  EXPECT_EQ(prompter.messages[3].text.rfind("The ray set has no size (Diam and Div are 0)", 0), 0u);
  EXPECT_EQ(prompter.messages[0].text, "No variable parameters defined");
  EXPECT_EQ(prompter.messages[1].text,
            "Variable parameter ALPHA06 must have a non-zero value.  Correct and try again");
  EXPECT_EQ(prompter.messages[2].kind, MessageKind::Warning);
}

TEST_F(OptimiserTest, BringsADetunedTripletBackToFocus) {
  // Rays round an ellipse in (x, th): the spot is sqrt((x|x)^2 D^2 + (x|th)^2 A^2) wide, a
  // smooth minimum at the point-to-point focus.
  run.Shape = 1;
  run.nRays = 8;
  run.diam = 5;
  run.range = 2; // narrow: the tolerance is a 1e-4 part of the start value
  const double tuned = system.ElementByNumber(6)->Excitation();
  const double focused = GoalNow();
  system.ElementByNumber(6)->SetExcitation(tuned * 1.03, system.SourceBeam());
  const double detuned = GoalNow();
  ASSERT_GT(detuned, 10 * focused);
  std::string why;
  ASSERT_TRUE(FillOptimParams(run, {"EXC6"}, dict, system, &why));
  EXPECT_DOUBLE_EQ(run.params[0].value, tuned * 1.03);
  system.SetSlitsActive(true);
  system.SetTubesActive(true);
  const OptimResult r = RunOptimiser(run, context);
  ASSERT_EQ(r.outcome, kRunDone);
  // The lens is back within 0.05 % of its focusing value and the spot as small as in focus.
  EXPECT_TRUE(Near(system.ElementByNumber(6)->Excitation(), tuned, 5e-4 * std::fabs(tuned)));
  EXPECT_DOUBLE_EQ(system.ElementByNumber(6)->Excitation(), r.best[0]);
  EXPECT_LT(r.finalValue, 2 * focused + 1e-4);
  EXPECT_TRUE(Near(GoalNow(), r.finalValue, 1e-6 * (1 + r.finalValue)));
  EXPECT_TRUE(system.slitsActive && system.tubesActive);
  // Monitor, console and the box.
  EXPECT_EQ(monitor.caption, "X fwhm at SCR9");
  EXPECT_TRUE(monitor.closed);
  EXPECT_EQ(int(monitor.values.size()), r.calls);
  ASSERT_EQ(console.lines.size(), 5u);
  EXPECT_EQ(console.lines[1].rfind(
                "Optimiser finished: " + std::to_string(r.calls) + " calls; Final value = ", 0),
            0u);
  // The goal and the parameter before and after.
  EXPECT_EQ(console.lines[2], "X fwhm: " + FormatGeneral(6, detuned) + " before, " +
                                  FormatGeneral(6, r.finalValue) + " after");
  EXPECT_EQ(console.lines[3],
            "EXC06: " + FormatGeneral(8, tuned * 1.03) + " -> " + FormatGeneral(8, r.best[0]));
  // The line says how the minimiser ended.
  EXPECT_EQ(r.minimiserResult, TSimplex::kConverged);
  EXPECT_EQ(console.lines[1].substr(console.lines[1].size() - 12), " (converged)");
  EXPECT_EQ(OptimEndingText(TSimplex::kBudgetUsed, false), "iteration budget used");
  EXPECT_EQ(OptimEndingText(TSimplex::kAborted, true), "stopped");
  EXPECT_EQ(prompter.messages.back().text, "Done after " + std::to_string(r.calls) +
                                               " calls (converged).\n" + console.lines[2] + "\n" +
                                               console.lines[3]);
}

TEST_F(OptimiserTest, MaximisedGoalReportsANegativeValueAtTheLargestSeen) {
  run.goal = 3; // X extent
  run.condition = kOptimMaximise;
  run.maxIt = 4;
  run.range = 2; // narrow: a unit move is a tenth of the start value
  std::string why;
  ASSERT_TRUE(FillOptimParams(run, {"EXC6"}, dict, system, &why));
  const OptimResult r = RunOptimiser(run, context);
  ASSERT_EQ(r.outcome, kRunDone);
  EXPECT_LT(r.finalValue, 0);
  double largest = 0;
  for (const double v : monitor.values)
    largest = std::max(largest, -v);
  EXPECT_DOUBLE_EQ(-r.finalValue, largest);
  EXPECT_TRUE(Near(GoalNow(), largest, 1e-6 * largest));
  EXPECT_DOUBLE_EQ(system.ElementByNumber(6)->Excitation(), r.best[0]);
}

TEST_F(OptimiserTest, EmptyScreenIsPenalisedAndStopKeepsTheBestPoint) {
  // Rays that cannot reach the screen (a call budget far too small) leave it empty: every
  // evaluation gets the penalty for two missing hits, none takes stale statistics.
  TraceSettings starved;
  starved.maxCalls = 20;
  tracer.SetSettings(starved);
  std::string why;
  ASSERT_TRUE(FillOptimParams(run, {"EXC6"}, dict, system, &why));
  run.maxIt = 2;
  const OptimResult r = RunOptimiser(run, context);
  EXPECT_DOUBLE_EQ(r.finalValue, 2 * kOptimPenalty / 1e3);
  // Nothing better than the start was found: the end says so.
  EXPECT_NE(prompter.messages.back().text.find(
                "\nX fwhm did not improve: " + FormatGeneral(6, 2 * kOptimPenalty / 1e3) +
                "; the parameters keep their start values\nEXC06: "),
            std::string::npos)
      << prompter.messages.back().text;

  tracer.SetSettings(TraceSettings());
  test::StubStop stop(3);
  context.stop = &stop;
  console.lines.clear();
  const OptimResult s = RunOptimiser(run, context);
  EXPECT_EQ(s.outcome, kRunStopped);
  EXPECT_EQ(s.calls, 5); // three allowed, the fourth stops, one at the best point
  EXPECT_EQ(stop.rangeKind, 1);
  EXPECT_EQ(stop.range, 10);
  EXPECT_EQ(stop.stops, 1);
  ASSERT_EQ(console.lines.size(), 5u);
  EXPECT_EQ(console.lines[1], "Optimiser stopped by user");
  EXPECT_EQ(console.lines[3], "EXC06: " + FormatGeneral(8, run.params[0].value) + " -> " +
                                  FormatGeneral(8, s.best[0]));
  EXPECT_EQ(prompter.messages.back().text,
            "Stopped by user\n" + console.lines[2] + "\n" + console.lines[3]);
  double smallest = 1e300;
  for (int k = 0; k < 4; ++k)
    smallest = std::min(smallest, monitor.values[std::size_t(k) + std::size_t(r.calls)]);
  EXPECT_DOUBLE_EQ(s.finalValue, smallest);
  EXPECT_DOUBLE_EQ(system.ElementByNumber(6)->Excitation(), s.best[0]);
}

TEST_F(OptimiserTest, EveryThreadCountGivesTheSameRun) {
  // 200 random rays: enough for the evaluations to be shared out.
  run.Selection = 1;
  run.nRays = 200;
  run.diam = 5;
  run.range = 1;
  run.accuracy = 1;
  const double tuned = system.ElementByNumber(6)->Excitation();
  std::string why;
  std::vector<double> values;
  std::vector<double> best;
  int calls = 0;
  for (const int threads : {1, 3}) {
    system.ElementByNumber(6)->SetExcitation(tuned * 1.02, system.SourceBeam());
    ASSERT_TRUE(FillOptimParams(run, {"EXC6"}, dict, system, &why));
    monitor.values.clear();
    context.threads = threads;
    SeedUniform(4); // the random ray set is drawn before the run
    const OptimResult r = RunOptimiser(run, context);
    ASSERT_EQ(r.outcome, kRunDone) << threads;
    if (threads == 1) {
      values = monitor.values;
      best = r.best;
      calls = r.calls;
      EXPECT_GT(calls, 5);
    } else {
      EXPECT_EQ(monitor.values, values); // every evaluation's goal, bit for bit
      EXPECT_EQ(r.best, best);
      EXPECT_EQ(r.calls, calls);
    }
  }
}

} // namespace
} // namespace pelmora
