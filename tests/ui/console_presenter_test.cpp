/*
 * Tests the console presenter against a real session and terminal, with a view that only records
 * what it was last told to show. Typing fills the input line, Enter runs it as a command, and each
 * change reaches the view as the whole list of lines, with the prompted input line last. The
 * fixture starts the session and opens the first prompt before any test types.
 */
#include "app/console.h"
#include "app/session.h"
#include "files/system_file.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/shell/console_presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Keeps what it was last asked to show.
class RecordingConsoleView : public ConsoleView {
public:
  // Replaces rather than appends, so lines always holds the full set last sent, while shown counts
  // how often the view was redrawn.
  void ShowLines(const std::deque<std::string>& l) override {
    lines = l;
    ++shown;
  }
  std::deque<std::string> lines;
  int shown = 0;
};

class ConsolePresenterTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so the temporary home and tty exist before the session
  // and presenter that use them; the prompt opens only after the session has started.
  ConsolePresenterTest() : session(tty), presenter(session, tty, view) {
    EXPECT_TRUE(session.Start());
    tty.NewPrompt();
  }
  // Types the text and presses Enter, as one complete command line.
  void Enter(const std::string& text) {
    presenter.Type(text);
    presenter.Press(ConsolePresenter::Key::Enter);
  }

  test::TempHome home;
  TpmTTY tty;
  Session session;
  RecordingConsoleView view;
  ConsolePresenter presenter;
};

TEST_F(ConsolePresenterTest, TypedLinesRunAndANewPromptFollows) {
  ASSERT_TRUE(
      LoadSystem(session.system(), session.folders().program + "Examples/MicroprobeTriplet.pvsx"));
  // After Enter, the echoed command, its reply and a fresh prompt are the last three lines.
  Enter("btip5=0.3");
  ASSERT_GE(view.lines.size(), 3u);
  EXPECT_EQ(view.lines[view.lines.size() - 3], "pel> btip5=0.3");
  EXPECT_EQ(view.lines[view.lines.size() - 2], "Pole-tip field of MQU5 = 0.30000 T");
  EXPECT_EQ(view.lines.back(), "pel> ");
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), 0.3);
  // An empty line prints nothing; a new prompt comes.
  const std::size_t before = tty.lines().size();
  presenter.Press(ConsolePresenter::Key::Enter);
  EXPECT_EQ(tty.lines().size(), before + 1);
  EXPECT_EQ(view.lines.back(), "pel> ");
}

TEST_F(ConsolePresenterTest, EditingKeys) {
  presenter.Type("btip\n5\x01");
  EXPECT_EQ(view.lines.back(), "pel> btip5"); // only printable characters
  presenter.Press(ConsolePresenter::Key::Backspace);
  EXPECT_EQ(view.lines.back(), "pel> btip");
  // Left, Right, Down and a click each redraw once, four in all, without changing the text.
  const int shown = view.shown;
  for (const auto key :
       {ConsolePresenter::Key::Left, ConsolePresenter::Key::Right, ConsolePresenter::Key::Down})
    presenter.Press(key);
  presenter.Click();
  EXPECT_EQ(view.lines.back(), "pel> btip"); // the caret only went back to the end
  EXPECT_EQ(view.shown, shown + 4);
  // Up with fewer than three lines appends nothing; with three it copies the line above the
  // input line.
  ASSERT_EQ(view.lines.size(), 2u);
  presenter.Press(ConsolePresenter::Key::Up);
  EXPECT_EQ(view.lines.size(), 2u);
  tty.AddLine("K5");
  presenter.Press(ConsolePresenter::Key::Up);
  ASSERT_EQ(view.lines.size(), 4u);
  EXPECT_EQ(view.lines.back(), "pel> btip");
}

// Forty failed commands overflow the console, and only the last 32 lines reach the view, ending
// with the error and a new prompt.
TEST_F(ConsolePresenterTest, TheConsoleKeepsItsLast32Lines) {
  for (int i = 0; i < 40; ++i)
    Enter("qqq");
  EXPECT_EQ(view.lines.size(), 32u);
  EXPECT_EQ(view.lines.back(), "pel> ");
  EXPECT_EQ(view.lines[view.lines.size() - 2], "? Unrecognised command");
}

TEST_F(ConsolePresenterTest, ARunInProgressRefusesCommands) {
  ASSERT_TRUE(
      LoadSystem(session.system(), session.folders().program + "Examples/MicroprobeTriplet.pvsx"));
  // While a refusal text is set, Enter prints it instead of running the command; setting an empty
  // text lifts the refusal.
  presenter.SetRefusal("? A run is in progress: wait for it or stop it");
  Enter("btip5=0.3");
  EXPECT_EQ(view.lines[view.lines.size() - 2], "? A run is in progress: wait for it or stop it");
  EXPECT_NE(session.system().ElementByNumber(5)->Excitation(), 0.3);
  presenter.SetRefusal("");
  Enter("btip5=0.3");
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), 0.3);
}

} // namespace
} // namespace pelmora
