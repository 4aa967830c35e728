// The analysis windows of the desktop program, with Qt's offscreen platform: the optimiser and the
// aberration fit run on the worker thread from their dialogs, against the engine's own results;
// the matrix window, its planes typed or picked; the update check against sites in folders.

#include "analysis/genfit.h"
#include "analysis/matrix.h"
#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/qt_app.h"
#include "support/started_window.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "ui/analysis/genfit_dialog.h"
#include "ui/analysis/matrix_dialog.h"
#include "ui/analysis/optimiser_dialog.h"
#include "ui/editing/system_window.h"
#include "ui/shell/console_pane.h"
#include "ui/shell/main_window.h"
#include "ui/tracing/envelope_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Drives the analysis dialogs of a started main window under the shared test application, each
// test with its own temporary home folder. The optimiser and fit dialogs are modal, so each test
// first queues a zero-delay timer. Its callback finds the active modal widget, fills the fields
// and starts the run while the test polls the worker's busy flag in 10 ms steps. What the windows
// show is then checked against the engine called directly: the optimiser must undo a detuned lens,
// the fit grid must equal RunGenFit's, and the matrix must equal ComputeTransferMatrix's for the
// same planes. When PELMORA_SCREENSHOTS names a folder, the windows are also saved there as
// images.
TEST(OptimiserWindows, StartRunsOnTheWorkerWhileTheMonitorCharts) {
  test::TestApplication();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  TSystem& system = session.system();
  const double focus = system.ElementByNumber(6)->Excitation();
  // Detuning element 6 by 1% gives the optimiser something to correct, and focus keeps the value
  // it must find again, within 2e-4 of its size, in the check after the run.
  system.ElementByNumber(6)->SetExcitation(focus * 1.01, system.SourceBeam());
  test::RecordingPrompter prompter; // "Done" at the end
  // The dialog, filled in as a user would, started by its Start button.
  QTimer::singleShot(0, [] {
    // The timer fires once OpenOptimiser below has put the dialog up as the active modal widget; a
    // failing ASSERT here only returns from the lambda.
    auto* dialog = dynamic_cast<OptimiserDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Starting from Typed() keeps every field not set here as the dialog already had it, and Show
    // writes the changed set back into the widgets.
    OptimiserFields f = dialog->Typed();
    f.description = "refocus Q2";
    f.goal = 2; // Radius fwhm
    f.diam = "5.0";
    f.div = "0.0500";
    f.range = 1;
    f.accuracy = 1;
    f.livePlot = true;
    dialog->Show(f);
    dialog->findChild<QLineEdit*>()->setText("refocus Q2");
    // Parameters are added as typed.
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
      if (e->toolTip().startsWith("A parameter")) {
        // Each field whose tooltip starts with "A parameter" gets btip6 and is added; the Return
        // test below shows the name is stored as BTIP06.
        e->setText("btip6");
        dialog->AddParam();
      }
    // Start hands the run to the worker, so OpenOptimiser returns while the run is still busy.
    dialog->Start();
  });
  window.OpenOptimiser();
  ASSERT_TRUE(window.runs().busy());
  ASSERT_NE(window.optimiserMonitor(), nullptr);
  // Polls at most 6000 times at 10 ms, about a minute; the assert after the loop fails if the run
  // outlasted it.
  for (int k = 0; k < 6000 && window.runs().busy(); ++k)
    test::Wait(10);
  ASSERT_FALSE(window.runs().busy());
  test::Wait(50); // the queued end: the system changed, the plot
  const OptimMonitorData& data = window.optimiserMonitor()->data();
  // More than three charted points and a non-empty starting text show that the monitor received
  // the run's evaluations.
  EXPECT_GT(data.count(), 3);
  EXPECT_EQ(data.initialText().empty(), false);
  // Back at the focus found before the detuning.
  EXPECT_NEAR(system.ElementByNumber(6)->Excitation(), focus, 2e-4 * std::fabs(focus));
  // The finished run is recorded in the system's optimiser history under the description typed in
  // the dialog.
  ASSERT_FALSE(system.optimHistory.empty());
  EXPECT_STREQ(system.optimHistory.front().descr, "refocus Q2");
  // The prompter collects every message shown, and streaming its text prints what was said if
  // "Done" is missing.
  EXPECT_NE(prompter.Texts().find("Done"), std::string::npos) << prompter.Texts();
  EXPECT_FALSE(window.plotData().rays().empty()); // the last evaluation's rays
  // Images are taken only when the variable is set; a fresh dialog is shown for its own image,
  // since the one used above has closed.
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    window.optimiserMonitor()->grab().save(QString(folder) + "/optimiser-monitor.png");
    OptimiserDialog dialog(system, session.dictionary());
    dialog.show();
    dialog.grab().save(QString(folder) + "/optimiser.png");
  }
}

// Return in the parameter field must add the parameter only: the dialog stays open and unaccepted,
// and no run begins.
TEST(OptimiserWindows, ReturnInTheParameterFieldAddsItAndStartsNothing) {
  test::TestApplication();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  OptimiserDialog dialog(window.session().system(), window.session().dictionary());
  dialog.show();
  auto* param = dialog.findChild<QLineEdit*>("edParam");
  ASSERT_NE(param, nullptr);
  param->setFocus();
  param->setText("btip6");
  // Press and release both go straight to the field, as a real keystroke would arrive.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(param, &key);
  }
  EXPECT_EQ(dialog.Typed().params, std::vector<std::string>{"BTIP06"});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(window.session().system().optimHistory.empty()); // nothing was started
}

TEST(GenFitWindows, AScanOnTheWorkerFillsTheGridsAndPutsTheLensBack) {
  test::TestApplication();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  // The example's path is kept so that the engine can load the same system again for the reference
  // fit below.
  const std::string example = test::ExampleTriplet(session);
  const double q2 = session.system().ElementByNumber(6)->Excitation();
  test::RecordingPrompter prompter;
  std::vector<std::vector<std::string>> shown;
  bool exportsOn = false;
  // Captures by reference to carry the grid text and the export button's state out; the whole scan
  // runs inside this callback while the modal dialog is up.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<GenFitDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    GenFitFields f = dialog->Typed();
    f.description = "angles and Q2";
    f.rows = {{"TH1", "3", "0.1", "0", "0"},
              {"PH1", "3", "0.1", "0", "0"},
              {"BTIP6", "2", "0.001", "-0.1962415", "0"}};
    dialog->Show(f);
    dialog->Start();
    EXPECT_TRUE(dialog->running());
    // Waits inside the callback, up to about a minute, because the dialog must still be open to
    // read its grid.
    for (int k = 0; k < 6000 && dialog->running(); ++k)
      test::Wait(10);
    QTableWidget& grid = dialog->coefficients();
    for (int r = 0; r < grid.rowCount(); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < grid.columnCount(); ++c)
        row.push_back(grid.item(r, c) ? grid.item(r, c)->text().toStdString() : "");
      shown.push_back(row);
    }
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "Export coeffs to CSV") exportsOn = b->isEnabled();
    if (const char* folder = std::getenv("PELMORA_SCREENSHOTS"))
      dialog->grab().save(QString(folder) + "/genfit.png");
    // Rejecting closes the dialog, so that OpenGenFit returns to the test.
    dialog->reject();
  });
  window.OpenGenFit();
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(exportsOn);
  // The lens the scan moved is back where it was.
  EXPECT_EQ(session.system().ElementByNumber(6)->Excitation(), q2);
  // The scan is recorded in the system's fit history under its description.
  ASSERT_FALSE(session.system().fitHistory.empty());
  EXPECT_STREQ(session.system().fitHistory.front().descr, "angles and Q2");

  // The same fit by the engine alone.
  TNucMass table;
  // A separate system, mass table, screens and tracer load the example afresh, so the reference
  // fit shares only the dictionary with the window's session.
  TSystem reference(&table);
  ASSERT_TRUE(LoadSystem(reference, example));
  ScreenCollector screens(reference);
  screens.RebuildScreens();
  TpmOptics tracer(reference, &session.dictionary());
  GenFitContext context{&reference, &tracer, &session.dictionary(), &screens, nullptr,
                        nullptr,    false};
  // The run settings come from the session's system as the dialog left them, so both fits start
  // from the same input.
  const GenFitRun run = session.system().fitCurrent;
  const GenFitResult fit = RunGenFit(run, context);
  ASSERT_EQ(fit.status, kGenFitDone);
  const TextGrid expected = CoefficientGrid(run, fit, session.dictionary());
  ASSERT_EQ(shown.size() + 1, expected.size()); // the grid's header row is its header
  for (std::size_t r = 0; r < shown.size(); ++r)
    EXPECT_EQ(shown[r], expected[r + 1]) << r;
}

TEST(MatrixWindows, TheMatrixIsTheEnginesAndPlanesComeFromThePlot) {
  test::TestApplication();
  test::TempHome home;
  MainWindow window;
  ASSERT_TRUE(test::StartOnExample(window));
  Session& session = window.session();
  // Triggering the action creates the matrix dialog that the window then exposes.
  window.Action("acMatrix")->trigger();
  MatrixDialog& dialog = *window.matrixDialog();
  dialog.SetPlanes(0, 6.95); // object to image
  EXPECT_EQ(dialog.status(), kMatrixOk);
  TransferMatrix expected;
  ASSERT_EQ(ComputeTransferMatrix(session.system(), session.tracer(), 0, 6.95,
                                  kUnitsMicronMilliradian, expected),
            kMatrixOk);
  // All eight elements are compared exactly, because the dialog must show the engine's numbers and
  // not a recomputation of them.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(dialog.matrix().m[i], expected.m[i]) << i;
  // A magnetic system keeps phase space: the determinants are 1.
  EXPECT_NEAR(dialog.matrix().DetX(), 1, 1e-6);
  EXPECT_NEAR(dialog.matrix().DetY(), 1, 1e-6);
  EXPECT_TRUE(session.system().planesValid); // drawn on the envelope plot
  // The planes picked on the plot: the lens section.
  EnvelopeWindow& plot = *window.envelopeWindow();
  // The picker reports the two picked z values, and the callback passes them to the dialog as a
  // user's pick would.
  plot.StartPicking([&dialog](double z0, double z1) { dialog.SetPlanes(z0, z1); });
  // The picks are made in falling order, 6.8 then 6.4, yet the dialog must match the engine's 6.4
  // to 6.8 section below.
  plot.PickAt(6.8);
  plot.PickAt(6.4);
  // Two picks end the picking.
  EXPECT_FALSE(plot.picker().picking());
  EXPECT_EQ(dialog.status(), kMatrixOk);
  EXPECT_NE(session.system().plotStyle.zAuto, 0); // picking for the matrix does not zoom
  TransferMatrix lens;
  ASSERT_EQ(ComputeTransferMatrix(session.system(), session.tracer(), 6.4, 6.8,
                                  kUnitsMicronMilliradian, lens),
            kMatrixOk);
  EXPECT_EQ(dialog.matrix().m[0], lens.m[0]);
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS"))
    dialog.grab().save(QString(folder) + "/matrix.png");
}

} // namespace
} // namespace pelmora
