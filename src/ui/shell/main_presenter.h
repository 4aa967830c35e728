#pragma once
// The main window's logic: its caption, the start-up sequence (the backup loaded about a second
// after the first show, before anything is saved), the window layout, the close sequence and
// "Exit", "Keep updated", and the positions of the Window menu. No Qt: the window is a view.

#include "ui/shell/update_check.h"
#include "ui/shell/window_layout.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

class Session;

/// The child windows whose places the layout file keeps.
enum class ChildWindow { Screens, RaySet, System };

class MainView {
public:
  virtual ~MainView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  /// Calls MainPresenter::StartUp once, after `milliseconds`.
  virtual void StartStartupTimer(int milliseconds) = 0;
  virtual void SetKeepUpdatedChecked(bool on) = 0;
  /// The main window's place and the console's width, now.
  [[nodiscard]] virtual WindowPlacement MainPlacement() const = 0;
  [[nodiscard]] virtual int ConsoleWidth() const = 0;
  /// Applies a usable placement; one that lies off every screen is ignored by the view.
  virtual void ApplyMainPlacement(const WindowPlacement& p) = 0;
  virtual void SetConsoleWidth(int pixels) = 0;
  /// The place of an open child window; nullopt when it is not open.
  [[nodiscard]] virtual std::optional<WindowPlacement> ChildPlacement(ChildWindow w) const = 0;
  virtual void ApplyChildPlacement(ChildWindow w, const WindowPlacement& p) = 0;
  /// Opens the windows the program starts with (the ray-set window, then the system window).
  virtual void ShowStartWindows() = 0;
  /// The console's banner and first prompt are in the session's console: show it.
  virtual void ConsoleChanged() = 0;
  /// Ends the program now.
  virtual void Quit() = 0;
  /// Starts the update check ("Keep updated" on, at the start-up); its news comes back through
  /// MainPresenter::SetUpdate.
  virtual void StartUpdateCheck() {}
  /// The "Update available" dialog.
  virtual UpdateChoice AskUpdate(const UpdateInfo& info) {
    (void)info;
    return UpdateChoice::Cancel;
  }
  /// Starts the downloaded (and verified) installer as a process of its own, without a shell.
  virtual void LaunchInstaller(const std::string& path) { (void)path; }
};

class MainPresenter {
public:
  MainPresenter(Session& session, MainView& view);

  /// "Pelmora32 " and major.minor.build, the build with at least three digits.
  [[nodiscard]] static std::string Caption(int major, int minor, int build);
  /// Where choosing a child in the Window menu puts it: centred in the client area, halved
  /// towards zero, never above or left of its corner.
  [[nodiscard]] static std::pair<int, int> CentredPosition(int clientWidth, int clientHeight,
                                                           int childWidth, int childHeight);
  /// "Cascade": child i at (35 i, 35 i).
  [[nodiscard]] static std::vector<std::pair<int, int>> CascadePositions(int children);

  /// Window creation: the caption.
  void Create(int major, int minor, int build);
  /// The first show starts the start-up timer (1 s); later shows do nothing.
  void Shown();
  /// The start-up sequence: the session (folders, examples, backup, dictionary, banner), the
  /// start windows, the prompt, the window layout and "Keep updated". Runs once.
  void StartUp();
  [[nodiscard]] bool started() const { return started_; }
  /// A system file to open at the start in place of the backup (the program's argument).
  void SetStartFile(std::string path) { startFile_ = std::move(path); }

  /// A close request: asks "Really leave Pelmora?" (or, when a newer version was found, shows
  /// "Update available") unless already agreed, then saves the system
  /// backup and the window layout (only once the start-up has loaded: never an empty system
  /// over the user's work) and returns whether the window may close. Failures to save are told.
  bool CloseRequested();
  /// "Exit": ends the program at once, without the question and without saving.
  void Exit();

  /// What the update check found (on the interface thread).
  void SetUpdate(const UpdateInfo& info) { update_ = info; }
  [[nodiscard]] const UpdateInfo& update() const { return update_; }
  /// The window has closed: a chosen installer starts now.
  void Closed();

  void ToggleKeepUpdated();
  [[nodiscard]] bool keepUpdated() const { return keepUpdated_; }

  /// The layout path ("SysLayoutFile.pmx" in the user data folder; empty without folders).
  [[nodiscard]] std::string LayoutPath() const;
  /// Reads and applies the layout file; true when it held all four placements.
  bool LoadWindowLayout();
  /// Writes the layout file; false with the reason.
  bool SaveWindowLayout(std::string* why);

private:
  Session& session_;
  MainView& view_;
  bool shown_ = false;
  bool started_ = false;
  bool closeConfirmed_ = false;
  bool keepUpdated_ = true;
  bool launchInstaller_ = false;
  UpdateInfo update_;
  std::string startFile_;
};

} // namespace pelmora
