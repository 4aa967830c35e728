#include "ui/shell/update_manager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "util/fileio.h"

namespace pelmora {

namespace {

constexpr qint64 kMaxVersionFile = 1 << 20;        // a version file is a few lines
constexpr qint64 kMaxInstaller = qint64(1) << 31;  // 2 GiB

} // namespace

UpdateManager::UpdateManager(std::function<void(const UpdateInfo&)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), network_(new QNetworkAccessManager(this)) {}

UpdateManager::~UpdateManager() = default;

void UpdateManager::Start(const UpdateInfo& info) {
  if (busy_) return;
  info_ = info;
  info_.state = kUpdateNone;
  if (info_.baseAddress.empty() || info_.downloadFolder.empty()) return;
  (void)QDir().mkpath(QString::fromStdString(info_.downloadFolder));
  busy_ = true;
  QNetworkReply* reply = network_->get(QNetworkRequest(QUrl(QString::fromStdString(info_.baseAddress + info_.versionName))));
  connect(reply, &QNetworkReply::finished, this, [this, reply] { VersionArrived(reply); });
}

void UpdateManager::VersionArrived(QNetworkReply* reply) {
  reply->deleteLater();
  const QByteArray text = reply->error() == QNetworkReply::NoError ? reply->read(kMaxVersionFile) : QByteArray();
  Version published{};
  std::string checksum;
  if (text.isEmpty() || !ParseVersionFile(text.toStdString(), published, checksum) || !IsNewer(published, info_.current)) {
    busy_ = false;
    return;
  }
  info_.published = published;
  info_.checksum = checksum;
  info_.notes = text.toStdString();
  info_.state = kUpdateFound;
  if (changed_) changed_(info_);
  // Without a checksum there is nothing to verify an installer against: it is not fetched.
  if (checksum.empty()) {
    busy_ = false;
    return;
  }
  QNetworkReply* installer =
      network_->get(QNetworkRequest(QUrl(QString::fromStdString(info_.baseAddress + info_.installerName))));
  connect(installer, &QNetworkReply::finished, this, [this, installer] { InstallerArrived(installer); });
}

void UpdateManager::InstallerArrived(QNetworkReply* reply) {
  reply->deleteLater();
  busy_ = false;
  if (reply->error() != QNetworkReply::NoError) return;
  const QByteArray bytes = reply->read(kMaxInstaller);
  const QByteArray sum = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  if (bytes.isEmpty() || sum.toStdString() != info_.checksum) return; // not what the site announced
  const std::string path = info_.downloadFolder + info_.installerName;
  if (!WriteFileAtomically(path, bytes.constData(), std::size_t(bytes.size()), nullptr)) return;
  QFile file(QString::fromStdString(path));
  if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
    return;
  info_.state |= kUpdateDownloaded;
  if (changed_) changed_(info_);
}

// ---------------------------------------------------------------------------------------------

UpdateDialog::UpdateDialog(const UpdateInfo& info, QWidget* parent) : QDialog(parent) {
  setObjectName("TpmQueryUpdate");
  setWindowTitle("Update available");
  const bool downloaded = (info.state & kUpdateDownloaded) != 0;
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  auto* newVersion = new QLabel("New version " + QString::fromStdString(JoinVersion(info.published)), this);
  QFont bold = newVersion->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  newVersion->setFont(bold);
  auto* name = new QLabel(QString::fromStdString(info.product), this);
  const std::string host = HostOf(info.baseAddress);
  auto* status = new QLabel(downloaded ? QString("has been downloaded and is ready to install")
                                       : "is available from " + QString::fromStdString(host.empty() ? info.baseAddress : host),
                            this);
  status->setWordWrap(true);
  auto* current = new QLabel("Current version\n" + QString::fromStdString(JoinVersion(info.current)), this);
  auto* launch = new QPushButton("Close and launch installer", this);
  auto* without = new QPushButton(downloaded ? "Close without installing" : "Close program", this);
  auto* cancel = new QPushButton("Cancel shutdown", this);
  launch->setVisible(downloaded);
  details_ = new QPushButton("Details >>", this);
  notes_ = new QPlainTextEdit(QString::fromStdString(info.notes), this);
  notes_->setReadOnly(true);
  notes_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  notes_->setMinimumWidth(420);
  notes_->hide();

  auto* left = new QVBoxLayout;
  auto* head = new QHBoxLayout;
  head->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->addWidget(newVersion);
  titles->addWidget(name);
  titles->addWidget(status);
  head->addLayout(titles, 1);
  left->addLayout(head);
  left->addWidget(current);
  for (QPushButton* b : {launch, without, cancel, details_}) left->addWidget(b);
  left->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addWidget(notes_, 1);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  cancel->setDefault(true);
  connect(launch, &QPushButton::clicked, this, [this] {
    choice_ = UpdateChoice::Launch;
    accept();
  });
  connect(without, &QPushButton::clicked, this, [this] {
    choice_ = UpdateChoice::CloseWithout;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    choice_ = UpdateChoice::Cancel;
    reject();
  });
  connect(details_, &QPushButton::clicked, this, &UpdateDialog::ToggleDetails);
}

void UpdateDialog::ToggleDetails() {
  const bool show = notes_->isHidden();
  notes_->setVisible(show);
  details_->setText(show ? "Hide <<" : "Details >>");
}

bool UpdateDialog::detailsShown() const { return !notes_->isHidden(); }

} // namespace pelmora
