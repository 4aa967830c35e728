#pragma once
// The main window: the console pane left of the multi-document area behind a splitter, the
// menus and actions, the caption; a thin view over the main presenter and the session.

#include "analysis/rayplot.h"
#include "app/console.h"
#include "app/session.h"
#include "ui/shell/console_presenter.h"
#include "ui/shell/main_presenter.h"
#include "ui/shell/run_controller.h"
#include "ui/shell/run_queue.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <memory>

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSplitter;
class QTimer;

namespace pelmora {

class ConsolePane;
class EnvelopeWindow;
class MatrixDialog;
class UpdateManager;
class OptimiserMonitor;
class QtPrompter;
class RaySetWindow;
class ScreensWindow;
class SystemWindow;
class TpmEstop;

class MainWindow : public QMainWindow, public MainView {
public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  [[nodiscard]] Session& session() { return session_; }
  [[nodiscard]] ConsolePane& console() { return *console_; }
  [[nodiscard]] QMdiArea& area() { return *area_; }
  [[nodiscard]] MainPresenter& presenter() { return presenter_; }
  /// The system window (null before the start-up).
  [[nodiscard]] SystemWindow* systemWindow() const { return systemWindow_; }
  /// The action of a menu entry by its object name ("acTrace", "acExit", ...).
  [[nodiscard]] QAction* Action(const char* name) const;
  [[nodiscard]] RunController& runs() { return runs_; }
  /// A command as if typed into the console and entered (after the start-up).
  void TypeCommand(const std::string& text);
  /// Starts a long run on the worker thread; false (and a "? " line) while another goes on.
  bool StartRun(const std::string& name, std::function<void()> work);
  /// The same, with `after` run on this thread when the run has ended.
  bool StartRun(const std::string& name, std::function<void()> work, std::function<void()> after);
  /// The aberration-fit dialog; its scans run on the worker thread.
  void OpenGenFit();
  /// The ray plot's cross-hair cursor.
  [[nodiscard]] const QCursor& crossHair() const;
  /// The tracing windows, made (and brought to the front) on demand.
  EnvelopeWindow& ShowEnvelopeWindow();
  ScreensWindow& ShowScreensWindow();
  RaySetWindow& ShowRaySetWindow();
  [[nodiscard]] EnvelopeWindow* envelopeWindow() const { return envelope_; }
  [[nodiscard]] ScreensWindow* screensWindow() const { return screensWindow_; }
  [[nodiscard]] RaySetWindow* raySetWindow() const { return raySetWindow_; }
  /// The ray plot's data, filled on this thread from the run queue.
  [[nodiscard]] RayPlotData& plotData() { return plotData_; }
  /// A trace with the ray set's settings on the worker thread, its windows shown first.
  bool StartTrace();
  /// The optimiser dialog; a set-up it starts runs on the worker thread with its monitor.
  void OpenOptimiser();
  /// Runs an optimiser set-up on the worker thread (the monitor charts it); false while busy.
  bool StartOptimiser(const OptimRun& run, bool livePlot);
  [[nodiscard]] OptimiserMonitor* optimiserMonitor() const { return monitor_.get(); }
  [[nodiscard]] MatrixDialog* matrixDialog() const { return matrix_.get(); }

  // MainView
  void SetCaption(const std::string& caption) override;
  void StartStartupTimer(int milliseconds) override;
  void SetKeepUpdatedChecked(bool on) override;
  [[nodiscard]] WindowPlacement MainPlacement() const override;
  [[nodiscard]] int ConsoleWidth() const override;
  void ApplyMainPlacement(const WindowPlacement& p) override;
  void SetConsoleWidth(int pixels) override;
  [[nodiscard]] std::optional<WindowPlacement> ChildPlacement(ChildWindow w) const override;
  void ApplyChildPlacement(ChildWindow w, const WindowPlacement& p) override;
  void ShowStartWindows() override;
  void ConsoleChanged() override;
  void Quit() override;
  void StartUpdateCheck() override;
  UpdateChoice AskUpdate(const UpdateInfo& info) override;
  void LaunchInstaller(const std::string& path) override;
  [[nodiscard]] UpdateManager* updates() const { return updates_; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildMenus();
  void FillWindowMenu();
  void Cascade();
  void OpenHelp();
  void ShowAbout();
  bool AskLine(const std::string& prompt, std::string& line);
  void RunStateChanged();
  void StopRunAndWait();
  void Tick();
  /// Adds a tracing window to the area; it stays (hidden) when closed.
  QMdiSubWindow* AddTracingWindow(QWidget* window, QSize size);

  // The console's lines reach the pane as they are written.
  struct ConsoleEcho : ConsoleSink {
    MainWindow* window = nullptr;
    void AddLine(const std::string&) override;
  };

  // Lines a run writes on its thread go above the input line when the console drains them.
  struct RunLines : ConsoleSink {
    TpmTTY* tty = nullptr;
    void AddLine(const std::string& text) override { tty->AddLineAboveInput(text); }
  };

  std::unique_ptr<QtPrompter> prompter_;
  TpmTTY tty_;
  ConsoleEcho echo_;
  RunLines runLines_;
  QueuedConsole queued_;
  Session session_;
  RunController runs_;
  MainPresenter presenter_;
  ConsolePane* console_ = nullptr;
  std::unique_ptr<ConsolePresenter> consolePresenter_;
  QSplitter* splitter_ = nullptr;
  QMdiArea* area_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  std::unique_ptr<QCursor> crossHair_;
  std::unique_ptr<TpmEstop> stop_;
  SystemWindow* systemWindow_ = nullptr;
  QMdiSubWindow* systemSub_ = nullptr;
  bool quitting_ = false;
  QTimer* ticker_ = nullptr;
  RayPlotData plotData_;
  std::unique_ptr<RunQueue> queue_;
  EnvelopeWindow* envelope_ = nullptr;
  ScreensWindow* screensWindow_ = nullptr;
  RaySetWindow* raySetWindow_ = nullptr;
  QElapsedTimer screensDrawn_;
  std::unique_ptr<OptimiserMonitor> monitor_;
  std::unique_ptr<MatrixDialog> matrix_;
  UpdateManager* updates_ = nullptr;
  QAction* newVersion_ = nullptr;
};

} // namespace pelmora
