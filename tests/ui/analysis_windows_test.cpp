// The optimiser in the desktop program, with Qt's offscreen platform: the dialog's Start runs the
// optimiser on the worker thread while the monitor charts the goal, and the system ends at the
// optimum with the set-up in its history.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/system.h"
#include "support/qt_app.h"
#include "support/support.h"
#include "ui/analysis/optimiser_dialog.h"
#include "ui/editing/system_window.h"
#include "ui/shell/console_pane.h"
#include "ui/shell/main_window.h"

namespace pelmora {
namespace {

TEST(OptimiserWindows, StartRunsOnTheWorkerWhileTheMonitorCharts) {
  test::TestApplication();
  test::TempHome home;
  MainWindow window;
  window.show();
  window.presenter().StartUp();
  Session& session = window.session();
  ASSERT_TRUE(LoadSystem(session.system(), session.folders().program + "Examples/MicroprobeTriplet.pvsx"));
  TSystem& system = session.system();
  const double focus = system.ElementByNumber(6)->Excitation();
  system.ElementByNumber(6)->SetExcitation(focus * 1.01, system.SourceBeam());
  test::RecordingPrompter prompter; // "Done" at the end
  // The dialog, filled in as a user would, started by its Start button.
  QTimer::singleShot(0, [] {
    auto* dialog = dynamic_cast<OptimiserDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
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
        e->setText("btip6");
        dialog->AddParam();
      }
    dialog->Start();
  });
  window.OpenOptimiser();
  ASSERT_TRUE(window.runs().busy());
  ASSERT_NE(window.optimiserMonitor(), nullptr);
  for (int k = 0; k < 6000 && window.runs().busy(); ++k) test::Wait(10);
  ASSERT_FALSE(window.runs().busy());
  test::Wait(50); // the queued end: the system changed, the plot
  const OptimMonitorData& data = window.optimiserMonitor()->data();
  EXPECT_GT(data.count(), 3);
  EXPECT_EQ(data.initialText().empty(), false);
  // Back at the focus found before the detuning.
  EXPECT_NEAR(system.ElementByNumber(6)->Excitation(), focus, 2e-4 * std::fabs(focus));
  ASSERT_FALSE(system.optimHistory.empty());
  EXPECT_STREQ(system.optimHistory.front().descr, "refocus Q2");
  EXPECT_NE(prompter.Texts().find("Done"), std::string::npos) << prompter.Texts();
  EXPECT_FALSE(window.plotData().rays().empty()); // the last evaluation's rays
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    window.optimiserMonitor()->grab().save(QString(folder) + "/optimiser-monitor.png");
    OptimiserDialog dialog(system, session.dictionary());
    dialog.show();
    dialog.grab().save(QString(folder) + "/optimiser.png");
  }
}

} // namespace
} // namespace pelmora
