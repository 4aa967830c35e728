// The editors' and field windows' widgets on the example system, with Qt's offscreen platform:
// what they show against the engine's own numbers. With PELMORA_SCREENSHOTS=folder each window
// is also saved as a picture for whoever looks at it.

#include "app/console.h"
#include "app/session.h"
#include "commands/params.h"
#include "fields/inspection.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/qt_app.h"
#include "support/support.h"
#include "ui/editing/detail_dialogs.h"
#include "ui/editing/element_editor_dialog.h"
#include "ui/editing/field_windows.h"
#include "ui/editing/layout_tool_dialog.h"
#include "ui/editing/multipole_editor_dialog.h"
#include "ui/editing/system_window.h"
#include "ui/shell/application.h"
#include "util/folders.h"
#include "util/numtext.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Builds each editor and field window on the loaded example system and checks that what the
// widgets show equals what the engine computes from the same inputs. The fixture loads the example
// system with a parameter dictionary and a private home folder before each test. App makes sure
// the shared application exists first, since no widget can be built without one. Line reads a
// chart's first series, and Picture grabs a window only when the screenshot folder variable is
// set, so without it no window is ever shown. The last test builds a whole session and drives the
// layout tool through its named child widgets.
QApplication& App() {
  return test::TestApplication(false);
}

// Grabs the widget into the screenshot folder under the given name; without the variable nothing
// is shown or written. The window is shown and pending events are processed first, so layout and
// painting are done before the grab.
void Picture(QWidget& w, const char* name) {
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    w.show();
    QApplication::processEvents();
    w.grab().save(QString(folder) + "/" + name);
  }
}

// Points of the first series in the view's chart. The view must hold at least one series, and that
// series must be a line series, for front and the cast to be valid.
QList<QPointF> Line(QChartView* view) {
  return static_cast<QLineSeries*>(view->chart()->series().front())->points();
}

// Member order matters: home is built before dictionary, which takes its path, and table before
// system, which is given its address.
class EditorWindowsTest : public ::testing::Test {
protected:
  EditorWindowsTest()
      : dictionary(ProgramFolder() + "Parameters.CSV", home.path()), system(&table) {
    // Every fixture test gets the application here, before any of its widgets is built.
    App();
    // EXPECT rather than ASSERT, because a fatal assertion cannot end a constructor; a failed load
    // lets the test run on against the system as it is.
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  }
  test::TempHome home;
  TpmParam dictionary;
  TNucMass table;
  TSystem system;
};

TEST_F(EditorWindowsTest, FieldPlotsAreTheEnginesSamples) {
  FieldPlotsWindow window(system);
  // The same four inputs go to the window and to SystemFieldPlot below, so the charts must equal
  // the engine's samples exactly, not merely nearly.
  window.SetInputs(0, 300, -200, false);
  window.Refresh();
  const FieldPlot plot = SystemFieldPlot(system, 0, 300, -200, false);
  // Three charts, one per field component. Every 50th sample is compared with EXPECT_EQ, because
  // the window must plot the engine's doubles unchanged.
  for (int c = 0; c < 3; ++c) {
    const QList<QPointF> line = Line(window.chart(c));
    ASSERT_EQ(line.size(), FieldPlot::kSamples);
    for (int k = 0; k < FieldPlot::kSamples; k += 50) {
      EXPECT_EQ(line[k].x(), plot.z[std::size_t(k)]);
      EXPECT_EQ(line[k].y(), plot.field[std::size_t(c)][std::size_t(k)]);
    }
    EXPECT_EQ(window.chart(c)->chart()->title().toStdString(), plot.titles[std::size_t(c)]);
  }
  window.resize(760, 640);
  Picture(window, "field-plots.png");
}

TEST_F(EditorWindowsTest, SpotFieldsShowTheEnginesFields) {
  SpotFieldsDialog dialog(system);
  // The first lens, at a point in its own frame off the axis.
  dialog.SetPoint(1, 0.001, 0.0005, 0.0);
  SpotFieldResult r;
  // Element 5 if it is a multipole, otherwise element 0.
  const int lens = system.ElementByNumber(5)->Kind() == kKindMultipole ? 5 : 0;
  ASSERT_TRUE(SpotFields(system, lens, {0.001, 0.0005, 0.0}, r));
  // Dialog fields 0, 1 and 7 show B.x, B.y and the local B.y, each printed with 15 decimals.
  EXPECT_EQ(dialog.Value(0).toStdString(), FormatFixed(15, r.B.x));
  EXPECT_EQ(dialog.Value(1).toStdString(), FormatFixed(15, r.B.y));
  EXPECT_EQ(dialog.Value(7).toStdString(), FormatFixed(15, r.BLocal.y));
  // A zero local field would let the comparison above pass trivially, so the chosen point must lie
  // where the lens has a field.
  EXPECT_NE(r.BLocal.y, 0);
  Picture(dialog, "spot-fields.png");
}

TEST_F(EditorWindowsTest, TheMultipoleEditorPlotsItsComponentWithItsEffectiveLength) {
  // The dialog edits a copy of element 5, so the system's lens is left untouched.
  TElement lens(*system.ElementByNumber(5));
  MultipoleEditorDialog dialog(lens, home.path());
  const QString title = dialog.chart(1)->chart()->title();
  EXPECT_TRUE(title.startsWith("Y Mag field:   Min ")) << title.toStdString();
  // The effective length in the title is the engine's, for the component at the plot's point.
  TMultipole m = *lens.Multipole(dialog.presenter().selected());
  m.SetTipValue(0.5 * m.ampl);
  double effl = -1;
  (void)m.FieldIntegral(1, 500e-6, 500e-6, &effl);
  ASSERT_GT(effl, 0);
  EXPECT_TRUE(
      title.contains(QString::fromStdString("Effective length: " + FormatFixed(4, effl) + " m")))
      << title.toStdString();
  EXPECT_EQ(Line(dialog.chart(1)).size(), 363);
  dialog.resize(1180, 820);
  Picture(dialog, "multipole-editor.png");
  // The polynomial dialog takes the presenter's polynomials, so the multipole dialog above must
  // still exist.
  PolynomialDialog poly(dialog.presenter().polynomials());
  Picture(poly, "polynomial.png");
}

TEST_F(EditorWindowsTest, DetailDialogsShowAndStoreTheirValues) {
  TElement tube;
  tube.SetKind(kKindTube);
  // Values set by hand. Dialog fields 1 and 2 must show v[0] and v[1] with three decimals.
  tube.data.v[0] = 4, tube.data.v[1] = 2, tube.data.v[2] = 0;
  tube.data.DesignLength = 0.3;
  {
    TubeDialog dialog(tube);
    const auto fields = dialog.findChildren<QLineEdit*>();
    EXPECT_EQ(fields.at(1)->text(), "4.000");
    EXPECT_EQ(fields.at(2)->text(), "2.000");
    // Accepting with nothing typed: the result is Accepted, changed stays false, and once the
    // dialog is gone the element still holds 4 and 2.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.changed());
    Picture(dialog, "tube.png");
  }
  EXPECT_EQ(tube.data.v[0], 4);
  EXPECT_EQ(tube.data.v[1], 2);
  SourceDialog source(*system.ElementByNumber(1));
  Picture(source, "source.png");
  SlitDialog slit(*system.ElementByNumber(3));
  Picture(slit, "slit.png");
  TElement link;
  link.SetKind(kKindLink);
  // One stored term. The search below takes the first empty parameter field, which lies in a row
  // after the stored one.
  link.SetLinkTerm(0, {3, 5, 3, 1.0});
  {
    LinkDialog dialog(link, dictionary, system);
    auto fields = dialog.findChildren<QLineEdit*>();
    QLineEdit* second = nullptr;
    // Parameter fields are told apart from the value fields by their tooltip.
    for (QLineEdit* f : fields)
      if (f->toolTip().startsWith("A parameter of an element")) {
        if (f->text().isEmpty() && !second) second = f;
      }
    ASSERT_NE(second, nullptr);
    // A name that is no element's parameter turns the field red as soon as it is typed, before OK.
    second->setText("nonsense3");
    EXPECT_TRUE(second->styleSheet().contains("#ff8080"));
    // The prompter collects the messages instead of showing them. accept is then refused with
    // exactly one message, and the dialog stays open.
    test::RecordingPrompter prompter;
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_NE(prompter.messages[0].text.find("is not a parameter"), std::string::npos);
    Picture(dialog, "link.png");
  }
}

TEST_F(EditorWindowsTest, MeasuredProfilesLoadAfterTheQuestion) {
  const std::string path = home.path() + "profile.csv";
  // Two good lines, then one that holds no pair of numbers.
  std::ofstream(path) << "0.0,0.5\n0.1,0.4\nbad\n";
  MeasuredProfiles start;
  MeasuredProfileDialog dialog(start);
  test::RecordingPrompter prompter;
  // The Yes answers the question asked before loading. The two messages are that question and the
  // read error.
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  dialog.Load(QString::fromStdString(path));
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[0].text, "Loading the measured X field profile");
  EXPECT_EQ(prompter.messages[1].text, "File read error on line 2: bad");
  EXPECT_EQ(dialog.profiles()[0].size(), 2u); // the points before the bad line stay
  // Loading a missing file ends with its own message, the last one collected.
  dialog.Load(QString::fromStdString(home.path() + "missing.csv"));
  EXPECT_EQ(prompter.messages.back().text, "File not found!");
  Picture(dialog, "measured-profile.png");
}

TEST_F(EditorWindowsTest, TheElementEditorOfANewElement) {
  // No element, so the editor opens for a new one under the plain title.
  ElementEditorDialog dialog(nullptr, &system, 0, &dictionary, home.path());
  EXPECT_EQ(dialog.windowTitle(), "Edit element");
  Picture(dialog, "element-editor-new.png");
}

// A whole session is used rather than the fixture, because the layout tool needs a system window's
// presenter and the session's user data folder.
TEST(LayoutToolDialog, ThePanelBuildsTheListAndRefusesATakenDescription) {
  App();
  test::TempHome home;
  TpmTTY tty;
  Session session(tty);
  ASSERT_TRUE(session.Start());
  SystemWindow window(session);
  LayoutToolDialog dialog(window.presenter(), session.folders().userData);
  // Fills the panel through the widgets' object names, as a user would, then calls UsePanel and
  // clicks Add. The kind is matched by its item data and the reference element by its shown text.
  const auto add = [&](const char* descr, int kind, int placed, int reference, const char* ref,
                       const char* distance, const char* length) {
    auto* type = dialog.findChild<QComboBox*>("cbElType");
    type->setCurrentIndex(type->findData(kind));
    dialog.findChild<QLineEdit*>("edElDescr")->setText(descr);
    dialog.findChild<QLineEdit*>("edLength")->setText(length);
    dialog.findChild<QComboBox*>("cbElPos")->setCurrentIndex(placed);
    dialog.findChild<QComboBox*>("cbRefPos")->setCurrentIndex(reference);
    auto* refs = dialog.findChild<QComboBox*>("cbRefEl");
    refs->setCurrentIndex(refs->findText(ref));
    dialog.findChild<QLineEdit*>("edPosVal")->setText(distance);
    dialog.UsePanel();
    dialog.findChild<QPushButton*>("bnAdd")->click();
  };
  test::RecordingPrompter prompter;
  // The panel starts as the source's.
  EXPECT_FALSE(dialog.findChild<QComboBox*>("cbElType")->isEnabled());
  add("Object", kKindSource, 0, 0, "", "0", "0");
  add("Slit", kKindSlit, 0, 0, "", "0.5", "0");
  add("Q1", kKindMultipole, 1, 1, "Slit", "0.2", "0.1");
  // A second "Q1" is refused with exactly one message, so only three rows are left.
  add("Q1", kKindScreen, 0, 0, "", "1", "0");
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Please supply a unique description");
  auto* grid = dialog.findChild<QTableWidget*>("sgLayout");
  ASSERT_EQ(grid->rowCount(), 3);
  // Row 2 is Q1: 0.5 for the slit, plus 0.2, plus half of Q1's 0.1 length, gives 0.75, printed
  // with five decimals.
  EXPECT_EQ(grid->item(2, 1)->text(), "0.75000");
  EXPECT_EQ(grid->item(2, 2)->text(), "MQU3");
  dialog.presenter().Select(2);
  Picture(dialog, "layout-tool.png");
}

} // namespace
} // namespace pelmora
