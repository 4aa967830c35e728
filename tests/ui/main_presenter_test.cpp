/*
 * Drives MainPresenter against a mock view and a real session in a temporary home, covering
 * start-up, the close question, the window layout file and the update check. The presenter asks
 * the view for placements and tells it what to apply, so the tests set return values with ON_CALL
 * and count calls with EXPECT_CALL. Start-up takes two steps: Shown starts a one-second timer, and
 * StartUp does the work. A close writes the backup and the layout only after StartUp has run.
 * Messages go to the RecordingPrompter, whose preset answer is taken as the user's choice.
 */
#include "app/console.h"
#include "app/session.h"
#include "files/system_file.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/shell/main_presenter.h"
#include "ui/shell/update_check.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// Every view method is mocked. The fixture wraps the mock in NiceMock, so calls without an
// expectation pass silently.
class MockMainView : public MainView {
public:
  MOCK_METHOD(void, SetCaption, (const std::string&), (override));
  MOCK_METHOD(void, StartStartupTimer, (int), (override));
  MOCK_METHOD(void, SetKeepUpdatedChecked, (bool), (override));
  MOCK_METHOD(WindowPlacement, MainPlacement, (), (const, override));
  MOCK_METHOD(int, ConsoleWidth, (), (const, override));
  MOCK_METHOD(void, ApplyMainPlacement, (const WindowPlacement&), (override));
  MOCK_METHOD(void, SetConsoleWidth, (int), (override));
  MOCK_METHOD(std::optional<WindowPlacement>, ChildPlacement, (ChildWindow), (const, override));
  MOCK_METHOD(void, ApplyChildPlacement, (ChildWindow, const WindowPlacement&), (override));
  MOCK_METHOD(void, ShowStartWindows, (), (override));
  MOCK_METHOD(void, ConsoleChanged, (), (override));
  MOCK_METHOD(void, Quit, (), (override));
};

WindowPlacement Rect(int left, int top, int right, int bottom) {
  WindowPlacement p;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return p;
}

class MainPresenterTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so the session and the view exist before the presenter
  // takes them. By default the main window is at 10,20 to 918,532 and the console is 217 wide,
  // which the save test reads back.
  MainPresenterTest() : session(tty), presenter(session, view) {
    ON_CALL(view, MainPlacement()).WillByDefault(Return(Rect(10, 20, 918, 532)));
    ON_CALL(view, ConsoleWidth()).WillByDefault(Return(217));
  }
  std::string UserData() { return session.folders().userData; }

  test::TempHome home;
  test::RecordingPrompter prompter;
  TpmTTY tty;
  Session session;
  NiceMock<MockMainView> view;
  MainPresenter presenter;
};

TEST(MainPresenterStatic, CaptionAndWindowPositions) {
  // The build number is padded to three digits: 5 becomes 005, while 1234 keeps its four.
  EXPECT_EQ(MainPresenter::Caption(1, 2, 5), "Pelmora32 1.2.005");
  EXPECT_EQ(MainPresenter::Caption(0, 1, 1234), "Pelmora32 0.1.1234");
  // Each window is placed 35 pixels further right and further down than the one before.
  EXPECT_EQ(MainPresenter::CascadePositions(3),
            (std::vector<std::pair<int, int>>{{0, 0}, {35, 35}, {70, 70}}));
  // Integer halves: (900−301)/2 = 299 and (500−200)/2 = 150. In the next case, (300−500)/2 = −100
  // is clamped to 0, and (200−100)/2 = 50.
  EXPECT_EQ(MainPresenter::CentredPosition(900, 500, 301, 200), (std::pair<int, int>{299, 150}));
  EXPECT_EQ(MainPresenter::CentredPosition(300, 200, 500, 100),
            (std::pair<int, int>{0, 50})); // never off the corner
}

TEST_F(MainPresenterTest, StartUpRunsOnceASecondAfterTheFirstShow) {
  // A second Shown must not start another timer, and a second StartUp must not repeat the
  // start-up.
  EXPECT_CALL(view, StartStartupTimer(1000)).Times(1);
  presenter.Shown();
  presenter.Shown();
  EXPECT_FALSE(presenter.started());
  EXPECT_CALL(view, ShowStartWindows()).Times(1);
  EXPECT_CALL(view, SetKeepUpdatedChecked(true)).Times(1);
  presenter.StartUp();
  presenter.StartUp();
  EXPECT_TRUE(presenter.started());
  ASSERT_FALSE(tty.lines().empty());
  EXPECT_EQ(tty.lines().front(), ">>> Pelmora <<<");
  // After StartUp, the example system is found in the user's documents folder.
  EXPECT_TRUE(fs::exists(session.folders().documents + "Examples/MicroprobeTriplet.pvsx"));
}

TEST_F(MainPresenterTest, ACloseBeforeTheStartUpSavesNothing) {
  // The user's work from an earlier session, in the backup.
  {
    // A separate session saves a backup first, so there is a file whose size can be watched.
    TpmTTY otherTty;
    Session earlier(otherTty);
    ASSERT_TRUE(earlier.Start());
    ASSERT_TRUE(LoadSystem(earlier.system(),
                           earlier.folders().program + "Examples/MicroprobeTriplet.pvsx"));
    ASSERT_TRUE(earlier.SaveBackup());
  }
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  // The folders are prepared but StartUp is never called, so the close must leave the backup as it
  // was and write no layout.
  EXPECT_TRUE(session.PrepareFolders());
  const auto before = fs::file_size(UserData() + kBackupFile);
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_EQ(fs::file_size(UserData() + kBackupFile), before);
  EXPECT_FALSE(fs::exists(presenter.LayoutPath()));
}

TEST_F(MainPresenterTest, NoKeepsTheProgramOpenWithBackupAndLayoutWritten) {
  presenter.StartUp();
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::No;
  // No keeps the program open, yet the backup and the layout are already written.
  EXPECT_FALSE(presenter.CloseRequested());
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Really leave Pelmora?");
  EXPECT_TRUE(fs::exists(UserData() + kBackupFile));
  ASSERT_TRUE(fs::exists(presenter.LayoutPath()));
  EXPECT_EQ(fs::file_size(presenter.LayoutPath()), 181u);
  // Yes the second time; a third request does not ask again.
  prompter.answer = MessageAnswer::Yes;
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_EQ(prompter.messages.size(), 2u);
}

TEST_F(MainPresenterTest, ExitWritesNothing) {
  presenter.StartUp();
  EXPECT_CALL(view, Quit()).Times(1);
  presenter.Exit();
  // Exit quits through the view without asking, and writes neither the backup nor the layout.
  EXPECT_FALSE(fs::exists(UserData() + kBackupFile));
  EXPECT_FALSE(fs::exists(presenter.LayoutPath()));
  EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(MainPresenterTest, TheLayoutIsRestoredWithoutPlacesNoWindowCanTake) {
  ASSERT_TRUE(session.PrepareFolders());
  WindowLayout layout;
  layout.main = Rect(100, 100, 1000, 700);
  layout.consoleWidth = 260;
  layout.raySet = Rect(0, 0, 0, 0); // empty: ignored
  layout.system = Rect(5, 5, 605, 405);
  layout.keepUpdated = false;
  ASSERT_TRUE(WriteWindowLayout(presenter.LayoutPath(), layout, nullptr));
  // Every child window reports itself open, so only the layout decides what is applied. The ray
  // set's zero rectangle is skipped, and so is the screens window, whose placement was never set.
  ON_CALL(view, ChildPlacement(_)).WillByDefault(Return(Rect(1, 1, 50, 50))); // all open
  EXPECT_CALL(view, ApplyMainPlacement(Rect(100, 100, 1000, 700))).Times(1);
  EXPECT_CALL(view, SetConsoleWidth(260)).Times(1);
  EXPECT_CALL(view, ApplyChildPlacement(ChildWindow::System, Rect(5, 5, 605, 405))).Times(1);
  EXPECT_CALL(view, ApplyChildPlacement(ChildWindow::RaySet, _)).Times(0);
  EXPECT_CALL(view, ApplyChildPlacement(ChildWindow::Screens, _)).Times(0);
  EXPECT_CALL(view, SetKeepUpdatedChecked(false)).Times(1);
  presenter.StartUp();
  EXPECT_FALSE(presenter.keepUpdated());
  ::testing::Mock::VerifyAndClearExpectations(&view);
  // A 48-byte file: the main window and the console; the switch stays as it was.
  std::ofstream(presenter.LayoutPath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(EncodeWindowLayout(layout).data()), 48);
  // StartUp set the switch off, so this toggle turns it on. A short file leaves the switch alone;
  // LoadWindowLayout returns false for it, yet still applies the main window and the console.
  presenter.ToggleKeepUpdated();
  EXPECT_CALL(view, ApplyMainPlacement(_)).Times(1);
  EXPECT_CALL(view, SetConsoleWidth(260)).Times(1);
  EXPECT_CALL(view, ApplyChildPlacement(_, _)).Times(0);
  EXPECT_FALSE(presenter.LoadWindowLayout());
  EXPECT_TRUE(presenter.keepUpdated());
}

TEST_F(MainPresenterTest, TheLayoutWrittenHoldsTheWindowsAsTheyAre) {
  presenter.StartUp();
  // The system window is open at 7,8 to 407,308; the ray set and screens windows are closed, so
  // they are saved as zeros.
  ON_CALL(view, ChildPlacement(ChildWindow::System)).WillByDefault(Return(Rect(7, 8, 407, 308)));
  ON_CALL(view, ChildPlacement(ChildWindow::RaySet)).WillByDefault(Return(std::nullopt));
  ON_CALL(view, ChildPlacement(ChildWindow::Screens)).WillByDefault(Return(std::nullopt));
  // The switch was on after StartUp, so it is saved as off.
  presenter.ToggleKeepUpdated();
  std::string why;
  ASSERT_TRUE(presenter.SaveWindowLayout(&why)) << why;
  const auto back = ReadWindowLayout(presenter.LayoutPath());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->main, Rect(10, 20, 918, 532));
  EXPECT_EQ(back->consoleWidth, 217);
  EXPECT_FALSE(PlacementUsable(*back->raySet)); // not open: zeros
  EXPECT_EQ(back->system, Rect(7, 8, 407, 308));
  EXPECT_EQ(back->keepUpdated, false);
}

TEST_F(MainPresenterTest, AFailedSaveIsTold) {
  presenter.StartUp();
  // The layout's place is taken by a folder: the write cannot succeed.
  fs::create_directories(presenter.LayoutPath() + "/blocked");
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_NE(prompter.Texts().find("The window layout could not be saved"), std::string::npos)
      << prompter.Texts();
}

TEST(UpdateCheck, VersionFilesAndWhatCountsAsNewer) {
  Version v{};
  std::string sum;
  ASSERT_TRUE(
      ParseVersionFile("\n\n3,1,0,9\nFixes.\nsha256: " + std::string(64, 'A') + "\n", v, sum));
  EXPECT_EQ(JoinVersion(v), "3.1.0.9");
  EXPECT_EQ(sum, std::string(64, 'a'));
  ASSERT_TRUE(ParseVersionFile("3.1.0.7", v, sum));
  EXPECT_EQ(sum, ""); // no checksum: the installer is never started
  // Each of these is refused: an empty text, blank lines only, three parts, five parts, a prefix,
  // a part of 70000, or trailing text.
  for (const char* bad :
       {"", "\n\n", "3.1.0", "3.1.0.7.1", "v3.1.0.7", "3.1.0.70000", "3.1.0.7 beta"})
    EXPECT_FALSE(ParseVersionFile(bad, v, sum)) << bad;
  // The parts are compared in order from the first, and equal versions are not newer.
  EXPECT_TRUE(IsNewer({3, 1, 0, 7}, {3, 1, 0, 5}));
  EXPECT_FALSE(IsNewer({3, 1, 0, 5}, {3, 1, 0, 5}));
  EXPECT_FALSE(IsNewer({3, 0, 0, 9}, {3, 1, 0, 5})); // an older release with a larger build number
  EXPECT_TRUE(IsNewer({4, 0, 0, 0}, {3, 9, 9, 9}));
  // HostOf keeps only the host part of an address; a file address has none.
  EXPECT_EQ(HostOf("https://downloads.example.org/linux/"), "downloads.example.org");
  EXPECT_EQ(HostOf("file:///tmp/site/"), "");
}

// The update hooks are overridden by hand to record the states asked about, the installer paths
// launched and the checks started. choice is what AskUpdate answers.
class UpdateView : public NiceMock<MockMainView> {
public:
  UpdateChoice AskUpdate(const UpdateInfo& info) override {
    asked.push_back(info.state);
    return choice;
  }
  void LaunchInstaller(const std::string& path) override { launched.push_back(path); }
  void StartUpdateCheck() override { ++checks; }
  UpdateChoice choice = UpdateChoice::Cancel;
  std::vector<int> asked;
  std::vector<std::string> launched;
  int checks = 0;
};

TEST(UpdateCheck, ClosingOffersTheUpdateAndStartsOnlyAVerifiedInstaller) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  TpmTTY tty;
  Session session(tty);
  UpdateView view;
  MainPresenter presenter(session, view);
  // With keep-updated on, StartUp starts exactly one check.
  presenter.StartUp();
  EXPECT_EQ(view.checks, 1);
  UpdateInfo info;
  info.downloadFolder = "/tmp/updates/";
  info.state = kUpdateFound | kUpdateDownloaded;
  // Found and downloaded: closing asks through the update dialog. Cancel keeps the program open,
  // and Launch lets it close.
  presenter.SetUpdate(info);
  view.choice = UpdateChoice::Cancel;
  EXPECT_FALSE(presenter.CloseRequested());
  view.choice = UpdateChoice::Launch;
  EXPECT_TRUE(presenter.CloseRequested());
  EXPECT_TRUE(prompter.messages.empty()); // the update dialog in place of the question
  // The installer is started only at Closed, from the download folder.
  presenter.Closed();
  EXPECT_EQ(view.launched, std::vector<std::string>{"/tmp/updates/pelmora-installer"});
  // Found but not downloaded: nothing to start, whatever is chosen.
  MainPresenter second(session, view);
  info.state = kUpdateFound;
  second.SetUpdate(info);
  EXPECT_TRUE(second.CloseRequested());
  second.Closed();
  EXPECT_EQ(view.launched.size(), 1u);
  // "Keep updated" off (as the layout file keeps it): no check at the next start.
  presenter.ToggleKeepUpdated();
  std::string why;
  ASSERT_TRUE(presenter.SaveWindowLayout(&why)) << why;
  // A new presenter on the same session reads the saved layout at StartUp, so the switch is off
  // and no check starts.
  MainPresenter third(session, view);
  const int before = view.checks;
  third.StartUp();
  EXPECT_FALSE(third.keepUpdated());
  EXPECT_EQ(view.checks, before);
}

} // namespace
} // namespace pelmora
