#pragma once
// The update check on the interface thread, asynchronous (QNetworkAccessManager): the version
// file, and when it names a later version, the installer, which is kept only when its SHA-256 is
// the one the version file gives; then it is made executable. Every failure ends the check
// silently. And the "Update available" dialog that the close sequence shows.

#include <QDialog>
#include <QObject>
#include <functional>

#include "ui/shell/update_check.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;

namespace pelmora {

class UpdateManager : public QObject {
public:
  /// changed: called (on this thread) whenever the info has news.
  UpdateManager(std::function<void(const UpdateInfo&)> changed, QObject* parent = nullptr);
  ~UpdateManager() override;
  /// Starts the check; the download folder is made when missing.
  void Start(const UpdateInfo& info);
  [[nodiscard]] const UpdateInfo& info() const { return info_; }
  [[nodiscard]] bool busy() const { return busy_; }

private:
  void VersionArrived(QNetworkReply* reply);
  void InstallerArrived(QNetworkReply* reply);

  std::function<void(const UpdateInfo&)> changed_;
  QNetworkAccessManager* network_;
  UpdateInfo info_;
  bool busy_ = false;
};

/// "Update available": the new and the current version, the release notes behind "Details >>",
/// and "Close and launch installer" (Launch), "Close without installing" (CloseWithout) and
/// "Cancel shutdown" (Cancel).
class UpdateDialog : public QDialog {
public:
  UpdateDialog(const UpdateInfo& info, QWidget* parent = nullptr);
  [[nodiscard]] UpdateChoice choice() const { return choice_; }
  /// "Details >>" / "Hide <<".
  void ToggleDetails();
  [[nodiscard]] bool detailsShown() const;

private:
  UpdateChoice choice_ = UpdateChoice::Cancel;
  QPlainTextEdit* notes_;
  QPushButton* details_;
};

} // namespace pelmora
