/*
 * The Qt main window: a splitter with the console pane on the left and an MDI area on the right.
 * It serves as MainView for MainPresenter and as host of the console presenter. Menu actions and
 * commands go through the session. Long work runs on another thread through runs_, while Tick,
 * every 50 ms, drains queued console lines and the RunQueue into the plot and screens on the
 * interface thread. RunStateChanged disables whatever could start a second run or change the
 * system during a run, and StopRunAndWait ends any run before closing or quitting.
 */
#include "ui/shell/main_window.h"

#include "analysis/optimiser.h"
#include "app/estop.h"
#include "base/report.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "ui/analysis/genfit_dialog.h"
#include "ui/analysis/matrix_dialog.h"
#include "ui/analysis/optimiser_dialog.h"
#include "ui/editing/element_editor_dialog.h"
#include "ui/editing/field_windows.h"
#include "ui/editing/system_window.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/console_pane.h"
#include "ui/shell/prompt_dialog.h"
#include "ui/shell/qt_prompter.h"
#include "ui/shell/update_manager.h"
#include "ui/tracing/envelope_window.h"
#include "ui/tracing/rayset_window.h"
#include "ui/tracing/screens_window.h"
#include "ui/widgets/window_utils.h"
#include "util/folders.h"
#include "util/sysinfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <thread>

namespace pelmora {

namespace {

// The cross-hair's hot spot in data/crosshair.png: the centre of its 32 x 32 pixels.
constexpr int kCrossHairHotSpot = 15;

// The array starts zeroed and the call's result is ignored. Callers use parts 0, 1 and 3 as major,
// minor and build.
std::array<std::uint16_t, 4> ProgramVersion() {
  std::uint16_t parts[4] = {};
  (void)GetVersionInfo(parts);
  return {parts[0], parts[1], parts[2], parts[3]};
}

} // namespace

// Called through tty_.SetEcho. The added line itself is ignored and the whole console is redrawn,
// but only once the console presenter exists.
void MainWindow::ConsoleEcho::AddLine(const std::string&) {
  if (window && window->consolePresenter_) window->consolePresenter_->Refresh();
}

// The initialiser list builds queued_ over tty_ and runLines_, session_ over queued_, and
// presenter_ over session_ with this window as its view.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), prompter_(std::make_unique<QtPrompter>(this)), queued_(tty_, &runLines_),
      session_(queued_), presenter_(session_, *this) {
  runLines_.tty = &tty_;
  setObjectName("TpmMain");
  resize(908, 512 + 28);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("splitter");
  console_ = new ConsolePane(splitter_);
  area_ = new QMdiArea(splitter_);
  area_->setObjectName("area");
  area_->setBackground(QBrush(QColor(0xA0, 0xA0, 0xA0)));
  splitter_->addWidget(console_);
  splitter_->addWidget(area_);
  // Only the MDI area stretches, so resizing the window keeps the console's width; the console
  // starts with 217 of the 908 pixels.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({217, 908 - 217});
  setCentralWidget(splitter_);
  // Created only after console_ exists, because the presenter keeps the pane as its view. Until
  // SetPresenter, the pane ignores every key.
  consolePresenter_ = std::make_unique<ConsolePresenter>(session_, tty_, *console_);
  console_->SetPresenter(consolePresenter_.get());
  echo_.window = this;
  tty_.SetEcho(&echo_);

  // The cross-hair of the ray plot; without its file the plot keeps the arrow.
  QPixmap crossHair(QString::fromStdString(ProgramFolder() + "crosshair.png"));
  crossHair_ = crossHair.isNull()
                   ? std::make_unique<QCursor>(Qt::CrossCursor)
                   : std::make_unique<QCursor>(crossHair, kCrossHairHotSpot, kCrossHairHotSpot);

  // The single-ray command asks in the prompt dialog.
  session_.SetLineInput(
      [this](const std::string& prompt, std::string& line) { return AskLine(prompt, line); });
  // The hook may fire from a run's thread. Widgets may be touched only on their own thread, so the
  // system window is refreshed only when the hook is called there.
  session_.SetChangedHook([this] {
    if (systemWindow_ && QThread::currentThread() == thread())
      systemWindow_->presenter().Refresh(false);
  });
  // Action 61 is also what the Trace menu and the ray-set window's run button call, so all of them
  // end in StartTrace and its checks. 58 and 65 open the GenFit and optimiser dialogs the same
  // way.
  session_.SetAction(61, "Trace", [this] { (void)StartTrace(); });
  session_.SetAction(58, "GenFit (aberration coeffs)", [this] { OpenGenFit(); });
  session_.SetAction(65, "Optimise", [this] { OpenOptimiser(); });

  BuildMenus();
  // The run's lines and its end reach the windows on this timer.
  ticker_ = new QTimer(this);
  connect(ticker_, &QTimer::timeout, this, &MainWindow::Tick);
  ticker_->start(50);
  // Run once before any run starts, so the Stop action begins disabled and the console refusal
  // begins empty.
  RunStateChanged();
  const auto v = ProgramVersion();
  // The caption uses version parts 0, 1 and 3; part 2 is not shown.
  presenter_.Create(v[0], v[1], v[3]);
}

MainWindow::~MainWindow() {
  StopRunAndWait();
  session_.SetStopControl(nullptr);
  tty_.SetEcho(nullptr);
}

QAction* MainWindow::Action(const char* name) const {
  return findChild<QAction*>(name);
}

const QCursor& MainWindow::crossHair() const {
  return *crossHair_;
}

void MainWindow::BuildMenus() {
  // Each action is a child of the window carrying an object name, which is how Action() and
  // RunStateChanged find it again. The slot may be a lambda or a member function.
  auto action = [this](const char* name, const QString& caption, auto slot) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar()->addMenu("File");
  // Open is handled by the system window's presenter. With no system window yet, the action only
  // redraws the console.
  file->addAction(action("acOpen", "Open ..", [this] {
    if (systemWindow_) systemWindow_->presenter().Open();
    consolePresenter_->Refresh();
  }));
  QMenu* fresh = file->addMenu("New ..");
  fresh->addAction(action("acNewLayout", "Layout ..", [this] {
    if (systemWindow_) systemWindow_->OpenLayoutTool();
    consolePresenter_->Refresh();
  }));
  fresh->addAction(action("acCreateNewEl", "Element ..", [this] {
    // A free-standing element: only what is saved to a file remains.
    TElement element;
    SetNewElementDefaults(element);
    ElementEditorDialog dialog(&element, &session_.system(), 0, &session_.dictionary(),
                               session_.folders().userData, this);
    (void)ShowModalPlaced(dialog, false, session_.folders().userData);
  }));
  QAction* save = action("acSave", "Save", [this] { (void)session_.RunActions(66); });
  save->setToolTip("Save the system into the current file");
  file->addAction(save);
  file->addAction(action("acSaveAs", "Save as ..", [this] {
    if (systemWindow_) systemWindow_->presenter().SaveAs();
    consolePresenter_->Refresh();
  }));
  file->addSeparator();
  file->addAction(action("acExit", "Exit", [this] { presenter_.Exit(); }));

  QMenu* fields = menuBar()->addMenu("Fields");
  fields->addAction(action("acShowField", "Show field plots", [this] {
    // Each choice opens another non-modal plot window parented to this window. RunStateChanged
    // finds such windows among its direct children by name to disable them during a run.
    auto* plots = new FieldPlotsWindow(session_.system(), this);
    plots->show();
  }));
  fields->addAction(action("acSpot", "Spot fields", [this] {
    SpotFieldsDialog dialog(session_.system(), this);
    (void)ShowModalPlaced(dialog, false, session_.folders().userData);
  }));

  QMenu* tracing = menuBar()->addMenu("Raytracing");
  tracing->addAction(action("acSingle", "Single ray", [this] { (void)session_.RunActions(59); }));
  tracing->addAction(action("acTrace", "Trace", [this] { (void)session_.RunActions(61); }));
  tracing->addAction(action("acOptim", "Optimise", [this] { (void)session_.RunActions(65); }));
  tracing->addAction(
      action("acGenFit", "GenFit (aberration coeffs)", [this] { (void)session_.RunActions(58); }));
  QAction* planes = action("acPP", "Principal planes", [this] { (void)session_.RunActions(69); });
  planes->setVisible(false); // reached from the console only
  tracing->addAction(planes);
  tracing->addAction(action("acMatrix", "Matrix", [this] {
    // One matrix window, beside the envelope plot whose planes it can pick.
    if (!matrix_)
      matrix_ = std::make_unique<MatrixDialog>(
          session_.system(), session_.tracer(), [this] { return &ShowEnvelopeWindow(); }, this);
    matrix_->show();
    matrix_->raise();
  }));
  tracing->addAction(action("acRayCol", "Configure ray plot", [this] {
    PlotColoursDialog dialog(session_.system().plotStyle, this);
    // The envelope plot is redrawn with the new style only when the dialog was accepted and an
    // envelope window exists.
    if (ShowModalPlaced(dialog, false, session_.folders().userData) == QDialog::Accepted &&
        envelope_) {
      envelope_->ShowConfig();
      envelope_->Redraw();
    }
  }));
  tracing->addSeparator();
  tracing->addAction(action("acRays", "Ray set ..", [this] { (void)ShowRaySetWindow(); }));
  tracing->addAction(action("acScreens", "Viewing screens", [this] { (void)ShowScreensWindow(); }));
  tracing->addAction(
      action("acEnvelopes", "Beam envelopes", [this] { (void)ShowEnvelopeWindow(); }));
  // Connected after every tracing action is in the menu, so each one, the hidden Principal planes
  // included, redraws the console after its own slot has run.
  for (QAction* a : tracing->actions())
    connect(a, &QAction::triggered, this, [this] { consolePresenter_->Refresh(); });

  newVersion_ = action("acNewVersion", "New version", [this] {
    (void)ShowMessage(
        MessageKind::Information, "Information",
        "A new version of Pelmora has been downloaded: closing the program offers to install it.");
  });
  newVersion_->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  newVersion_->setToolTip("A new version is ready to install");
  // Stays hidden until the update check reports a downloaded installer (see StartUpdateCheck).
  newVersion_->setVisible(false);
  menuBar()->addAction(newVersion_);
  // RequestStop only asks the run to stop; Tick sees the actual end through Poll.
  QAction* stop = action("acStop", "Stop run", [this] { runs_.RequestStop(); });
  stop->setToolTip("Stop the run after the ray in progress");
  menuBar()->addAction(stop);
  windowMenu_ = menuBar()->addMenu("Window");
  // The menu is rebuilt each time it opens, so it lists the sub-windows that exist at that moment.
  connect(windowMenu_, &QMenu::aboutToShow, this, &MainWindow::FillWindowMenu);
  FillWindowMenu();

  QMenu* help = menuBar()->addMenu("Help");
  help->addAction(action("acHelp", "Help", &MainWindow::OpenHelp));
  help->addAction(action("acAbout", "About", &MainWindow::ShowAbout));
  QAction* keep =
      action("acKeepUpdated", "Keep updated", [this] { presenter_.ToggleKeepUpdated(); });
  keep->setCheckable(true);
  // Checked to match the presenter's initial keepUpdated_; StartUp sets it again from the loaded
  // layout.
  keep->setChecked(true);
  help->addAction(keep);
}

void MainWindow::FillWindowMenu() {
  windowMenu_->clear();
  windowMenu_->addAction("Cascade", this, &MainWindow::Cascade);
  windowMenu_->addSeparator();
  for (QMdiSubWindow* child : area_->subWindowList()) {
    // Choosing a child centres it with CentredPosition, restores it from minimised or maximised,
    // and makes it the active front window.
    windowMenu_->addAction(child->windowTitle(), this, [this, child] {
      const auto [left, top] = MainPresenter::CentredPosition(area_->width(), area_->height(),
                                                              child->width(), child->height());
      child->move(left, top);
      child->showNormal();
      area_->setActiveSubWindow(child);
      child->raise();
    });
  }
}

void MainWindow::Cascade() {
  const QList<QMdiSubWindow*> children = area_->subWindowList();
  // Positions match children by index in the area's list: the first stays at (0, 0), and the third
  // goes to (70, 70).
  const auto positions = MainPresenter::CascadePositions(int(children.size()));
  for (qsizetype i = 0; i < children.size(); ++i) {
    children[i]->move(positions[std::size_t(i)].first, positions[std::size_t(i)].second);
    children[i]->raise();
  }
}

void MainWindow::OpenHelp() {
  const QString path = QString::fromStdString(ProgramFolder() + "help/index.html");
  // A missing file is reported without asking the desktop to open it. A desktop that fails to open
  // the file gets the same message.
  if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    (void)ShowMessage(MessageKind::Error, "Error",
                      "The help file " + path.toStdString() + " could not be opened");
}

void MainWindow::ShowAbout() {
  const auto v = ProgramVersion();
  AboutDialog about(v[0], v[1], v[3], this);
  about.setObjectName("TpmAbout");
  (void)ShowModalPlaced(about, true, session_.folders().userData);
}

bool MainWindow::AskLine(const std::string& prompt, std::string& line) {
  PromptDialog dialog(this);
  dialog.SetPrompt(QString::fromStdString(prompt));
  // The dialog starts with the last single-ray line so it can be edited. A cancel returns false
  // and leaves line untouched.
  dialog.SetText(QString::fromLatin1(session_.lastSingleRay().c_str()));
  if (dialog.exec() != QDialog::Accepted) return false;
  line = dialog.Text().toLatin1().toStdString();
  return true;
}

void MainWindow::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void MainWindow::StartStartupTimer(int milliseconds) {
  QTimer::singleShot(milliseconds, this, [this] { presenter_.StartUp(); });
}

void MainWindow::SetKeepUpdatedChecked(bool on) {
  if (QAction* a = Action("acKeepUpdated")) a->setChecked(on);
}

WindowPlacement MainWindow::MainPlacement() const {
  // For a maximised or minimised window the normal geometry is stored, so a restore gets back the
  // earlier size; the state itself goes into showCmd.
  const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  WindowPlacement p;
  p.showCmd = isMaximized() ? kShowMaximised : isMinimized() ? kShowMinimised : kShowNormal;
  p.left = r.left();
  p.top = r.top();
  // right and bottom are left + width and top + height, one past the last pixel: a window at (10,
  // 20) sized 900x500 stores 910 and 520, and ApplyMainPlacement subtracts them back.
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  return p;
}

int MainWindow::ConsoleWidth() const {
  // value(0) gives 0 if the splitter reports no sizes.
  return splitter_->sizes().value(0);
}

void MainWindow::ApplyMainPlacement(const WindowPlacement& p) {
  const QRect r(p.left, p.top, p.right - p.left, p.bottom - p.top);
  // A place on no screen (a monitor since removed) would lose the window.
  bool visible = false;
  for (const QScreen* screen : QGuiApplication::screens())
    visible = visible || screen->availableGeometry().intersects(r);
  if (!visible) return;
  setGeometry(r);
  // Only the maximised state is restored; a stored minimised state comes back as a normal window
  // at the stored place.
  if (p.showCmd == kShowMaximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::SetConsoleWidth(int pixels) {
  // Before the first layout the splitter may report width 0, and the window's width is used then.
  // The area gets the rest, never less than 0.
  const int total = splitter_->width() > 0 ? splitter_->width() : width();
  splitter_->setSizes({pixels, std::max(0, total - pixels)});
}

std::optional<WindowPlacement> MainWindow::ChildPlacement(ChildWindow w) const {
  // The ray-set and screens windows come with their own issue.
  if (w != ChildWindow::System || !systemSub_) return std::nullopt;
  const QRect r = systemSub_->geometry();
  WindowPlacement p;
  p.showCmd = systemSub_->isMinimized()   ? kShowMinimised
              : systemSub_->isMaximized() ? kShowMaximised
                                          : kShowNormal;
  p.left = r.left();
  p.top = r.top();
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  return p;
}

void MainWindow::ApplyChildPlacement(ChildWindow w, const WindowPlacement& p) {
  if (w != ChildWindow::System || !systemSub_) return;
  systemSub_->setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
  // For the system window only the minimised state is restored; maximised comes back normal.
  if (p.showCmd == kShowMinimised) systemSub_->showMinimized();
}

void MainWindow::ShowStartWindows() {
  // Made once: a second call keeps the existing queue and its links into the session.
  if (!queue_) {
    // Runs feed the plot and the screens through the queue; this thread replays it.
    queue_ = std::make_unique<RunQueue>(&plotData_, &session_.screens());
    session_.SetRayPlot(&queue_->plot());
    session_.SetRunScreens(&queue_->screens());
  }
  if (!systemWindow_) {
    systemWindow_ = new SystemWindow(session_);
    systemSub_ = area_->addSubWindow(systemWindow_);
    // Always open: no close button, and never deleted while the program runs.
    systemSub_->setAttribute(Qt::WA_DeleteOnClose, false);
    systemSub_->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowMinMaxButtonsHint);
    // As much of the area as its grid needs, within the area.
    systemSub_->resize(std::min(860, std::max(300, area_->width() - 16)),
                       std::min(440, std::max(200, area_->height() - 16)));
    systemSub_->move(8, 8);
    systemSub_->show();
    systemWindow_->presenter().Refresh(false);
  }
  // Long runs show their progress in the sentry, which stops them by ending; it sits beside
  // this program.
  const std::string& data = session_.folders().userData;
  // Without a user data folder there is no monitor file, so no sentry and no stop control are set.
  if (data.empty()) return;
  const std::string sentry = (QApplication::applicationDirPath() + "/pelmora-sentry").toStdString();
  const std::string monitor = data + kMonitorFile;
  stop_ = std::make_unique<TpmEstop>(monitor, std::vector<std::string>{sentry, monitor});
  runs_.SetSentry(stop_.get());
  session_.SetStopControl(&runs_.stop());
}

void MainWindow::ConsoleChanged() {
  // A new prompt is added before drawing, after the session has written its banner.
  tty_.NewPrompt();
  consolePresenter_->Refresh();
  console_->setFocus();
}

void MainWindow::TypeCommand(const std::string& text) {
  // A command that arrives before the timed start-up first runs StartUp, so it never reaches an
  // unloaded session.
  if (!presenter_.started()) presenter_.StartUp();
  consolePresenter_->Type(text);
  // The text is typed onto the input line and then entered, as if keyed in. During a run the
  // refusal applies here too.
  consolePresenter_->Press(ConsolePresenter::Key::Enter);
}

bool MainWindow::StartRun(const std::string& name, std::function<void()> work) {
  return StartRun(name, std::move(work), {});
}

bool MainWindow::StartRun(const std::string& name, std::function<void()> work,
                          std::function<void()> after) {
  // A busy runner and a refused Start both lead to the same console message. The completion
  // callback first updates the controls, then calls after.
  if (runs_.busy() || !runs_.Start(name, std::move(work), [this, after] {
        RunStateChanged();
        if (after) after();
      })) {
    tty_.AddLineAboveInput("? A run is in progress: wait for it, or stop it with Stop run");
    consolePresenter_->Refresh();
    return false;
  }
  RunStateChanged();
  return true;
}

void MainWindow::RunStateChanged() {
  // Called at construction, when a run starts, and through StartRun's completion callback when it
  // ends. It sets every run-sensitive control from runs_.busy().
  const bool busy = runs_.busy();
  // While a run goes on, nothing may start another or change the system it traces.
  for (const char* name :
       {"acOpen", "acNewLayout", "acCreateNewEl", "acSave", "acSaveAs", "acShowField", "acSpot",
        "acSingle", "acTrace", "acOptim", "acGenFit", "acMatrix", "acRayCol", "acRays"})
    if (QAction* a = Action(name)) a->setEnabled(!busy);
  if (QAction* a = Action("acStop")) a->setEnabled(busy);
  // While set, an entered non-empty command is answered with this line instead of being run; an
  // empty string clears it.
  consolePresenter_->SetRefusal(
      busy ? "? A run is in progress: wait for it, or stop it with Stop run" : "");
  // Open field plots read the system: they wait for the run too.
  // (Found by name: the window class has no meta-object of its own to tell it from other widgets.)
  for (QWidget* plots : findChildren<QWidget*>("TpmFieldPlots", Qt::FindDirectChildrenOnly))
    plots->setEnabled(!busy);
  if (envelope_) envelope_->SetRunning(busy);
  // The matrix traces on this thread: it waits for a run.
  if (matrix_) matrix_->setEnabled(!busy);
  if (screensWindow_) screensWindow_->SetRunning(busy);
  if (raySetWindow_) raySetWindow_->SetRunning(busy);
  if (systemWindow_) {
    systemWindow_->setEnabled(!busy);
    // Refreshed when the run ends, since the run may have changed the system it traced.
    if (!busy) systemWindow_->presenter().Refresh(false);
  }
  statusBar()->showMessage(busy ? QString::fromStdString(runs_.name() + " in progress")
                                : QString());
}

void MainWindow::Tick() {
  // The order matters: console lines first, then plot and screen calls, then Poll. If the run has
  // just ended, the queue is drained once more so calls made just before the end still arrive.
  const bool lines = queued_.Drain() > 0;
  // What the run traced so far reaches the plot and the screens here, on this thread.
  std::size_t calls = queue_ ? queue_->Drain() : 0;
  const bool ended = runs_.Poll();
  if (ended && queue_) calls += queue_->Drain();
  if (lines || ended) consolePresenter_->Refresh();
  // The plot repaints only when something new was drained.
  if (calls > 0 && envelope_) envelope_->plot().update();
  // The screens a few times a second while a run goes on, and once at its end.
  if (screensWindow_ &&
      (ended || (calls > 0 && (!screensDrawn_.isValid() || screensDrawn_.elapsed() > 300)))) {
    screensWindow_->Refresh();
    screensDrawn_.restart();
  }
}

QMdiSubWindow* MainWindow::AddTracingWindow(QWidget* window, QSize size) {
  QMdiSubWindow* sub = area_->addSubWindow(window);
  // Closing hides the window: its data and settings stay for the next showing.
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  // The same fit as the system window, but capped by the window's own preferred size.
  sub->resize(std::min(size.width(), std::max(300, area_->width() - 16)),
              std::min(size.height(), std::max(200, area_->height() - 16)));
  return sub;
}

EnvelopeWindow& MainWindow::ShowEnvelopeWindow() {
  if (!envelope_) {
    // Built on first use. It draws plotData_, the store the run queue fills on this thread.
    envelope_ = new EnvelopeWindow(session_.system(), plotData_, *crossHair_);
    AddTracingWindow(envelope_, QSize(820, 520));
  }
  // Each showing updates the busy state, so a window created or reopened during a run still
  // matches RunStateChanged.
  envelope_->SetRunning(runs_.busy());
  envelope_->parentWidget()->show();
  envelope_->show();
  area_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(envelope_->parentWidget()));
  return *envelope_;
}

ScreensWindow& MainWindow::ShowScreensWindow() {
  if (!screensWindow_) {
    screensWindow_ =
        new ScreensWindow(session_.screens(), [this] { return session_.tracer().rayCount(); });
    AddTracingWindow(screensWindow_, QSize(900, 560));
  }
  screensWindow_->SetRunning(runs_.busy());
  screensWindow_->parentWidget()->show();
  screensWindow_->show();
  screensWindow_->Refresh();
  return *screensWindow_;
}

RaySetWindow& MainWindow::ShowRaySetWindow() {
  if (!raySetWindow_) {
    raySetWindow_ = new RaySetWindow(
        session_.raySettings(), session_.system(), [this] { return session_.SaveRaySettings(); },
        [this] { (void)session_.RunActions(61); });
    raySetWindow_->onSystemChanged = [this] { session_.SystemChanged(); };
    AddTracingWindow(raySetWindow_, QSize(900, 470));
  }
  raySetWindow_->SetRunning(runs_.busy());
  raySetWindow_->parentWidget()->show();
  raySetWindow_->show();
  area_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(raySetWindow_->parentWidget()));
  return *raySetWindow_;
}

void MainWindow::OpenGenFit() {
  // GenFit needs at least one screen element; without one, only a warning is shown.
  if (session_.system().CountOfKind(kKindScreen) == 0) {
    (void)ShowMessage(MessageKind::Warning, "Warning", "Must have a SCREEN in the system");
    return;
  }
  // While busy, StartRun with empty work only produces the run-in-progress message.
  if (runs_.busy()) {
    (void)StartRun("GenFit", [] {});
    return;
  }
  (void)session_.SaveBackup();
  // The dialog starts its runs through the StartRun callback. After the dialog's work in each run,
  // the tracer's plot is pointed back at the queue's plot.
  GenFitDialog dialog(
      session_.system(), session_.dictionary(), session_.tracer(), runs_.stop(),
      [this](std::function<void()> work, std::function<void()> done) {
        return StartRun(
            "GenFit",
            [this, work] {
              work();
              session_.tracer().SetPlot(&queue_->plot());
            },
            std::move(done));
      },
      [this] { runs_.RequestStop(); }, [this] { session_.SystemChanged(); }, this);
  (void)ShowModalPlaced(dialog, true, session_.folders().userData);
}

void MainWindow::OpenOptimiser() {
  if (session_.system().CountOfKind(kKindScreen) == 0) {
    (void)ShowMessage(MessageKind::Warning, "Warning", "Must have a SCREEN in the system");
    return;
  }
  if (runs_.busy()) {
    (void)StartRun("Optimise", [] {});
    return;
  }
  // The history length is noted so that a cancelled dialog which still changed the history marks
  // the system as changed.
  const std::size_t history = session_.system().optimHistory.size();
  OptimiserDialog dialog(session_.system(), session_.dictionary(), this);
  const bool started =
      ShowModalPlaced(dialog, false, session_.folders().userData) == QDialog::Accepted;
  // The set-up and the history belong to the system: saved with it.
  if (started || session_.system().optimHistory.size() != history) session_.SystemChanged();
  if (started) (void)StartOptimiser(dialog.run(), dialog.livePlot());
}

namespace {

// The optimiser's values reach the monitor on the interface thread.
struct MonitorFeed : OptimObserver {
  OptimiserMonitor* monitor = nullptr;
  void AddValue(double value) override {
    // The pointer is captured by value, so the queued call does not depend on the feed still
    // existing. With m as the context, a queued call to a deleted monitor is dropped.
    OptimiserMonitor* m = monitor;
    QMetaObject::invokeMethod(
        m, [m, value] { m->AddValue(value); }, Qt::QueuedConnection);
  }
};

} // namespace

bool MainWindow::StartOptimiser(const OptimRun& run, bool livePlot) {
  if (runs_.busy()) return StartRun("Optimise", [] {});
  TSystem& system = session_.system();
  // The caption is the goal text and " at ", followed by the screen's name when run.screenNo names
  // an element; otherwise it ends after " at ".
  std::string caption = OptimGoalText(run.goal) + " at ";
  if (const TElement* screen = system.ElementByNumber(run.screenNo))
    caption += screen->ElementName();
  // One monitor: the last run's goes when the next starts, never while its run goes on.
  monitor_ = std::make_unique<OptimiserMonitor>(QString::fromLatin1(caption.c_str()), this);
  monitor_->show();
  // The run's screens and plot are its own: the windows get them when it ends.
  auto screens = std::make_shared<ScreenCollector>(system);
  screens->RebuildScreens();
  auto plot = std::make_shared<RayPlotData>();
  plot->SetMinZStep(session_.raySettings().minZStep);
  auto feed = std::make_shared<MonitorFeed>();
  // The feed holds a raw pointer to the monitor, which lives until the next StartOptimiser
  // replaces it.
  feed->monitor = monitor_.get();
  // Opened here, on the interface thread, because the run's thread may not create widgets.
  if (livePlot) ShowEnvelopeWindow();
  // screens, plot and feed are shared pointers captured by value, so they live as long as the
  // run's work. plot is captured again by the queued call below and lives until that call has run.
  return StartRun("Optimise", [this, run, livePlot, screens, plot, feed] {
    OptimContext context{&session_.system(),
                         &session_.tracer(),
                         &session_.dictionary(),
                         screens.get(),
                         &runs_.stop(),
                         &queued_,
                         livePlot ? plot.get() : nullptr,
                         feed.get(),
                         livePlot};
    // At least one thread, since hardware_concurrency may return 0 when the count is unknown.
    context.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    (void)RunOptimiser(run, context);
    session_.tracer().SetPlot(&queue_->plot());
    // Copying into plotData_ and calling SystemChanged are queued to the window's thread, where
    // the widgets and the plot store may be touched.
    QMetaObject::invokeMethod(
        this,
        [this, plot, livePlot] {
          if (livePlot) {
            // The last evaluation's rays.
            plotData_.ClearPlot();
            plotData_.SetMinZStep(0);
            for (const auto& ray : plot->rays()) {
              plotData_.BeginRay();
              for (const PlotPoint& p : ray)
                plotData_.AddPoint(p.x, p.y, p.z);
            }
            plotData_.SetMinZStep(session_.raySettings().minZStep);
            plotData_.Redraw();
          }
          session_.SystemChanged();
        },
        Qt::QueuedConnection);
  });
}

bool MainWindow::StartTrace() {
  if (runs_.busy()) return StartRun("Trace", [] {});
  // The window's fields are the run's settings.
  if (raySetWindow_ && raySetWindow_->isVisible() && !raySetWindow_->ReadSettings()) return false;
  // The windows exist before the run: it only feeds them through the queue.
  ShowScreensWindow();
  ShowEnvelopeWindow();
  // The previous rays are cleared before the run starts feeding new ones.
  plotData_.ClearPlot();
  plotData_.SetMinZStep(session_.raySettings().minZStep);
  return StartRun("Trace", [this] { (void)session_.Trace(); });
}

void MainWindow::StopRunAndWait() {
  // Returns at once if no run is going. Otherwise it blocks, still serving events, until Poll
  // reports the end.
  if (!runs_.busy()) return;
  runs_.RequestStop();
  // The run may be waiting for a message box on this thread: keep serving events until it ends.
  while (!runs_.Poll())
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  // A final Tick drains the console lines and traced data the run left in the queues.
  Tick();
}

void MainWindow::Quit() {
  StopRunAndWait();
  // Once quitting_ is set, any later close event is accepted at once, without the question and
  // without saving.
  quitting_ = true;
  QApplication::quit();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Every show is passed on; the presenter acts only on the first.
  presenter_.Shown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A run in progress is stopped and waited for: nothing is saved while it traces.
  StopRunAndWait();
  // Closed runs only after the close is accepted, so an installer can start only when the window
  // really closes.
  if (quitting_ || presenter_.CloseRequested()) {
    event->accept();
    presenter_.Closed();
  } else {
    event->ignore();
  }
}

void MainWindow::StartUpdateCheck() {
  const std::string& shared = session_.folders().sharedData;
  // Without a shared data folder there is nowhere to download to, so no check starts.
  if (shared.empty()) return;
  // The manager is made on the first call only. Its callback stores the news in the presenter and
  // shows the menu-bar icon once an installer has been downloaded.
  if (!updates_)
    updates_ = new UpdateManager(
        [this](const UpdateInfo& info) {
          presenter_.SetUpdate(info);
          // The icon on the menu bar once the installer is here.
          if (newVersion_ && (info.state & kUpdateDownloaded)) newVersion_->setVisible(true);
        },
        this);
  UpdateInfo info;
  info.baseAddress = UpdateBaseAddress();
  info.downloadFolder = shared + "TmpUpdate/";
  info.current = ProgramVersion();
  updates_->Start(info);
}

UpdateChoice MainWindow::AskUpdate(const UpdateInfo& info) {
  UpdateDialog dialog(info, this);
  (void)ShowModalPlaced(dialog, false, session_.folders().userData);
  // The choice is read after the dialog closes, however it was closed.
  return dialog.choice();
}

// startDetached runs the program as a separate process with no arguments; its result is ignored.
void MainWindow::LaunchInstaller(const std::string& path) {
  // The verified installer itself, no shell between.
  (void)QProcess::startDetached(QString::fromLocal8Bit(path.c_str()), {});
}

} // namespace pelmora
