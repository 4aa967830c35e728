#pragma once
// The update check on the interface thread, asynchronous (QNetworkAccessManager): the version
// file, believed only when the release key signs its version and checksum and the version is
// later than the program's; then the installer, streamed to disk as it arrives, cut off at its
// cap, and kept only when its SHA-256 is the signed one; then it is made executable. Only https://
// sites (file:// folders for tests) and redirects to https://. Every failure ends the check
// silently. And the "Update available" dialog that the close sequence shows.

#include "ui/shell/update_check.h"

#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>

class QCryptographicHash;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QSaveFile;
class QUrl;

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
  /// A GET that follows redirects to https:// only.
  QNetworkReply* Get(const QUrl& url);
  void VersionArrived(QNetworkReply* reply);
  void InstallerData(QNetworkReply* reply);
  void InstallerArrived(QNetworkReply* reply);
  void Finish();

  std::function<void(const UpdateInfo&)> changed_;
  QNetworkAccessManager* network_;
  UpdateInfo info_;
  QByteArray versionText_;
  std::unique_ptr<QSaveFile> installer_;
  std::unique_ptr<QCryptographicHash> sum_;
  std::int64_t received_ = 0;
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
