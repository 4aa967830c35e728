/*
 * Window helpers built on Qt: dialog geometry placed and remembered in an INI file, grid text for
 * the clipboard, elided path labels, and the shared file dialogs. ShowModalPlaced reads the stored
 * rectangle and lets PlacedCorner choose a place on the current screens. It then runs the dialog
 * and writes the final geometry back, whatever the result. AskFileName takes its suffix, filter,
 * title and open-or-save mode from FileDialogStyleOf.
 */
#include "ui/widgets/window_utils.h"

#include "ui/shell/placements.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>

namespace pelmora {

int ShowModalPlaced(QDialog& dialog, bool restoreSize, const std::string& userDataFolder) {
  // The folder string is joined without adding a separator, so it has to end with one already.
  const QString file = QString::fromStdString(userDataFolder + "placements.ini");
  // Dialogs without an object name share one section per class name.
  const QString section = dialog.objectName().isEmpty() ? QString(dialog.metaObject()->className())
                                                        : dialog.objectName();
  QSettings store(file, QSettings::IniFormat);
  StoredPlacement s;
  // -1000000 marks a value that was never stored. A size is restored only when both the stored
  // width and height are positive, and the sentinels are passed on to PlacedCorner unchanged.
  s.left = store.value(section + "/Left", -1000000).toInt();
  s.top = store.value(section + "/Top", -1000000).toInt();
  s.width = store.value(section + "/Width", -1000000).toInt();
  s.height = store.value(section + "/Height", -1000000).toInt();
  if (restoreSize && s.height > 0 && s.width > 0) dialog.resize(s.width, s.height);
  // Uses the parent's screen when there is a parent, otherwise the primary screen. The whole
  // virtual desktop and that screen's own rectangle are passed as x, y, width and height, and the
  // dialog moves only when PlacedCorner returns a corner.
  const QScreen* screen =
      dialog.parentWidget() ? dialog.parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect d = screen->virtualGeometry(), m = screen->geometry();
    if (const auto corner =
            PlacedCorner(s, {d.x(), d.y(), d.width(), d.height()},
                         {m.x(), m.y(), m.width(), m.height()}, dialog.width(), dialog.height()))
      dialog.move(corner->first, corner->second);
  }
  // Geometry is stored after exec returns, for accepted and rejected dialogs alike, and sync
  // writes it to the file at once.
  const int result = dialog.exec();
  store.setValue(section + "/Left", dialog.x());
  store.setValue(section + "/Top", dialog.y());
  store.setValue(section + "/Height", dialog.height());
  store.setValue(section + "/Width", dialog.width());
  store.sync();
  return result;
}

void CopyGridToClipboard(const std::vector<std::vector<std::string>>& grid, int mode) {
  // The text from GridToText is taken as Latin-1.
  QApplication::clipboard()->setText(QString::fromLatin1(GridToText(grid, mode).c_str()));
}

void FitPathToLabel(const QString& path, QLabel& label) {
  const QFontMetrics metrics(label.font());
  label.setText(
      metrics.elidedText(path, Qt::ElideMiddle, std::max(10, label.contentsRect().width())));
  label.setToolTip(path);
}

FileDialogStyle FileDialogStyleOf(FileDialog which) {
  switch (which) {
  case FileDialog::OpenSystem:
    return {"pvsx", "Pelmora system files (*.pvsx *.pvs);;All files (*)",
            "Select Pelmora system file", false};
  case FileDialog::SaveSystem:
    return {"pvsx", "Pelmora system files (*.pvsx);;All files (*)", "Select Pelmora system file",
            true};
  case FileDialog::OpenElement:
    return {"pve", "Pelmora element files (*.pvex *.pve);;All files (*)",
            "Select Pelmora element file", false};
  case FileDialog::SaveElement:
    return {"pvex", "Pelmora element files (*.pvex);;All files (*)", "Create PElmora element file",
            true};
  case FileDialog::SaveConfiguration:
    return {"pvx", "Pelmora configuration files (*.pvx);;All files (*)",
            "Create PElmora configuration file", true};
  case FileDialog::OpenConfiguration:
    return {"pvx", "Pelmora configuration files (*.pvx);;All files (*)",
            "Select Pelmora configuration file", false};
  case FileDialog::SaveLayout:
    return {"pvl", "Pelmora layout files (*.pvl);;All files (*)", "Create PElmora layout file",
            true};
  case FileDialog::OpenLayout:
    return {"pvl", "Pelmora layout files (*.pvl);;All files (*)", "Select Pelmora layout file",
            false};
  case FileDialog::SaveImage:
    return {"png", "PNG images (*.png);;All files (*)", "Save the screen image", true};
  case FileDialog::OpenRaySet:
    return {"CSV", "CSV file (*.CSV *.csv);;TRIM file (*.txt);;All files (*)",
            "Select Rayset input file", false};
  }
  // Reached only for a value outside the enumerators.
  return {"", "All files (*)", "", false};
}

QString AskFileName(QWidget* parent, FileDialog which, const QString& start) {
  const FileDialogStyle style = FileDialogStyleOf(which);
  QFileDialog dialog(parent, style.title, start, style.filter);
  dialog.setDefaultSuffix(style.suffix);
  dialog.setAcceptMode(style.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A save accepts a name that does not exist yet, while an open accepts only existing files. The
  // default suffix is added when a typed name has none.
  dialog.setFileMode(style.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setSizeGripEnabled(true);
  // Cancelling, or accepting with no file selected, gives an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

} // namespace pelmora
