/*
 * Tests the system window presenter and the layout tool presenter with a mocked view and a
 * recording prompter, on a session started in a temporary home. The fixture routes the view's grid
 * and caption calls into fields, so tests can read back what the window would show. It answers the
 * view's description question with fixed text. Most tests open the example triplet through the
 * view's file question, then act through the presenter. They check that the system, the grid, the
 * screen pages, the backup file and the prompter's messages stay in step. One test drives the
 * layout tool's placement of entries and its working file on its own.
 */
#include "app/console.h"
#include "app/session.h"
#include "files/records.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "ui/editing/layout_tool_presenter.h"
#include "ui/editing/system_window_presenter.h"

#include <cmath>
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
using ::testing::SaveArg;

class MockSystemView : public SystemWindowView {
public:
  MOCK_METHOD(void, SetCaption, (const std::string&), (override));
  MOCK_METHOD(void, SetFileName, (const std::string&), (override));
  MOCK_METHOD(void, SetDescription, (const std::string&), (override));
  MOCK_METHOD(void, SetTotals, (int, const std::string&), (override));
  MOCK_METHOD(void, SetGrid, (const std::vector<GridRow>&, int), (override));
  MOCK_METHOD(void, SetEnabled, (bool, bool, bool, bool), (override));
  MOCK_METHOD(std::string, Description, (), (const, override));
  MOCK_METHOD(std::string, AskOpenSystem, (), (override));
  MOCK_METHOD(std::string, AskSaveSystem, (const std::string&), (override));
  MOCK_METHOD(std::string, AskSummaryFile, (), (override));
  MOCK_METHOD(bool, EditElement, (TElement&, int, const TSystem&), (override));
};

class SystemWindowTest : public ::testing::Test {
protected:
  // The session and view are built before the presenter that takes them, since members follow
  // declaration order.
  SystemWindowTest() : session(tty), presenter(session, view) {
    EXPECT_TRUE(session.Start());
    example = session.folders().program + "Examples/MicroprobeTriplet.pvsx";
    // The default actions keep the last grid and selection shown, so tests check the window's
    // state, not the calls.
    ON_CALL(view, SetGrid(_, _))
        .WillByDefault([this](const std::vector<GridRow>& rows, int selected) {
          grid = rows;
          shownSelection = selected;
        });
    ON_CALL(view, SetCaption(_)).WillByDefault([this](const std::string& c) { caption = c; });
    // Save reads the description from the view, so this text is what Save stores in the system.
    ON_CALL(view, Description()).WillByDefault(Return("edited description"));
  }
  // Each call expects exactly one file question, answered with the example's path.
  void OpenExample() {
    EXPECT_CALL(view, AskOpenSystem()).WillOnce(Return(example));
    presenter.Open();
  }

  test::TempHome home;
  test::RecordingPrompter prompter;
  TpmTTY tty;
  Session session;
  // NiceMock lets view calls that no test expects pass silently.
  NiceMock<MockSystemView> view;
  SystemWindowPresenter presenter;
  std::string example, caption;
  std::vector<GridRow> grid;
  int shownSelection = 0;
};

TEST_F(SystemWindowTest, OpenShowsTheSystemAndAFailedOpenChangesNothing) {
  // With no system opened the caption is the plain "Current system".
  presenter.Refresh(false);
  EXPECT_EQ(caption, "Current system");
  OpenExample();
  EXPECT_EQ(caption, "System definition window: MicroprobeTriplet.pvsx");
  ASSERT_EQ(grid.size(), 10u); // header and nine elements
  EXPECT_EQ(grid[5][1], "MQU5");
  // The example has one screen, so there is one page.
  EXPECT_EQ(session.screens().pages().size(), 1u);
  // A file that is not a system: the message, and the system and its file stay.
  const std::string junk = home.path() + "junk.pvsx";
  // The temporary stream writes and closes at the end of the statement, before Open reads the
  // file.
  std::ofstream(junk) << "not a system";
  EXPECT_CALL(view, AskOpenSystem()).WillOnce(Return(junk));
  presenter.Open();
  EXPECT_EQ(session.system().Count(), 9);
  EXPECT_EQ(session.system().Filename(), example);
  EXPECT_EQ(prompter.messages.size(), 1u);
  // Cancelled: nothing at all.
  EXPECT_CALL(view, AskOpenSystem()).WillOnce(Return(""));
  presenter.Open();
  // An empty answer from the file question adds no message.
  EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(SystemWindowTest, DeleteAndClearKeepSystemGridAndScreensTogether) {
  OpenExample();
  // Row 1 is the source, which the presenter refuses to delete.
  presenter.Select(1);
  presenter.Delete();
  EXPECT_EQ(prompter.messages.back().text, "Can't delete the source");
  EXPECT_EQ(session.system().Count(), 9);
  // The screen, deleted after Yes: the grid loses its row and the screens their page.
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  presenter.Select(9);
  presenter.Delete();
  EXPECT_EQ(prompter.messages.back().text, "Really remove SCR9?");
  EXPECT_EQ(session.system().Count(), 8);
  EXPECT_EQ(grid.size(), 9u);
  // Deleting the last row moves the selection up to the new last row, 8.
  EXPECT_EQ(shownSelection, 8);
  EXPECT_TRUE(session.screens().pages().empty());
  TSystem backup;
  // The backup file already holds the system without the deleted screen.
  ASSERT_TRUE(LoadSystem(backup, session.BackupPath()));
  EXPECT_EQ(backup.Count(), 8);
  // No keeps the element.
  prompter.answer = MessageAnswer::No;
  // The selection is still row 8, a deletable element, so only the No answer keeps it.
  presenter.Delete();
  EXPECT_EQ(session.system().Count(), 8);
  // Clear after its warning (No keeps all, Yes empties).
  presenter.Clear();
  EXPECT_EQ(session.system().Count(), 8);
  prompter.answer = MessageAnswer::Yes;
  presenter.Clear();
  EXPECT_EQ(session.system().Count(), 0);
  EXPECT_EQ(shownSelection, -1);
  // An empty system shows the header and one blank row, with nothing selected.
  ASSERT_EQ(grid.size(), 2u); // the header and one empty row
}

TEST_F(SystemWindowTest, SavingALegacyFileProposesThePvsxBesideIt) {
  OpenExample();
  // Pretend the system came from a legacy binary file.
  const std::string legacy = home.path() + "old.pvs";
  std::ofstream(legacy) << "legacy bytes";
  // Only the file name is changed, so the save path is chosen from a legacy name while the system
  // itself is the example.
  session.system().SetFilename(legacy);
  std::string proposed;
  EXPECT_CALL(view, AskSaveSystem(_)).WillOnce([&proposed, this](const std::string& p) {
    proposed = p;
    return home.path() + "old.pvsx";
  });
  presenter.Save();
  // The proposed name swaps the extension and stays in the same folder.
  EXPECT_EQ(proposed, home.path() + "old.pvsx");
  EXPECT_TRUE(fs::exists(home.path() + "old.pvsx"));
  EXPECT_EQ(session.system().Filename(), home.path() + "old.pvsx");
  std::ifstream in(legacy);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "legacy bytes"); // never written
  EXPECT_EQ(session.system().Description(), "edited description");
  // Save into an XML file writes there without asking.
  EXPECT_CALL(view, AskSaveSystem(_)).Times(0);
  presenter.Save();
}

TEST_F(SystemWindowTest, TheSummaryFile) {
  OpenExample();
  EXPECT_CALL(view, AskSummaryFile()).WillOnce(Return(home.path() + "summary.csv"));
  presenter.SaveGrid();
  std::ifstream in(home.path() + "summary.csv");
  std::string first, second, header;
  // SaveGrid ends lines with CRLF, and getline stops at the LF, which leaves the CR in each line
  // read.
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, header);
  // The first line holds the system's path, and the column header is on the third line.
  EXPECT_EQ(first, example + "\r");
  EXPECT_EQ(header, ",Code,Descr,Z,kVal,Exc,alpha,beta,rho,dX,dY,dZ\r");
}

TEST_F(SystemWindowTest, ReOrderAndTheButtonsState) {
  bool save = true, saveAs = true, remove = true, reorder = true;
  // SetEnabled's four flags are, in order, save, save as, delete and reorder.
  EXPECT_CALL(view, SetEnabled(_, _, _, _)).WillRepeatedly([&](bool a, bool b, bool c, bool d) {
    save = a;
    saveAs = b;
    remove = c;
    reorder = d;
  });
  presenter.Refresh(false);
  EXPECT_FALSE(save);
  EXPECT_FALSE(saveAs);
  EXPECT_FALSE(remove);
  EXPECT_FALSE(reorder);
  OpenExample();
  EXPECT_TRUE(save);
  EXPECT_TRUE(reorder);
  EXPECT_FALSE(remove);
  // Delete is enabled only after a row such as lens 5 is selected.
  presenter.Select(5);
  EXPECT_TRUE(remove);
  // Move lens 5 behind the screen: ReOrder puts it last and renumbers.
  session.system().ElementByNumber(5)->cen = 7.5;
  presenter.ReOrder();
  // Column 2 of a grid row is the description, so the last row now belongs to Q1.
  EXPECT_EQ(grid.back()[2], "Q1");
}

TEST_F(SystemWindowTest, AddEditAndCloneGoThroughTheEditor) {
  OpenExample();
  // Add: the editor makes the new element a screen; it joins as element 10 with its page.
  EXPECT_CALL(view, EditElement(_, 10, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.SetKind(kKindScreen);
    e.cen = 7.0;
    return true;
  });
  presenter.Add();
  ASSERT_EQ(session.system().Count(), 10);
  EXPECT_EQ(session.system().ElementByNumber(10)->Kind(), kKindScreen);
  EXPECT_EQ(shownSelection, 10);
  // A screen that joins brings its own page.
  EXPECT_EQ(session.screens().pages().size(), 2u);
  // Cancel adds nothing.
  EXPECT_CALL(view, EditElement(_, _, _)).WillOnce(::testing::Return(false));
  presenter.Add();
  EXPECT_EQ(session.system().Count(), 10);
  // A second source is refused with a message.
  EXPECT_CALL(view, EditElement(_, _, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.SetKind(kKindSource);
    return true;
  });
  presenter.Add();
  EXPECT_EQ(session.system().Count(), 10);
  EXPECT_EQ(prompter.messages.back().text, "A system has one source: the element was not added");
  // Edit: the change reaches the element, the grid and the backup.
  presenter.Select(5);
  EXPECT_CALL(view, EditElement(_, 5, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.cen = 6.45;
    return true;
  });
  presenter.Edit();
  EXPECT_EQ(session.system().ElementByNumber(5)->cen, 6.45);
  // Column 3 shows the centre with six decimals.
  EXPECT_EQ(grid[5][3], "6.450000");
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, session.BackupPath()));
  // The edit also rewrote the backup file.
  EXPECT_EQ(backup.ElementByNumber(5)->cen, 6.45);
  // Clone: not the source, not a link; a lens clone joins as a new element.
  presenter.Select(1);
  presenter.Clone();
  EXPECT_EQ(prompter.messages.back().text, "Can't clone the source");
  presenter.Select(5);
  // The clone is edited as element 11; the editor's change reaches only the copy.
  EXPECT_CALL(view, EditElement(_, 11, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.cen = 6.9;
    return true;
  });
  presenter.Clone();
  ASSERT_EQ(session.system().Count(), 11);
  EXPECT_EQ(session.system().ElementByNumber(11)->Kind(), kKindMultipole);
  EXPECT_EQ(session.system().ElementByNumber(5)->cen, 6.45); // the original stays
}

// Builds a layout entry whose fixed-size text fields are filled by snprintf, which cuts long text
// and always ends it with a zero. Order is always 2, and the length and file default to none.
LayoutEntry Entry(const char* descr, int kind, int placed, int reference, const char* ref,
                  double distance, double length = 0, const std::string& file = "") {
  LayoutEntry e;
  std::snprintf(e.descr, sizeof e.descr, "%s", descr);
  std::snprintf(e.refDescr, sizeof e.refDescr, "%s", ref);
  std::snprintf(e.file, sizeof e.file, "%s", file.c_str());
  e.kind = kind;
  e.order = 2;
  e.placed = placed;
  e.reference = reference;
  e.distance = distance;
  e.length = length;
  return e;
}

TEST_F(SystemWindowTest, LayoutToolPlacesEntriesAndKeepsItsWorkingFile) {
  const std::string working = home.path() + "SysLayoutTmpFile.pm1";
  {
    LayoutToolPresenter tool(working);
    EXPECT_TRUE(tool.panelIsFirst());
    EXPECT_EQ(tool.panel().kind, kKindSource);
    std::string why;
    // The first entry becomes the source whatever kind it is given.
    ASSERT_TRUE(tool.Use(Entry("Object", kKindSlit, kLayoutCentre, kRefOrigin, "", 0), &why))
        << why;
    EXPECT_EQ(tool.layout().entries[0].kind, kKindSource); // the first is the source
    tool.NewEntry();
    ASSERT_TRUE(tool.Use(Entry("Slit", kKindSlit, kLayoutCentre, kRefOrigin, "", 0.5), &why))
        << why;
    tool.NewEntry();
    // Q1's entrance is 0.2 past the slit's centre at 0.5, and with length 0.1 its centre is 0.5 +
    // 0.2 + 0.05 = 0.75.
    ASSERT_TRUE(
        tool.Use(Entry("Q1", kKindMultipole, kLayoutEntrance, kRefCentre, "Slit", 0.2, 0.1), &why))
        << why;
    tool.NewEntry();
    // Descriptions must be unique, so a second "Q1" is refused.
    EXPECT_FALSE(tool.Use(Entry("Q1", kKindScreen, kLayoutCentre, kRefOrigin, "", 1), &why));
    EXPECT_EQ(why, "Please supply a unique description");
    // A reference to an unknown entry, "Q9", is refused, so the list stays at three.
    EXPECT_FALSE(tool.Use(Entry("Q2", kKindMultipole, kLayoutCentre, kRefCentre, "Q9", 1), &why));
    EXPECT_EQ(tool.layout().entries.size(), 3u);
    const auto grid = tool.Grid();
    ASSERT_EQ(grid.size(), 3u);
    EXPECT_EQ(grid[1].centre, "0.50000");
    EXPECT_EQ(grid[2].centre, "0.75000");
    EXPECT_EQ(grid[2].code, "MQU3");
    EXPECT_EQ(grid[2].type, "multipole");
    // The slit cannot go while the lens is placed from it.
    tool.Select(1);
    // The message names the slit that Q1 is placed from.
    EXPECT_FALSE(tool.Delete(&why));
    EXPECT_NE(why.find("Slit"), std::string::npos) << why;
    tool.Select(2);
    // The clone goes to the end and is selected; deleting it moves the selection back to 2.
    ASSERT_TRUE(tool.Clone());
    EXPECT_EQ(tool.layout().entries.size(), 4u);
    EXPECT_EQ(tool.selected(), 3);
    ASSERT_TRUE(tool.Delete(&why)) << why;
    EXPECT_EQ(tool.selected(), 2);
    tool.SetDescription(std::string(100, 'd'));
    // The description is kept to 79 characters.
    EXPECT_EQ(tool.layout().description.size(), 79u);
  }
  // The next opening finds the list again.
  LayoutToolPresenter again(working);
  // Destroying the first tool left its entries in the working file, where the new tool finds them.
  ASSERT_EQ(again.layout().entries.size(), 3u);
  EXPECT_FALSE(again.panelIsFirst());
  // A damaged layout file changes nothing.
  std::ofstream(home.path() + "bad.pvl") << "junk";
  std::string why;
  // A failed load keeps the current layout.
  EXPECT_FALSE(again.LoadFile(home.path() + "bad.pvl", &why));
  EXPECT_EQ(again.layout().entries.size(), 3u);
}

TEST_F(SystemWindowTest, CreateSystemAsksFirstAndSwapsOnlyAtTheEnd) {
  OpenExample();
  const int before = session.system().Count();
  // An element file for the slit.
  const std::string slitFile = home.path() + "slit.pvex";
  // Element 3 is written to an element file, so the slit entry is built from it rather than in the
  // editor.
  ASSERT_TRUE(WriteElementFile(*session.system().ElementByNumber(3), slitFile));
  Layout layout;
  layout.description = "A new line";
  layout.entries = {Entry("Object", kKindSource, kLayoutCentre, kRefOrigin, "", 0),
                    Entry("Slit", kKindSlit, kLayoutCentre, kRefOrigin, "", 0.5, 0, slitFile),
                    Entry("Q1", kKindMultipole, kLayoutEntrance, kRefCentre, "Slit", 0.2, 0.1)};
  std::string why;
  // Positions are worked out before CreateFromLayout, which uses them as computed centres.
  ASSERT_TRUE(ComputeLayoutPositions(layout.entries, &why)) << why;
  // No to the first question: nothing changes, and no editor opens.
  EXPECT_CALL(view, EditElement(_, _, _)).Times(0);
  // The prompter has no set answer yet, so the first question is declined.
  EXPECT_FALSE(presenter.CreateFromLayout(layout));
  EXPECT_EQ(session.system().Count(), before);
  ::testing::Mock::VerifyAndClearExpectations(&view);
  // Yes: the source and the lens are completed in the editor, within the new system.
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  std::vector<int> counts;
  // Only the source and the lens reach the editor; the slit comes from its file.
  EXPECT_CALL(view, EditElement(_, _, _))
      .Times(2)
      .WillRepeatedly([&](TElement& e, int, const TSystem& within) {
        counts.push_back(within.Count());
        EXPECT_NE(&within, &session.system());
        if (e.Kind() == kKindSource)
          e.data.v[9] = 3, e.data.v[0] = 1, e.data.v[1] = 1, e.data.v[2] = 1;
        return true;
      });
  ASSERT_TRUE(presenter.CreateFromLayout(layout));
  // The counts 0 and 2 show each element is edited within a new system that grows as elements
  // join.
  EXPECT_EQ(counts, (std::vector<int>{0, 2}));
  TSystem& system = session.system();
  ASSERT_EQ(system.Count(), 3);
  EXPECT_EQ(system.Description(), "A new line");
  EXPECT_EQ(system.Filename(), "");
  // The slit from the file keeps its kind but takes its centre and description from the layout.
  EXPECT_EQ(system.ElementAt(1)->Kind(), kKindSlit);
  EXPECT_EQ(system.ElementAt(1)->cen, 0.5);
  EXPECT_STREQ(system.ElementAt(1)->sys.SysDescr, "Slit");
  // The lens centre is the 0.75 computed from the layout.
  EXPECT_EQ(system.ElementAt(2)->cen, 0.75);
  EXPECT_EQ(caption, "Current system");
  EXPECT_EQ(session.screens().pages().size(), 0u); // the example's screen went with it

  // An element file that cannot be read: the message, and the system stays as it was.
  layout.entries[1] =
      Entry("Slit", kKindSlit, kLayoutCentre, kRefOrigin, "", 0.5, 0, home.path() + "missing.pvex");
  EXPECT_CALL(view, EditElement(_, _, _)).WillRepeatedly(Return(true));
  // The unreadable file fails the whole creation, so the session's system is not replaced.
  EXPECT_FALSE(presenter.CreateFromLayout(layout));
  EXPECT_NE(prompter.messages.back().text.find("could not be read"), std::string::npos);
  EXPECT_EQ(system.Count(), 3);
  EXPECT_EQ(system.Description(), "A new line");
}

TEST_F(SystemWindowTest, EditingAKindOrTheSourceReachesThePagesAndTheStrengths) {
  OpenExample();
  ASSERT_EQ(session.screens().pages().size(), 1u);
  TSystem& system = session.system();
  // The lens strength before the source is edited.
  const double k = system.ElementByNumber(5)->Strength();
  // The source at four times the energy: the rigidity doubles and k falls by sqrt(2).
  presenter.Select(1);
  EXPECT_CALL(view, EditElement(_, 1, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.data.v[9] *= 4;
    return true;
  });
  presenter.Edit();
  // The tolerance is 0.1% of the old strength.
  EXPECT_NEAR(system.ElementByNumber(5)->Strength(), k / std::sqrt(2.0), 1e-3 * std::fabs(k));
  // The screen becomes a slit: its page goes.
  int screen = 0;
  // Element numbers start at 1, so the index is shifted.
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindScreen) screen = i + 1;
  ASSERT_GT(screen, 0);
  presenter.Select(screen);
  EXPECT_CALL(view, EditElement(_, _, _)).WillOnce([](TElement& e, int, const TSystem&) {
    e.SetKind(kKindSlit);
    return true;
  });
  presenter.Edit();
  EXPECT_EQ(session.screens().pages().size(), 0u);
  // The edited row stays selected.
  EXPECT_EQ(shownSelection, screen);
}

} // namespace
} // namespace pelmora
