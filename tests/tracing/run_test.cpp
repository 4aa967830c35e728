/*
 * Tests the ray-run layer: the fixed byte layout, checks and backup file of RaySettings, MulDiv's
 * rounding, and what RunTrace does with progress lines, stops, refusals, plot limits, ripple and
 * the element values it changes during a run. The RunTest fixture wires a source and one screen
 * into a RunContext, and its console and prompter record every message. RunLogWith turns a whole
 * seeded run into text, with hits and plot calls written as hexadecimal floats. Runs with several
 * threads, or with ranks simulated by LocalHub and LocalGroup, are then compared bit for bit
 * against a single-threaded run.
 */
#include "base/console.h"
#include "commands/params.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "util/folders.h"
#include "util/process_group.h"
#include "util/random.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

// Forwards to AddElement and returns its result; the numbers in trailing comments at call sites
// are the element numbers that ElementByNumber and PageOf later look up.
int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

// Reads the four bytes from `at` as a little-endian unsigned integer, low byte first: bytes 0x32 0
// 0 0 give 50. The caller must keep at + 3 inside the array.
std::uint32_t U32At(const std::array<std::uint8_t, kRaySettingsSize>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Checks fixed offsets in the encoded block, that decoding gives the values back, that the
// integrator lives in one byte only, and how the backup file is saved, loaded and refused.
TEST(RaySettings, LayoutDefaultsAndBackup) {
  RaySettings s = DefaultRaySettings();
  s.sourceKind = 3;
  s.secondSlit = 7;
  s.single[4] = 0.5;
  std::strcpy(s.rayFile, "rays.csv");
  s.rayFormat = 2;
  s.previousN = 33;
  s.onlyReaching = 1;
  // Fields left unchanged keep their defaults in the encoding, so the checks at offsets 4, 56, 60,
  // 96, 97 and 112 read default settings.
  const auto b = EncodeRaySettings(s);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(U32At(b, 4), 2u);    // random
  EXPECT_EQ(U32At(b, 56), 100u); // N
  EXPECT_EQ(U32At(b, 60), 50u);
  EXPECT_EQ(b[96], 1); // Auto
  EXPECT_EQ(b[97], 0); // the Adams solver
  EXPECT_EQ(U32At(b, 112), 50000u);
  // The ray file name is stored as a nul-terminated string starting at byte 128.
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[128]), "rays.csv");
  EXPECT_EQ(U32At(b, 384), 2u);
  EXPECT_EQ(U32At(b, 416), 33u);
  EXPECT_EQ(U32At(b, 420), 1u);
  RaySettings back;
  ASSERT_TRUE(DecodeRaySettings(b.data(), b.size(), back));
  EXPECT_EQ(back.single[4], 0.5);
  EXPECT_EQ(back.machEps, 1e-15);
  EXPECT_EQ(back.minZStep, 0.002);
  EXPECT_EQ(back.secondSlit, 7);
  // An integrator byte of 0 decodes to the Adams solver.
  EXPECT_EQ(TraceSettingsOf(back).integrator, kIntegratorAdams);
  // The high-order integrator in the spare byte after Auto; nothing else moves.
  s.integrator = kIntegratorExtrapolation;
  const auto high = EncodeRaySettings(s);
  EXPECT_EQ(high[97], 1);
  // Compares every byte with the first encoding except byte 97, so a change of integrator must
  // shift no other field.
  for (std::size_t i = 0; i < b.size(); ++i)
    if (i != 97) {
      EXPECT_EQ(high[i], b[i]) << i;
    }
  ASSERT_TRUE(DecodeRaySettings(high.data(), high.size(), back));
  EXPECT_EQ(TraceSettingsOf(back).integrator, kIntegratorExtrapolation);
  s.integrator = 0;
  test::TempHome home;
  const std::string path = home.path() + kRayBackupFile;
  ASSERT_TRUE(SaveRaySettings(path, s));
  RaySettings loaded;
  // A saved file read back gives the fields that were saved, here previousN 33.
  ASSERT_TRUE(LoadRaySettings(path, loaded));
  EXPECT_EQ(loaded.previousN, 33);
  std::ofstream(path, std::ios::binary) << std::string(100, '\x05'); // too short: ignored
  EXPECT_FALSE(LoadRaySettings(path, loaded));
  // After the short file, n is still 100, the default that `loaded` already held.
  EXPECT_EQ(loaded.n, 100);
  // A backup whose MACHEPS is no sensible number: the defaults, not NaN statistics.
  s.machEps = INFINITY;
  ASSERT_TRUE(SaveRaySettings(path, s));
  // A refused load still leaves `loaded` at the defaults: previousN falls from the saved 33 to 0,
  // and mode is the default 2.
  EXPECT_FALSE(LoadRaySettings(path, loaded));
  EXPECT_EQ(loaded.machEps, 1e-15);
  EXPECT_EQ(loaded.previousN, 0);
  EXPECT_EQ(loaded.mode, 2);
  EXPECT_FALSE(LoadRaySettings(home.path() + "none.pmr", loaded));
}

// Each case changes one field of fresh defaults and names the message CheckRaySettings must
// return; an empty message means the settings pass.
TEST(RaySettings, Checks) {
  struct Case {
    void (*change)(RaySettings&);
    const char* message;
  } cases[] = {
      {[](RaySettings&) {}, ""},
      {[](RaySettings& s) {
         // autoStep is cleared together with maxStep here and in the infinite case below, so the
         // maximum step is the value under test.
         s.autoStep = 0;
         s.maxStep = 0;
       },
       "Maximum step size must be positive"},
      {[](RaySettings& s) { s.n = -1; }, "The number of rays must not be negative"},
      {[](RaySettings& s) { s.absAcc = -1e-9; },
       "The accuracies must not be negative, nor both zero"},
      {[](RaySettings& s) { s.absAcc = s.relAcc = 0; },
       "The accuracies must not be negative, nor both zero"},
      {[](RaySettings& s) { s.maxCalls = 13; }, "Max field calls per ray must be at least 14"},
      {[](RaySettings& s) { s.absAcc = INFINITY; }, "The accuracies must be finite numbers"},
      {[](RaySettings& s) { s.relAcc = NAN; }, "The accuracies must be finite numbers"},
      {[](RaySettings& s) { s.relAcc = 1; }, "The accuracies must be numbers below 1"},
      {[](RaySettings& s) { s.absAcc = 1e308; }, "The accuracies must be numbers below 1"},
      {[](RaySettings& s) { s.machEps = INFINITY; }, "MACHEPS must be a number from 0 to 1e-6"},
      {[](RaySettings& s) { s.machEps = 1e308; }, "MACHEPS must be a number from 0 to 1e-6"},
      {[](RaySettings& s) { s.machEps = 1; }, "MACHEPS must be a number from 0 to 1e-6"},
      {[](RaySettings& s) { s.machEps = -1e-15; }, "MACHEPS must be a number from 0 to 1e-6"},
      {[](RaySettings& s) { s.machEps = NAN; }, "MACHEPS must be a number from 0 to 1e-6"},
      {[](RaySettings& s) {
         s.autoStep = 0;
         s.maxStep = INFINITY;
       },
       "Maximum step size must be a finite number"},
      {[](RaySettings& s) { s.mode = 4; }, "Unknown ray-set mode 4"},
      {[](RaySettings& s) { s.sourceKind = 9; }, "Unknown source kind 9"},
      {[](RaySettings& s) { s.energy = 3; }, "Unknown energy distribution 3"},
      {[](RaySettings& s) { s.maxRaysPerGraph = -1; }, "Max rays per graph must not be negative"},
      {[](RaySettings& s) { s.minZStep = NAN; },
       "Min z step on graph must be a number from 0 to 1000 m"},
      {[](RaySettings& s) { s.single[2] = -INFINITY; },
       "The single ray's start values must be finite numbers"},
      {[](RaySettings& s) { s.rayFormat = 7; }, "Unknown ray-set file format 7"},
      {[](RaySettings& s) { s.previousN = -2; },
       "The number of rays before the ray-set file must not be negative"},
      {[](RaySettings& s) { s.integrator = 2; }, "Unknown integrator 2"},
  };
  // Rebuilt from the defaults for each case, so one case's change never carries into the next.
  for (const Case& c : cases) {
    RaySettings s = DefaultRaySettings();
    c.change(s);
    EXPECT_EQ(CheckRaySettings(s), c.message);
  }
}

// MulDiv(a, b, c) gives a * b / c rounded to the nearest integer, with halves rounded away from
// zero. For example, 100 * 2 / 3 = 66.67 gives 67, 1 * 1 / 2 = 0.5 gives 1 and -0.5 gives -1.
TEST(MulDivTest, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(12, 0, 3), 0);
  EXPECT_EQ(MulDiv(12, 1, 3), 4);
  EXPECT_EQ(MulDiv(12, 2, 3), 8);
  EXPECT_EQ(MulDiv(100, 1, 3), 33);
  EXPECT_EQ(MulDiv(100, 2, 3), 67);
  EXPECT_EQ(MulDiv(1, 1, 2), 1);
  EXPECT_EQ(MulDiv(-1, 1, 2), -1);
  // A zero divisor gives -1 rather than a quotient.
  EXPECT_EQ(MulDiv(5, 5, 0), -1);
}

// A source followed by a screen at z = 1 m, so the screen is element 2. The run context has no
// stop control and no plot, and every test starts from random seed 3.
class RunTest : public ::testing::Test {
protected:
  RunTest() : system(&table), tracer(system), rays(system), screens(system) {
    Add(system, MakeSource(1, 1, 1, 3, 10, 10, 0.1, 0.1));
    Add(system, MakeScreen(1.0));
    run = {&system, &tracer, &rays, &screens, nullptr, &console, nullptr};
    SeedUniform(3);
  }
  TNucMass table;
  TSystem system;
  TpmOptics tracer;
  TRaySet rays;
  ScreenCollector screens;
  test::RecordingConsole console;
  RunContext run;
  test::RecordingPrompter prompter;
};

// With n = 3, progress lines follow rays 1 and 2 but not the third; 33 and 67 are MulDiv(100, 1,
// 3) and MulDiv(100, 2, 3).
TEST_F(RunTest, ProgressLinesAndHits) {
  RaySettings s = DefaultRaySettings();
  s.n = 3;
  s.volume = 1;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"1 rays (33 %)", "2 rays (67 %)"}));
  EXPECT_EQ(tracer.rayCount(), 4); // the reference ray too
  ASSERT_EQ(screens.PageOf(2)->hits.size(), 4u);
  // The reference ray's hit comes first on the screen page and carries index -1.
  EXPECT_EQ(screens.PageOf(2)->hits[0].index, -1);
  console.lines.clear();
  s.n = 0;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_TRUE(console.lines.empty());
  // With n = 0 only the reference ray is traced and no progress line appears.
  EXPECT_EQ(tracer.rayCount(), 1);
  EXPECT_TRUE(prompter.messages.empty()) << prompter.Texts();
  s.n = 1000;
  console.lines.clear();
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(console.lines.size(), 12u); // at most 12 lines in any run
}

// StubStop(2) ends the run early, yet the hits traced before the stop stay on the screen page and
// the result is kRunStopped.
TEST_F(RunTest, StopByTheUserKeepsTheHits) {
  test::StubStop stop(2);
  run.stop = &stop;
  RaySettings s = DefaultRaySettings();
  s.volume = 1;
  EXPECT_EQ(RunTrace(s, run), kRunStopped);
  EXPECT_EQ(stop.starts, 1);
  // The stop control is started once, with the number of rays as its range: the default N of 100.
  EXPECT_EQ(stop.range, 100);
  EXPECT_EQ(stop.stops, 0);                           // a stopped run does not end the sentry
  EXPECT_EQ(screens.PageOf(2)->hits.size(), 1u + 3u); // reference and three rays
  test::StubStop patient(1000);
  run.stop = &patient;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  // A run that reaches its end stops the control once; its last value is 99, one less than the
  // range of 100.
  EXPECT_EQ(patient.stops, 1);
  EXPECT_EQ(patient.last, 99);
}

// Each refusal ends the run with kRunRefused and leaves its reason as the prompter's latest
// message. The steps below repair one cause at a time to reach the next check.
TEST_F(RunTest, RefusalsAndUnavailableRaySets) {
  RaySettings s = DefaultRaySettings();
  s.autoStep = 0;
  s.maxStep = 0;
  EXPECT_EQ(RunTrace(s, run), kRunRefused);
  EXPECT_EQ(prompter.messages.back().text, "Maximum step size must be positive");
  s = DefaultRaySettings();
  // Setting source value 9 to 0 makes the run refuse for source energy; setting it to 3 lets the
  // later runs pass that check.
  system.SetSourceValue(9, 0);
  EXPECT_EQ(RunTrace(s, run), kRunRefused);
  EXPECT_EQ(prompter.messages.back().text, "Source energy must be positive");
  system.SetSourceValue(9, 3);
  s.sourceKind = kSourceTwoSlits;
  // A single slit is not enough for the two-slit source.
  Add(system, MakeSlit(0.0, 10, 10)); // 3
  EXPECT_EQ(RunTrace(s, run), kRunRefused);
  EXPECT_EQ(prompter.messages.back().text, "Can't find two slits");
  Add(system, MakeSlit(0.0, 20, 20)); // 4, at the same place
  EXPECT_EQ(RunTrace(s, run), kRunRefused);
  EXPECT_EQ(prompter.messages.back().text, "Slits are in the same place!");
  system.ElementByNumber(4)->cen = 0.5;
  system.ElementByNumber(3)->cen = 0.1; // not at z = 0: asked, and No refuses
  EXPECT_EQ(RunTrace(s, run), kRunRefused);
  EXPECT_EQ(prompter.messages.back().text, "Object slit is not at z=0...  Continue?");
  system.ElementByNumber(3)->cen = 0.0;
  // With the object slit back at z = 0 the run asks nothing, so the count of messages does not
  // change.
  const std::size_t before = prompter.messages.size();
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(prompter.messages.size(), before);
  // Stepped mode offers only the elliptical volume: the reference ray, then the message.
  s = DefaultRaySettings();
  s.mode = kModeStepped;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(prompter.messages.back().text, "Rayset option not yet implemented");
  EXPECT_EQ(tracer.rayCount(), 1);
}

// Counts the rays the plot receives and loses.
class CountingPlot : public RayPlotSink {
public:
  void BeginRay() override { ++begun; }
  void AddPoint(double, double, double) override {}
  void RemoveLastRay() override { ++removed; }
  void Redraw() override {}
  // begun counts rays started and removed counts rays taken back, so begun minus removed is what
  // the plot keeps.
  int begun = 0, removed = 0;
};

TEST_F(RunTest, PlotLimitCountsRaysShownAndSkipsLostOnes) {
  CountingPlot plot;
  run.plot = &plot;
  RaySettings s = DefaultRaySettings();
  s.n = 40;
  s.volume = 1;
  s.maxRaysPerGraph = 5;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(plot.begun, 5); // the reference ray is the first of them
  EXPECT_EQ(plot.removed, 0);
  // A slit that stops about half the rays: with "only reaching" the lost ones leave the plot and
  // do not count, so five rays that reach the screen stay.
  Add(system, MakeSlit(0.5, 40, 40));
  s.slits = 1;
  s.onlyReaching = 1;
  plot = CountingPlot();
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_GT(plot.removed, 0);
  // A lost ray is begun and then removed, so the difference counts the rays left on the plot.
  EXPECT_EQ(plot.begun - plot.removed, 5);
  // No limit: every ray is drawn, the reference ray and all N.
  s.maxRaysPerGraph = 0;
  s.onlyReaching = 0;
  plot = CountingPlot();
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  // 41 is the reference ray plus the 40 rays of N.
  EXPECT_EQ(plot.begun, 41);
}

TEST_F(RunTest, ARunLeavesEveryStoredValueAsItWas) {
  // A link block with 10 % uniform ripple on a lens's pole-tip field: every ray of a random run
  // sees another field, and the system afterwards holds what it held before.
  test::TempHome home;
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", home.path());
  Add(system, MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03));
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->SetLinkTerm(0, {3, 3, 3, 1.0}); // BTIP3 = p x 1
  // 0.3 is the excitation the link sets; the checks below expect every rippled value within 0.3
  // plus or minus 5 %.
  link->data.v[10] = 0.3;
  link->data.v[11] = 10; // relative ripple, %
  link->data.v[13] = 1;  // uniform
  Add(system, std::move(link));
  system.RefreshExcitations();
  TElement& lens = *system.ElementByNumber(3);
  lens.SetExcitation(0.25, system.SourceBeam()); // not what the link says: the run's links move it
  // Excitation and strength before the run, compared exactly after it.
  const double exc = lens.Excitation(), k = lens.Strength();
  // What the lens held when each ray began.
  class Seen : public RayPlotSink {
  public:
    explicit Seen(const TElement& e) : lens_(e) {}
    // Records the lens's excitation at the start of every ray; the set keeps only distinct values.
    void BeginRay() override { values.insert(lens_.Excitation()); }
    void AddPoint(double, double, double) override {}
    void RemoveLastRay() override {}
    void Redraw() override {}
    std::set<double> values;

  private:
    const TElement& lens_;
  } seen(lens);
  // A tracer built with the parameter dictionary is swapped into a copy of the fixture's run
  // context, together with the recording plot.
  TpmOptics linked(system, &dictionary);
  RunContext r = run;
  r.tracer = &linked;
  r.plot = &seen;
  RaySettings s = DefaultRaySettings();
  s.mode = kModeRandom;
  s.ripple = 1;
  s.n = 50;
  ASSERT_EQ(RunTrace(s, r), kRunDone);
  // More than 40 distinct values among the rays shows that the ripple draws a new field for each
  // ray.
  EXPECT_GT(seen.values.size(), 40u);
  EXPECT_GT(*seen.values.begin(), 0.3 * 0.95 - 1e-12);
  EXPECT_LT(*seen.values.rbegin(), 0.3 * 1.05 + 1e-12);
  // After the run, the lens holds the excitation set before it, not the link's 0.3, and the link's
  // own stored value is unchanged.
  EXPECT_EQ(lens.Excitation(), exc);
  EXPECT_EQ(lens.Strength(), k);
  EXPECT_EQ(system.ElementByNumber(4)->data.v[10], 0.3);
}

// With ripple = 1, the default mode turns rippleActive on, but a single-ray run turns it off
// although ripple is still 1.
TEST_F(RunTest, RippleSwitchFollowsTheSettings) {
  RaySettings s = DefaultRaySettings();
  s.ripple = 1;
  s.n = 0;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_TRUE(system.rippleActive);
  s.mode = kModeSingle;
  EXPECT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_FALSE(system.rippleActive);
}

// Everything a run leaves, as text: the hits of every screen in order, the plot's calls, the
// counts. Equal texts are equal runs, bit for bit.
class PlotLog : public RayPlotSink {
public:
  void BeginRay() override { text += "B\n"; }
  void AddPoint(double x, double y, double z) override {
    text += Exact(x) + " " + Exact(y) + " " + Exact(z) + "\n";
  }
  void RemoveLastRay() override { text += "R\n"; }
  void Redraw() override { text += "D\n"; }
  // Formats with %a, the exact hexadecimal form of the double, so two logs match only when every
  // value matches bit for bit. 40 chars hold the longest such text, for example
  // -0x1.fffffffffffffp+1023.
  static std::string Exact(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%a", v);
    return s;
  }
  std::string text;
};

// A seeded run with ripple, energy spread, slits and a tube, logged bit for bit: outcome, counts,
// every screen's hits and every plot call. `own` draws from a stream of the calling thread
// instead of the program-wide generator (processes simulated by threads each draw their own).
std::string RunLogWith(const TpmParam& dictionary, int threads, bool onlyReaching, int stopAfter,
                       ProcessGroup* group, bool own) {
  // Every call builds its own table, system, tracer and collectors, so ranks running in parallel
  // threads share only the dictionary.
  TNucMass table;
  TSystem system(&table);
  // Source, slit, a rippled lens pair in a tube, two screens.
  Add(system, MakeSource(1, 1, 1, 3, 20, 20, 0.4, 0.4));
  Add(system, MakeSlit(0.3, 30, 30));                          // 2
  Add(system, MakeMultipole(0.6, 2, 0, 5, 0.3, 0.05, 0.03));   // 3
  Add(system, MakeMultipole(0.75, 2, 0, 5, -0.3, 0.05, 0.03)); // 4
  Add(system, MakeTube(0.675, 0.4, 8, 8));                     // 5
  Add(system, MakeScreen(0.9));                                // 6
  Add(system, MakeScreen(1.1));                                // 7
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->SetLinkTerm(0, {3, 3, 3, 1.0});
  link->data.v[10] = 0.3;
  link->data.v[11] = 5;
  link->data.v[13] = 2; // Gauss ripple
  Add(system, std::move(link));
  system.RefreshExcitations();
  system.SetSourceValue(7, 2); // 2 keV energy spread
  TpmOptics tracer(system, &dictionary);
  TRaySet rays(system);
  ScreenCollector screens(system);
  PlotLog plot;
  test::StubStop stop(stopAfter);
  // A stop control is passed only when stopAfter is positive; the console is left out.
  RunContext run{&system, &tracer, &rays, &screens, stopAfter > 0 ? &stop : nullptr,
                 nullptr, &plot};
  run.threads = threads;
  run.group = group;
  RaySettings s = DefaultRaySettings();
  s.mode = kModeRandom;
  s.volume = 1;
  s.energy = 2;
  s.ripple = 1;
  s.slits = 1;
  s.tubes = 1;
  s.n = 300;
  s.maxRaysPerGraph = 25;
  s.onlyReaching = onlyReaching ? 1 : 0;
  // With `own` set, the run draws from the KeyedRandomStream held by `stream` for this call.
  // Otherwise the program-wide generator is reseeded with 11.
  std::optional<KeyedRandomStream> stream;
  if (own)
    stream.emplace(11, 0);
  else
    SeedUniform(11);
  const int outcome = RunTrace(s, run);
  // Outcome, ray count and rays outside the bore come first, so a stopped run can be recognised by
  // how the log starts.
  std::string log = "outcome " + std::to_string(outcome) + " rays " +
                    std::to_string(tracer.rayCount()) + " outside " +
                    std::to_string(tracer.raysOutsideBore()) + "\n";
  for (const ScreenPage& page : screens.pages()) {
    log += "screen " + std::to_string(page.screen->Number()) + "\n";
    for (const RayRecord& r : page.hits)
      log += std::to_string(r.index) + " " + PlotLog::Exact(r.x) + " " + PlotLog::Exact(r.y) + " " +
             PlotLog::Exact(r.th) + " " + PlotLog::Exact(r.ph) + " " + PlotLog::Exact(r.dpp) + "\n";
  }
  return log + plot.text;
}

// Reads the dictionary from the program folder under a temporary home; the run then uses the
// program-wide generator and no process group.
std::string RunLog(int threads, bool onlyReaching, int stopAfter) {
  test::TempHome home;
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", home.path());
  return RunLogWith(dictionary, threads, onlyReaching, stopAfter, nullptr, false);
}

// Processes simulated by threads: each rank's calls meet the others' at a barrier.
class LocalHub {
public:
  // One slot per rank and a barrier that all `size` ranks must reach. Every rank has to make the
  // same sequence of Gather and Broadcast calls, or the barrier never opens.
  explicit LocalHub(int size) : slots_(std::size_t(size)), barrier_(size) {}
  std::vector<std::vector<std::uint8_t>> Gather(int rank, const std::vector<std::uint8_t>& mine) {
    // The first barrier makes sure every slot is written before rank 0 copies them. The second
    // keeps any rank from overwriting its slot in a later Gather before that copy is done. Ranks
    // other than 0 return an empty list.
    slots_[std::size_t(rank)] = mine;
    barrier_.arrive_and_wait();
    std::vector<std::vector<std::uint8_t>> all;
    if (rank == 0) all = slots_;
    barrier_.arrive_and_wait();
    return all;
  }
  int Broadcast(int rank, int value) {
    // Only rank 0's value counts. The first barrier publishes it to all ranks; the second stops
    // rank 0 from writing the next broadcast before every rank has read this one.
    if (rank == 0) value_ = value;
    barrier_.arrive_and_wait();
    const int root = value_;
    barrier_.arrive_and_wait();
    return root;
  }
  [[nodiscard]] int size() const { return int(slots_.size()); }

private:
  std::vector<std::vector<std::uint8_t>> slots_;
  std::barrier<> barrier_;
  int value_ = 0;
};

class LocalGroup : public ProcessGroup {
public:
  // Binds one rank to a shared hub; Size is the hub's rank count.
  LocalGroup(LocalHub& hub, int rank) : hub_(hub), rank_(rank) {}
  [[nodiscard]] int Rank() const override { return rank_; }
  [[nodiscard]] int Size() const override { return hub_.size(); }
  std::vector<std::vector<std::uint8_t>> Gather(const std::vector<std::uint8_t>& mine) override {
    return hub_.Gather(rank_, mine);
  }
  int Broadcast(int value) override { return hub_.Broadcast(rank_, value); }

private:
  LocalHub& hub_;
  int rank_;
};

// The logs of every rank of a run shared by `processes` (the root's stop control stops after
// stopAfter rays).
std::vector<std::string> SharedRunLogs(const TpmParam& dictionary, int processes, int threads,
                                       int stopAfter) {
  // One thread per rank, each building its own system and drawing from its own random stream; only
  // rank 0 gets a stop control, with stopAfter.
  LocalHub hub(processes);
  std::vector<std::string> logs(static_cast<std::size_t>(processes));
  std::vector<std::thread> ranks;
  for (int r = 0; r < processes; ++r)
    ranks.emplace_back([&, r] {
      LocalGroup group(hub, r);
      logs[std::size_t(r)] =
          RunLogWith(dictionary, threads, false, r == 0 ? stopAfter : 0, &group, true);
    });
  for (std::thread& t : ranks)
    t.join();
  return logs;
}

// The root's log must equal a one-process run drawn from its own stream. Non-root logs are short
// because they hold only the reference ray each traced itself.
TEST(SharedRuns, ProcessesGiveTheRootTheRunOfOneBitForBit) {
  test::TempHome home;
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", home.path());
  const std::string one = RunLogWith(dictionary, 1, false, 0, nullptr, true);
  EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 300);
  // Shares that do not divide the chunks evenly, with one and with two threads per process.
  for (const auto& [processes, threads] : {std::pair{2, 1}, {3, 2}}) {
    const std::vector<std::string> logs = SharedRunLogs(dictionary, processes, threads, 0);
    EXPECT_EQ(logs[0], one) << processes << " processes";
    // The others feed no screens: only the reference ray each traced itself.
    for (std::size_t r = 1; r < logs.size(); ++r)
      EXPECT_LT(logs[r].size(), one.size() / 4) << r;
  }
}

// Only the root has a stop control, yet every other rank must end with the same outcome as the
// stopped one-process run, and the root's log must equal that run's log.
TEST(SharedRuns, TheRootsStopEndsEveryProcess) {
  test::TempHome home;
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", home.path());
  const std::string one = RunLogWith(dictionary, 1, false, 40, nullptr, true);
  ASSERT_EQ(one.rfind("outcome 1 ", 0), 0u);
  const std::vector<std::string> logs = SharedRunLogs(dictionary, 3, 1, 40);
  EXPECT_EQ(logs[0], one);
  for (std::size_t r = 1; r < logs.size(); ++r)
    EXPECT_EQ(logs[r].rfind("outcome 1 ", 0), 0u) << r;
}

// For both settings of onlyReaching, runs with 2 and 3 threads must give the same log as one
// thread. The checks on the one-thread log make sure it reaches the second screen and has more
// than 300 lines, so the comparison covers real work.
TEST(ThreadedRuns, EveryThreadCountGivesTheSameRunBitForBit) {
  for (const bool onlyReaching : {false, true}) {
    const std::string one = RunLog(1, onlyReaching, 0);
    EXPECT_NE(one.find("screen 7\n-1 "),
              std::string::npos); // the reference ray reached both screens
    EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 300);
    for (const int threads : {2, 3})
      EXPECT_EQ(RunLog(threads, onlyReaching, 0), one) << threads << " threads";
  }
}

// A stop after 40 rays must cut a three-thread run at the same point as one thread, down to every
// hit and plot call.
TEST(ThreadedRuns, AStopEndsTheRunWhereOneThreadWouldEndIt) {
  const std::string one = RunLog(1, false, 40);
  EXPECT_EQ(one.rfind("outcome 1 ", 0), 0u) << one.substr(0, 40);
  EXPECT_EQ(RunLog(3, false, 40), one);
}

} // namespace
} // namespace pelmora
