#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "ui/tracing/point_picker.h"
#include "ui/tracing/rayset_presenter.h"
#include "ui/tracing/screens_presenter.h"
#include "util/folders.h"
#include "util/numtext.h"

#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(PointPicker, TwoDifferentClicksGiveTheRangeAndCancelNothing) {
  PointPicker picker;
  EXPECT_FALSE(picker.Click(1.0)); // not picking
  picker.Start();
  EXPECT_EQ(picker.Request(), "Click point 1");
  EXPECT_FALSE(picker.Click(6.6));
  EXPECT_EQ(picker.Request(), "Click point 2");
  EXPECT_FALSE(picker.Click(6.6)); // the same z: point 2 is asked for again
  EXPECT_TRUE(picker.picking());
  const auto range = picker.Click(6.2);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 6.2);
  EXPECT_EQ(range->second, 6.6);
  EXPECT_FALSE(picker.picking());
  picker.Start();
  EXPECT_FALSE(picker.Click(1.0));
  picker.Cancel();
  EXPECT_FALSE(picker.Click(2.0)); // nothing after Cancel
}

class TracingPresentersTest : public ::testing::Test {
protected:
  TracingPresentersTest() : system(&table), screens(system) {
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
    screens.RebuildScreens();
  }
  RayRecord Hit(double x, double y, int index) {
    RayRecord r;
    r.x = x, r.y = y, r.index = index;
    r.z = screens.pages().at(0).screen->cen;
    return r;
  }
  test::TempHome home;
  TNucMass table;
  TSystem system;
  ScreenCollector screens;
};

TEST_F(TracingPresentersTest, AScreenWithoutHitsShowsNothingOfAnEarlierRun) {
  long counter = 3;
  ScreensPresenter presenter(screens, [&counter] { return counter; });
  ASSERT_EQ(presenter.Tabs().size(), 1u);
  EXPECT_EQ(presenter.Tabs()[0].rfind("SCR9: ", 0), 0u) << presenter.Tabs()[0];
  for (int i = 0; i < 3; ++i)
    screens.RegisterHit(Hit(0.1 * i, -0.2 * i, i - 1));
  ScreenShot shot = presenter.Draw();
  EXPECT_FALSE(shot.empty);
  EXPECT_EQ(shot.image.passing, 3);
  EXPECT_EQ(shot.countLabel, "3 rays of 3");
  EXPECT_NE(shot.table[1][1], "");
  // The run ends with its count; an optimiser's rays on the same tracer then leave the window's
  // transmission alone: it counts against the run whose hits it shows.
  screens.SetRunRays(3);
  counter = 10305;
  shot = presenter.Draw();
  EXPECT_EQ(shot.countLabel, "3 rays of 3 (the last trace run)");
  EXPECT_EQ(shot.table[6][2], "3") << shot.table[6][1];
  screens.ClearHits();
  counter = 0;
  shot = presenter.Draw();
  EXPECT_TRUE(shot.empty);
  EXPECT_EQ(shot.image.side, 0);
  EXPECT_EQ(shot.countLabel, "0 rays of 0");
  ASSERT_EQ(shot.table.size(), 7u);
  EXPECT_EQ(shot.table[1][0], "Mean");
  for (std::size_t r = 1; r < shot.table.size(); ++r)
    for (std::size_t c = 1; c < shot.table[r].size(); ++c)
      EXPECT_EQ(shot.table[r][c], "") << r << "," << c;
}

TEST_F(TracingPresentersTest,
       AFilterOnAScreenWithoutHitsLetsNothingThroughAndOffsetsMoveTheCaption) {
  // A second screen, upstream, that no ray reaches.
  auto screen = std::make_unique<TElement>();
  screen->SetKind(kKindScreen);
  screen->cen = 1.0;
  ASSERT_GE(system.AddElement(screen), 0);
  screens.RebuildScreens();
  ASSERT_EQ(screens.pages().size(), 2u);
  ScreensPresenter presenter(screens, [] { return 2L; });
  presenter.SelectPage(1);
  RayRecord r = Hit(0.5, 0.5, 0);
  r.z = screens.pages()[1].screen->cen;
  screens.RegisterHit(r);
  ViewSettings s = presenter.settings();
  s.filterOn = true;
  s.filterScreen = 0; // the empty screen
  presenter.SetSettings(s);
  const ScreenShot shot = presenter.Draw();
  EXPECT_FALSE(shot.empty);
  EXPECT_EQ(shot.image.passing, 0);
  EXPECT_EQ(shot.countLabel, "0 rays of 2");
  presenter.Shift(+1, 6); // 1 mm
  EXPECT_NEAR(presenter.offset(), 1e-3, 1e-15);
  EXPECT_NE(presenter.Draw().caption.find(" m (+ 1.0000 mm)"), std::string::npos)
      << presenter.Draw().caption;
  presenter.ResetOffset();
  EXPECT_EQ(presenter.offset(), 0);
}

class RaySetTest : public TracingPresentersTest {
protected:
  RaySetTest()
      : settings(DefaultRaySettings()),
        presenter(settings, system, [this] { return ++saves > 0; }) {}
  RaySettings settings;
  int saves = 0;
  RaySetPresenter presenter;
};

TEST_F(RaySetTest, EveryFieldGoesThroughTheWindowAndBackByteForByte) {
  // A block with every field set, written and read back by the engine's backup file.
  RaySettings s = DefaultRaySettings();
  s.sourceKind = 3, s.secondSlit = 3, s.mode = kModeRandom, s.volume = 1, s.energy = 2,
  s.ripple = 1;
  const double single[5] = {1.5, -2.25, 0.125, -0.0625, 0.01};
  std::copy(single, single + 5, s.single);
  s.n = 1234, s.maxRaysPerGraph = 77, s.slits = 1, s.tubes = 1;
  s.absAcc = 3.3e-10, s.relAcc = 1.234567e-9, s.maxStep = 0.0123456789, s.autoStep = 0,
  s.machEps = 2e-16;
  s.maxCalls = 60000, s.minZStep = 0.0015, s.convolute = 1, s.onlyReaching = 1, s.rayFormat = 1,
  s.previousN = 9;
  std::snprintf(s.rayFile, sizeof s.rayFile, "%s", "rays.csv");
  const std::string path = home.path() + "RayBackupFile.pmr";
  ASSERT_TRUE(SaveRaySettings(path, s));
  ASSERT_TRUE(LoadRaySettings(path, settings));
  const auto before = EncodeRaySettings(settings);
  const RaySetFields f = presenter.Fields();
  EXPECT_EQ(f.page, kPageMultiple);
  EXPECT_EQ(f.multiTab, 1);
  EXPECT_EQ(f.secondSlit, 2); // ">> Auto <<", SL2, then SL3
  EXPECT_EQ(f.absAcc, "3.300E-10");
  EXPECT_EQ(f.maxStepMm, "12.3457");
  std::string why;
  ASSERT_TRUE(presenter.Read(f, &why)) << why;
  EXPECT_EQ(EncodeRaySettings(settings), before); // nothing rounded on the way
  EXPECT_EQ(saves, 1);
  // An edited field is read; a refused one names itself and changes nothing.
  RaySetFields edited = f;
  edited.n = "500";
  edited.single[0] = "3";
  ASSERT_TRUE(presenter.Read(edited, &why)) << why;
  EXPECT_EQ(settings.n, 500);
  EXPECT_EQ(settings.single[0], 3);
  EXPECT_EQ(settings.integrator, kIntegratorAdams);
  edited.integrator = 1;
  ASSERT_TRUE(presenter.Read(edited, &why)) << why;
  EXPECT_EQ(TraceSettingsOf(settings).integrator, kIntegratorExtrapolation);
  EXPECT_EQ(presenter.Fields().integrator, 1);
  edited.maxRaysPerGraph = "many";
  EXPECT_FALSE(presenter.Read(edited, &why));
  EXPECT_EQ(why, "Max rays per graph: \"many\" is not a number");
  edited = presenter.Fields();
  edited.autoStep = false;
  edited.maxStepMm = "0";
  EXPECT_FALSE(presenter.Read(edited, &why));
  EXPECT_EQ(why, "Maximum step size must be positive");
  EXPECT_EQ(settings.autoStep, 0); // as stored before
  EXPECT_NEAR(settings.maxStep, 0.0123456789, 1e-15);
}

TEST_F(RaySetTest, TwoSlitAcceptance) {
  // The object slit SL2 (10 x 10 um at 0.001 m) and the collimator SL3 (200 x 200 um at 5 m).
  const double expected = 10.0 * 10 * 200 * 200 * 1e-6 / (4.999 * 4.999);
  EXPECT_EQ(presenter.Acceptance(), FormatFixed(1, expected) + " um2mr2");
  settings.secondSlit = 2; // the object slit itself: no second slit
  EXPECT_EQ(presenter.Acceptance(), "");
}

TEST_F(RaySetTest, PagesSetTheModeAndKeepWhatWasTyped) {
  RaySetFields f = presenter.Fields();
  EXPECT_EQ(f.page, kPageMultiple);
  f.multiTab = 0;
  f.single[1] = "7.5"; // typed on another page's field: kept
  f.n = "40";
  f = presenter.ChangePage(f, kPageSingle);
  EXPECT_EQ(settings.mode, kModeSingle);
  EXPECT_EQ(f.page, kPageSingle);
  EXPECT_EQ(f.single[1], "7.500");
  EXPECT_EQ(f.n, "40");
  f.single[2] = "oops"; // not a number: the old value stays
  f = presenter.ChangePage(f, kPageMultiple);
  EXPECT_EQ(settings.mode, kModeRandom);
  EXPECT_EQ(f.single[2], "0.000");
}

TEST_F(RaySetTest, AFilesRayCountStandsInForNOnlyInTheExternalMode) {
  const std::string file = home.path() + "rays.csv";
  std::ofstream(file) << "3.0,1,2,0.1,0.2\n3.0,-1,-2,-0.1,-0.2\n2.9,0,0,0,0\n";
  RaySetFields f = presenter.Fields();
  f.rayFile = file;
  f.n = "250";
  std::string why;
  ASSERT_TRUE(presenter.Read(f, &why)) << why;
  // Random mode: the file is not read, N stays the user's.
  f = presenter.Fields();
  EXPECT_EQ(f.n, "250");
  EXPECT_FALSE(presenter.external().ok);
  // External mode: N is the file's ray count and the statistics are shown.
  f = presenter.ChangePage(f, kPageExternal);
  EXPECT_EQ(settings.mode, kModeExternal);
  EXPECT_EQ(f.n, "3");
  ASSERT_TRUE(presenter.external().ok);
  EXPECT_EQ(presenter.external().status, "3 rays");
  EXPECT_EQ(presenter.external().format, "CSV format");
  EXPECT_EQ(presenter.external().energy, "2.967 MeV");
  EXPECT_EQ(presenter.external().stats[3][2], "-1.000"); // Min of x
  EXPECT_EQ(presenter.Fields().n, "3");                  // read again: still the file's count
  // Back to random rays: the user's N again.
  f = presenter.ChangePage(f, kPageMultiple);
  EXPECT_EQ(f.n, "250");
  EXPECT_EQ(settings.n, 250);
  // A file that goes missing in the external mode brings the user's N back too.
  f = presenter.ChangePage(f, kPageExternal);
  EXPECT_EQ(f.n, "3");
  std::remove(file.c_str());
  f = presenter.Fields();
  EXPECT_EQ(presenter.external().status, "File not found");
  EXPECT_EQ(f.n, "250");
}

} // namespace
} // namespace pelmora
