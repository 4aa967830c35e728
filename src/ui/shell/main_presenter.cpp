/*
 * Keeps the main window's behaviour free of Qt by driving a MainView and a Session. Shown starts a
 * one-second timer whose StartUp runs once: it opens the session, the start windows and the saved
 * layout, then sets started_, which CloseRequested checks before saving anything. Loading and
 * saving the layout share LayoutPath and the child order in kChildren. The update news kept by
 * SetUpdate decides both the close dialog and whether Closed launches the installer.
 */
#include "ui/shell/main_presenter.h"

#include "app/session.h"
#include "base/report.h"

#include <algorithm>
#include <cstdio>

namespace pelmora {

namespace {

constexpr const char* kLayoutFile = "SysLayoutFile.pmx";

// The child windows in the order of the layout file.
constexpr ChildWindow kChildren[3] = {ChildWindow::Screens, ChildWindow::RaySet,
                                      ChildWindow::System};

} // namespace

MainPresenter::MainPresenter(Session& session, MainView& view) : session_(session), view_(view) {}

std::string MainPresenter::Caption(int major, int minor, int build) {
  char text[64];
  // The build is zero-padded to three digits: major 1, minor 2, build 7 give "1.2.007" after the
  // prefix, and a larger build keeps all its digits.
  std::snprintf(text, sizeof text, "Pelmora32 %d.%d.%03d", major, minor, build);
  return text;
}

std::pair<int, int> MainPresenter::CentredPosition(int clientWidth, int clientHeight,
                                                   int childWidth, int childHeight) {
  // Halving truncates toward zero, and a child larger than the area would get a negative offset,
  // so each coordinate is clamped to 0: client 800x600 with child 900x200 gives (0, 200).
  return {std::max(0, (clientWidth - childWidth) / 2),
          std::max(0, (clientHeight - childHeight) / 2)};
}

std::vector<std::pair<int, int>> MainPresenter::CascadePositions(int children) {
  std::vector<std::pair<int, int>> positions;
  for (int i = 0; i < children; ++i)
    positions.emplace_back(35 * i, 35 * i);
  return positions;
}

void MainPresenter::Create(int major, int minor, int build) {
  view_.SetCaption(Caption(major, minor, build));
}

void MainPresenter::Shown() {
  if (shown_) return;
  shown_ = true;
  view_.StartStartupTimer(1000);
}

void MainPresenter::StartUp() {
  if (started_) return;
  // A failed start is reported but does not stop the rest: the windows, layout and prompt still
  // come up, and started_ is still set.
  if (std::string why; !session_.Start(startFile_, &why))
    (void)ShowMessage(MessageKind::Error, "Error", "The system file could not be opened: " + why);
  view_.ShowStartWindows();
  (void)LoadWindowLayout();
  view_.SetKeepUpdatedChecked(keepUpdated_);
  started_ = true;
  view_.ConsoleChanged();
  // With "Keep updated" off nothing is asked of the download site.
  if (keepUpdated_) view_.StartUpdateCheck();
}

std::string MainPresenter::LayoutPath() const {
  const std::string& folder = session_.folders().userData;
  return folder.empty() ? std::string() : folder + kLayoutFile;
}

bool MainPresenter::LoadWindowLayout() {
  const std::string path = LayoutPath();
  if (path.empty()) return false;
  const std::optional<WindowLayout> layout = ReadWindowLayout(path);
  if (!layout) return false;
  if (layout->main && PlacementUsable(*layout->main)) view_.ApplyMainPlacement(*layout->main);
  // A console narrower than its prompt, or wider than any screen, is not restored.
  if (layout->consoleWidth && *layout->consoleWidth >= 40 && *layout->consoleWidth <= 10000)
    view_.SetConsoleWidth(*layout->consoleWidth);
  // The order matches kChildren, so index k pairs each stored placement with its window; a child
  // is placed only if the view reports it open.
  const std::optional<WindowPlacement> children[3] = {layout->screens, layout->raySet,
                                                      layout->system};
  for (int k = 0; k < 3; ++k)
    if (children[k] && PlacementUsable(*children[k]) && view_.ChildPlacement(kChildren[k]))
      view_.ApplyChildPlacement(kChildren[k], *children[k]);
  if (layout->keepUpdated) keepUpdated_ = *layout->keepUpdated;
  // The return value tells whether the file was complete, not whether loading worked: a file
  // missing any of the four placements still applies what it holds and returns false.
  return layout->main && layout->screens && layout->raySet && layout->system;
}

bool MainPresenter::SaveWindowLayout(std::string* why) {
  const std::string path = LayoutPath();
  if (path.empty()) {
    if (why) *why = "there is no user data folder";
    return false;
  }
  WindowLayout layout;
  layout.main = view_.MainPlacement();
  layout.consoleWidth = view_.ConsoleWidth();
  layout.screens = view_.ChildPlacement(ChildWindow::Screens);
  layout.raySet = view_.ChildPlacement(ChildWindow::RaySet);
  layout.system = view_.ChildPlacement(ChildWindow::System);
  layout.keepUpdated = keepUpdated_;
  return WriteWindowLayout(path, layout, why);
}

bool MainPresenter::CloseRequested() {
  if (!closeConfirmed_) {
    // With no update news the plain question is asked. With news, the update dialog both confirms
    // the close and chooses whether to install.
    if (update_.state == kUpdateNone) {
      closeConfirmed_ = ShowMessage(MessageKind::Confirmation, "Confirm", "Really leave Pelmora?",
                                    MessageButtons::YesNo) == MessageAnswer::Yes;
    } else {
      const UpdateChoice choice = view_.AskUpdate(update_);
      closeConfirmed_ = choice != UpdateChoice::Cancel;
      // Only an installer that was downloaded and verified is ever started.
      launchInstaller_ = choice == UpdateChoice::Launch && (update_.state & kUpdateDownloaded) != 0;
    }
  }
  // Before the start-up has loaded the backup, the system in memory is not the user's: saving it
  // would write an empty system over their work.
  if (started_) {
    // Saving happens on every close request once started, even when the user then declines to
    // close. Failures are shown but never block the close.
    if (!session_.SaveBackup())
      (void)ShowMessage(MessageKind::Error, "Error",
                        "The system backup could not be saved to " + session_.BackupPath());
    if (std::string why; !SaveWindowLayout(&why))
      (void)ShowMessage(MessageKind::Error, "Error",
                        "The window layout could not be saved: " + why);
  }
  return closeConfirmed_;
}

void MainPresenter::Closed() {
  // Cleared before launching, so a second Closed call cannot start the installer twice.
  if (!launchInstaller_) return;
  launchInstaller_ = false;
  view_.LaunchInstaller(update_.downloadFolder + update_.installerName);
}

void MainPresenter::Exit() {
  view_.Quit();
}

void MainPresenter::ToggleKeepUpdated() {
  keepUpdated_ = !keepUpdated_;
  view_.SetKeepUpdatedChecked(keepUpdated_);
}

} // namespace pelmora
