/*
 * Tests the optimiser and general-fit presenters against the example triplet, and the optimiser
 * monitor's axis range. The fixture loads the example into a system backed by a mass table and a
 * parameter dictionary read from the program folder. It then empties the current optimisation
 * record and its history. Each test drives a presenter as a dialog would: read the shown fields,
 * edit them, Prepare a run, which also records it in the history, and read the history back.
 */
#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/analysis/genfit_presenter.h"
#include "ui/analysis/optimiser_presenter.h"
#include "util/folders.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

class OptimiserPresenterTest : public ::testing::Test {
protected:
  OptimiserPresenterTest()
      : dictionary(ProgramFolder() + "Parameters.CSV", home.path()), system(&table) {
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
    // Resetting the loaded record and history keeps the tests free of any optimiser run the
    // example file carries.
    system.optimCurrent = OptimRun{};
    system.optimHistory.clear();
  }
  // Members are built in declaration order, so home must come before the dictionary that takes
  // home.path(), and table before the system that keeps its address.
  test::TempHome home;
  TpmParam dictionary;
  TNucMass table;
  TSystem system;
};

TEST_F(OptimiserPresenterTest, ANewSystemShowsASetUpThatCanWork) {
  OptimiserPresenter p(system, dictionary);
  const OptimiserFields f = p.Current();
  EXPECT_EQ(f.description, "");
  EXPECT_EQ(f.goal, 0);
  EXPECT_EQ(f.condition, 0);
  EXPECT_EQ(f.sensitivity, 1); // a GoalScale of 0 is taken as 1e3
  // Not the blank record's Wide and Low with a ray set of no size (19 calls and no change), but
  // the command line's start: Narrow, High, and half the source's 10 um and 0.1 mr.
  EXPECT_EQ(f.range, 2);
  EXPECT_EQ(f.accuracy, 2);
  EXPECT_EQ(f.diam, "5.0");
  EXPECT_EQ(f.div, "0.0500");
  EXPECT_EQ(f.rays, "4");
  EXPECT_TRUE(f.params.empty());
  // rfind with a start of 0 only matches at the front, so this is a prefix test on the one
  // screen's label.
  ASSERT_EQ(p.Screens().size(), 1u);
  EXPECT_EQ(p.Screens()[0].rfind("SCR9", 0), 0u);
}

TEST_F(OptimiserPresenterTest, ParametersAreNamedByTheDictionaryAndLimitedToTen) {
  OptimiserPresenter p(system, dictionary);
  std::vector<std::string> list;
  std::string why;
  // The dictionary turns the lower-case, unpadded "btip6" into its own spelling, "BTIP06".
  ASSERT_TRUE(p.AddParam(list, "btip6", &why)) << why;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], "BTIP06");
  EXPECT_FALSE(p.AddParam(list, "qqq6", &why));
  EXPECT_EQ(why, "Parameter error");
  // A known name repeated is enough to reach ten; the eleventh add is then refused with the limit
  // message.
  while (list.size() < 10)
    list.push_back("BTIP05");
  EXPECT_FALSE(p.AddParam(list, "btip6", &why));
  EXPECT_EQ(why, "Parameter limit exceeded");
}

TEST_F(OptimiserPresenterTest, StartSetsTheCurrentSetUpAndItsHistory) {
  OptimiserPresenter p(system, dictionary);
  OptimiserFields f = p.Current();
  OptimRun run;
  std::string why;
  EXPECT_FALSE(p.Prepare(f, run, &why));
  EXPECT_EQ(why, "No variable parameters defined");
  f.description = "refocus Q2";
  f.params = {"BTIP06"};
  f.diam = "5.0";
  f.div = "0.0500";
  f.range = 2;
  f.sensitivity = 2;
  f.condition = 1;
  // The run's start value for each parameter is read from the element's present excitation.
  ASSERT_TRUE(p.Prepare(f, run, &why)) << why;
  EXPECT_EQ(run.params[0].value, system.ElementByNumber(6)->Excitation()); // the start value
  // The chosen range and sensitivity reach the run record as ScaleFactor 10 and GoalScale 1e6.
  EXPECT_EQ(run.ScaleFactor, 10);
  EXPECT_EQ(run.GoalScale, 1e6);
  // The dialog shows what was started.
  const OptimiserFields shown = p.Current();
  EXPECT_EQ(shown.description, "refocus Q2");
  EXPECT_EQ(shown.params, std::vector<std::string>{"BTIP06"});
  EXPECT_EQ(shown.diam, "5.0");
  EXPECT_EQ(shown.sensitivity, 2);
  EXPECT_EQ(shown.condition, 1);
  // A successful Prepare leaves one entry in the history.
  ASSERT_EQ(p.History().size(), 1u);
  // The fields are otherwise the valid ones above, so the failure and its message come from the
  // ray count alone.
  f.rays = "3";
  EXPECT_FALSE(p.Prepare(f, run, &why));
  EXPECT_NE(why.find("Rays"), std::string::npos);
}

TEST_F(OptimiserPresenterTest, HistoryItemsActOnTheirOwnRecord) {
  OptimiserPresenter p(system, dictionary);
  OptimRun a, b;
  std::snprintf(a.descr, sizeof a.descr, "%s", "same");
  std::snprintf(b.descr, sizeof b.descr, "%s", "other");
  a.goal = 1;
  system.HistoryPush(a);
  system.HistoryPush(b);
  a.goal = 2;
  // HistoryPush puts each record at the front, so the list index, not the description, tells the
  // two "same" records apart.
  system.HistoryPush(a); // [same (goal 2), other, same (goal 1)]
  const auto items = p.History();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].text, "same");
  EXPECT_EQ(items[2].index, 2);
  EXPECT_EQ(p.Load(items[2].index).goal, 1);
  p.ClearItem(items[2].index); // the older "same", not the newer
  ASSERT_EQ(system.optimHistory.size(), 2u);
  EXPECT_EQ(system.optimHistory[0].goal, 2);
  p.ClearList();
  EXPECT_TRUE(p.History().empty());
}

TEST(OptimiserMonitor, TheAxisShowsNegativeValues) {
  OptimMonitorData data;
  // With no values the axis is 0 to 1; positive values give 0 to a little above the largest, 2.0
  // giving 2.01.
  EXPECT_EQ(data.LeftRange(), (std::pair<double, double>{0, 1}));
  data.AddValue(2.0);
  data.AddValue(1.0);
  EXPECT_EQ(data.LeftRange(), (std::pair<double, double>{0, 2.01}));
  OptimMonitorData maximised; // a maximised goal's values are negative
  maximised.AddValue(-3.0);
  maximised.AddValue(-5.0);
  EXPECT_EQ(maximised.LeftRange(), (std::pair<double, double>{-5.0, 0.0}));
}

TEST_F(OptimiserPresenterTest, GenFitRowsAndTheValuesTheScanChanges) {
  system.fitCurrent = GenFitRun{};
  system.fitHistory.clear();
  GenFitPresenter p(system, dictionary);
  GenFitFields f = p.Current();
  EXPECT_TRUE(f.rows.empty());
  EXPECT_EQ(p.TotalRays(f), "Total rays: 0");
  ASSERT_TRUE(p.AddRow(f));
  f.rows[0] = {"th1", "3", "0.1", "0", "0"};
  ASSERT_TRUE(p.AddRow(f));
  // AddRow copies steps and range from the row above.
  EXPECT_EQ(f.rows[1].steps, "3"); // copied from the row above
  EXPECT_EQ(f.rows[1].range, "0.1");
  f.rows[1].name = "btip6";
  f.rows[1].range = "0.002";
  f.rows[1].mean = "-0.19";
  // Two rows of 3 steps each give 3 × 3 = 9 rays.
  EXPECT_EQ(p.TotalRays(f), "Total rays: 9");
  GenFitFields bad = f;
  bad.rows[1].steps = "1.5";
  GenFitRun run;
  std::string why;
  EXPECT_FALSE(p.Prepare(bad, run, &why));
  // A step count that is not a whole number fails the form read.
  EXPECT_EQ(why, "ReadForm error");
  f.description = "Q2 scan";
  const double before = system.ElementByNumber(6)->Excitation();
  ASSERT_TRUE(p.Prepare(f, run, &why)) << why;
  // nVar counts the two rows.
  EXPECT_EQ(run.nVar, 2);
  ASSERT_EQ(p.History().size(), 1u);
  // The scan moves the lens; what was kept in memory comes back.
  system.ElementByNumber(6)->SetExcitation(0.5, system.SourceBeam());
  // RestoreValues puts back the excitation remembered when the scan was prepared.
  p.RestoreValues();
  EXPECT_EQ(system.ElementByNumber(6)->Excitation(), before);
  p.DeleteRow(f, 0);
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].name, "btip6");
  // A mean with more digits than the grid shows keeps them when the row is not edited.
  GenFitRun exact = run;
  exact.var[1].mean = -0.1962415;
  GenFitFields shown = p.Show(exact);
  // Show writes a mean with five decimals, so -0.1962415 appears as "-0.19624".
  EXPECT_EQ(shown.rows[1].mean, "-0.19624");
  GenFitRun again;
  ASSERT_TRUE(p.Prepare(shown, again, &why)) << why;
  // The unedited text still matches, so Prepare keeps the exact mean rather than re-reading the
  // rounded text.
  EXPECT_EQ(again.var[1].mean, -0.1962415);
  p.RestoreValues();
}

} // namespace
} // namespace pelmora
