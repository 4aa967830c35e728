#pragma once
// Window-side helpers the desktop program's windows share: dialogs at their remembered place,
// grids to the clipboard, paths shortened to fit a label, and the shared file dialogs.

#include <QString>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QWidget;

namespace pelmora {

/// Shows the dialog modally at its remembered place ("placements.ini" in the user data folder,
/// a section per dialog object name), and with restoreSize also at its remembered size; then
/// remembers where it was. Returns the dialog's result.
int ShowModalPlaced(QDialog& dialog, bool restoreSize, const std::string& userDataFolder);

/// Puts the grid's text (GridToText) on the clipboard.
void CopyGridToClipboard(const std::vector<std::vector<std::string>>& grid, int mode);

/// Sets the label to the path, shortened in the middle with an ellipsis to fit its width.
void FitPathToLabel(const QString& path, QLabel& label);

/// The shared file dialogs: default suffix, filter and title as the program has them.
enum class FileDialog {
  OpenSystem,
  SaveSystem,
  OpenElement,
  SaveElement,
  SaveConfiguration,
  OpenConfiguration,
  SaveLayout,
  OpenLayout,
  SaveImage,
  OpenRaySet
};
struct FileDialogStyle {
  const char* suffix;
  const char* filter; ///< Qt form: "Pelmora system files (*.pvsx *.pvs);;All files (*)"
  const char* title;
  bool save;
};
[[nodiscard]] FileDialogStyle FileDialogStyleOf(FileDialog which);
/// Asks for a file name (empty when cancelled); a save asks before overwriting.
[[nodiscard]] QString AskFileName(QWidget* parent, FileDialog which, const QString& start = {});

} // namespace pelmora
