// The main window on a clean PELMORA_HOME, with Qt's offscreen platform: the start-up a second
// after the first show, the console's banner and prompt, typed commands that change the system
// and its backup, and the close question.

#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/qt_app.h"
#include "support/started_window.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "ui/editing/element_editor_dialog.h"
#include "ui/editing/system_window.h"
#include "ui/shell/application.h"
#include "ui/shell/console_pane.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/window_utils.h"
#include "util/folders.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

QApplication& App() {
  return test::TestApplication(true);
}

using test::Wait;

void TypeInto(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(widget, &enter);
}

QStringList Lines(const ConsolePane& console) {
  return console.toPlainText().split('\n');
}

TEST(MainWindow, StartsOnACleanMachineAndRunsTypedCommands) {
  App();
  test::TempHome home;
  MainWindow window;
  EXPECT_TRUE(window.windowTitle().startsWith("Pelmora32 ")) << window.windowTitle().toStdString();
  window.show();
  EXPECT_FALSE(window.presenter().started());
  Wait(1300);
  ASSERT_TRUE(window.presenter().started());
  const QStringList lines = Lines(window.console());
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.front(), ">>> Pelmora <<<");
  EXPECT_EQ(lines.back(), "pel> ");
  EXPECT_TRUE(window.Action("acKeepUpdated")->isChecked());
  // A command typed into the console changes the system and its backup.
  Session& session = window.session();
  ASSERT_TRUE(
      LoadSystem(session.system(), session.folders().program + "Examples/MicroprobeTriplet.pvsx"));
  TypeInto(&window.console(), "btip5=0.3");
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), 0.3);
  const QStringList after = Lines(window.console());
  EXPECT_EQ(after[after.size() - 2], "Pole-tip field of MQU5 = 0.30000 T");
  EXPECT_EQ(after.back(), "pel> ");
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, session.BackupPath()));
  EXPECT_EQ(backup.ElementByNumber(5)->Excitation(), 0.3);
  // The system window opened at the start and shows the change.
  ASSERT_NE(window.systemWindow(), nullptr);
  ASSERT_NE(window.systemWindow()->grid().item(4, 5), nullptr);
  EXPECT_EQ(window.systemWindow()->grid().item(4, 5)->text(), "0.30000000");
  // Its place goes into the layout file.
  std::string why;
  ASSERT_TRUE(window.presenter().SaveWindowLayout(&why)) << why;
  const auto layout = ReadWindowLayout(window.presenter().LayoutPath());
  ASSERT_TRUE(layout && layout->system);
  EXPECT_TRUE(PlacementUsable(*layout->system));
  // Lower case and upper case alike; an unknown word says so.
  TypeInto(&window.console(), "QQQ");
  EXPECT_EQ(Lines(window.console()).at(Lines(window.console()).size() - 2),
            "? Unrecognised command");
}

TEST(MainWindow, CloseAsksAndNoKeepsTheWindowOpen) {
  App();
  test::TempHome home;
  MainWindow window;
  test::RecordingPrompter prompter; // in place of the window's message boxes: answers No
  window.show();
  window.presenter().StartUp();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Really leave Pelmora?");
  EXPECT_TRUE(std::filesystem::exists(window.presenter().LayoutPath()));
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Yes;
  EXPECT_TRUE(window.close());
}

TEST(MainWindow, ATraceRunsOnAWorkerWhileTheWindowsKeepGoing) {
  App();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  RaySettings& s = session.raySettings();
  s.mode = kModeRandom;
  s.sourceKind = kSourceRect;
  s.volume = 1;
  s.slits = 0;
  s.n = 2000000;                           // far more than the test waits for
  window.Action("acShowField")->trigger(); // a field-plot window, open while the run goes on
  QWidget* plots = window.findChild<QWidget*>("TpmFieldPlots");
  ASSERT_NE(plots, nullptr);
  TypeInto(&window.console(), "trace");
  ASSERT_TRUE(window.runs().busy());
  EXPECT_FALSE(plots->isEnabled());
  EXPECT_FALSE(window.Action("acTrace")->isEnabled());
  EXPECT_TRUE(window.Action("acStop")->isEnabled());
  // The event loop goes on: a timer ticks while the rays are traced.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(10);
  Wait(400);
  EXPECT_GE(ticks, 10);
  EXPECT_TRUE(window.runs().busy());
  EXPECT_TRUE(window.console().isEnabled()); // only what would change the system waits
  // Commands that would change the system wait for the run.
  TypeInto(&window.console(), "btip5=0.1");
  EXPECT_NE(session.system().ElementByNumber(5)->Excitation(), 0.1);
  EXPECT_TRUE(window.console().toPlainText().contains("? A run is in progress"));
  // Stop: the run ends after the ray in progress, keeping what it traced.
  window.Action("acStop")->trigger();
  for (int k = 0; k < 500 && window.runs().busy(); ++k)
    Wait(10);
  ASSERT_FALSE(window.runs().busy());
  EXPECT_TRUE(plots->isEnabled());
  const std::size_t hits = session.screens().pages().at(0).hits.size();
  EXPECT_GT(hits, 1u);
  EXPECT_LT(hits, std::size_t(s.n) + 1);
  EXPECT_TRUE(window.Action("acTrace")->isEnabled());
  EXPECT_FALSE(window.Action("acStop")->isEnabled());
  // A short run to its end: every ray on the screen, the progress lines above the prompt.
  s.n = 30;
  TypeInto(&window.console(), "trace");
  for (int k = 0; k < 1000 && window.runs().busy(); ++k)
    Wait(10);
  ASSERT_FALSE(window.runs().busy());
  EXPECT_EQ(session.screens().pages().at(0).hits.size(), 31u);
  const QStringList lines = Lines(window.console());
  EXPECT_EQ(lines.back(), "pel> ");
  EXPECT_TRUE(lines.filter("rays (").size() > 0) << window.console().toPlainText().toStdString();
}

TEST(MainWindow, NumbersKeepTheirPointUnderAGermanLocale) {
  App();
  if (!QString(std::setlocale(LC_CTYPE, nullptr)).startsWith("de_DE"))
    GTEST_SKIP() << "no de_DE locale here";
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  TypeInto(&window.console(), "btip5=0.25");
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), 0.25);
  EXPECT_TRUE(window.console().toPlainText().contains("= 0.25000 T"));
  // The backup holds "0.25", and reads back whole.
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, session.BackupPath()));
  EXPECT_EQ(backup.ElementByNumber(5)->Excitation(), 0.25);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 0.25);
  EXPECT_STREQ(text, "0.25");
  EXPECT_EQ(QLocale().toString(0.25), "0.25");
}

TEST(WindowUtils, DialogsComeBackWhereTheyWereAndGridsReachTheClipboard) {
  App();
  test::TempHome home;
  const std::string folder = home.path();
  QDialog dialog;
  dialog.setObjectName("TestDialog");
  dialog.resize(300, 200);
  QTimer::singleShot(0, &dialog, [&dialog] {
    dialog.move(120, 80);
    dialog.resize(320, 210);
    dialog.accept();
  });
  EXPECT_EQ(ShowModalPlaced(dialog, true, folder), QDialog::Accepted);
  QDialog again;
  again.setObjectName("TestDialog");
  QPoint shownAt;
  QSize shownSize;
  QTimer::singleShot(0, &again, [&] {
    shownAt = again.pos();
    shownSize = again.size();
    again.reject();
  });
  EXPECT_EQ(ShowModalPlaced(again, true, folder), QDialog::Rejected);
  EXPECT_EQ(shownAt, QPoint(120, 80));
  EXPECT_EQ(shownSize, QSize(320, 210));
  CopyGridToClipboard({{"a", "b", "5"}, {"c", "d", "7"}}, 3);
  EXPECT_EQ(QApplication::clipboard()->text(), "a,b,5\r\nc,d,7\r\n");
  QLabel label;
  label.resize(120, 20);
  FitPathToLabel("/a/very/long/path/to/some/folder/with/a/system/file/MicroprobeTriplet.pvsx",
                 label);
  EXPECT_TRUE(label.text().contains(QChar(0x2026))) << label.text().toStdString();
  EXPECT_EQ(FileDialogStyleOf(FileDialog::SaveElement).title,
            std::string("Create PElmora element file"));
}

TEST(ElementEditorDialog, OkTakesTheFieldsCancelNothingAndTextIsNotANumber) {
  App();
  test::TempHome home;
  TNucMass table;
  TSystem system(&table);
  ASSERT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  TElement& lens = *system.ElementByNumber(5);
  const double cen = lens.cen;
  auto field = [](QDialog& d, int index) { return d.findChildren<QLineEdit*>().at(index); };
  {
    ElementEditorDialog dialog(&lens, &system, 5, nullptr, home.path());
    EXPECT_EQ(dialog.windowTitle(), "Edit element 5");
    // The fields in order: description, length, radius, turns, distance, ...
    QLineEdit* distance = field(dialog, 4);
    EXPECT_EQ(distance->text(), "6.500000");
    distance->setText("6.4");
    dialog.reject();
  }
  EXPECT_EQ(lens.cen, cen);
  {
    test::RecordingPrompter prompter;
    ElementEditorDialog dialog(&lens, &system, 5, nullptr, home.path());
    field(dialog, 4)->setText("six");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Dist. from source (m): \"six\" is not a number");
    field(dialog, 4)->setText("6.4");
    dialog.accept(); // "Data changed: save it?" No: into the system only
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, "Data changed: save it?");
  }
  EXPECT_EQ(lens.cen, 6.4);
  // A picture for whoever looks at the dialog (PELMORA_SCREENSHOTS=folder).
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    ElementEditorDialog dialog(&lens, &system, 5, nullptr, home.path());
    dialog.show();
    dialog.grab().save(QString(folder) + "/element-editor.png");
  }
}

// Edits a lens in its editor from the system window: the modal dialog is driven by a timer, as
// a user would fill it in.
TEST(SystemWindow, AnExcitationEditedInTheEditorReachesTheGridTheBackupAndTheRays) {
  App();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  SystemWindow& systemWindow = *window.systemWindow();
  systemWindow.presenter().Refresh(true);
  const auto finalX = [&session] {
    TpmOptics tracer(session.system(), &session.dictionary());
    RayRecord out;
    EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 5, 0, 0.05, 0, 0, 0, 1), kTraceDone);
    return out.x;
  };
  const double before = finalX();
  const double exc = session.system().ElementByNumber(5)->Excitation();
  const auto editExcitation = [&](const QString& text, bool ok) {
    QTimer::singleShot(0, [text, ok] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(), "TpmEditEl");
      const auto fields = dialog->findChildren<QLineEdit*>();
      QLineEdit* excitation = fields.back(); // the last field of the placement group
      excitation->setText(text);
      ok ? dialog->accept() : dialog->reject();
    });
    systemWindow.presenter().Select(5);
    systemWindow.presenter().Edit();
  };
  test::RecordingPrompter prompter; // "Data changed: save it?" No
  // Cancel: nothing changes.
  editExcitation("0.2", false);
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), exc);
  EXPECT_EQ(finalX(), before);
  // OK: the system, its grid, its backup and a traced ray all see 0.2 T.
  editExcitation("0.2", true);
  EXPECT_EQ(session.system().ElementByNumber(5)->Excitation(), 0.2);
  EXPECT_EQ(systemWindow.grid().item(4, 5)->text(), "0.20000000"); // row 4 is element 5
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, session.BackupPath()));
  EXPECT_EQ(backup.ElementByNumber(5)->Excitation(), 0.2);
  EXPECT_NE(finalX(), before);
  EXPECT_EQ(prompter.Texts(), "Data changed: save it?|");
}

} // namespace
} // namespace pelmora
