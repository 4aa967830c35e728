/*
 * Runs the update check as a chain of asynchronous network replies on the owning thread. Start
 * fetches the version file. VersionArrived verifies it, reports kUpdateFound through the changed
 * callback and starts the installer download. InstallerData streams each batch to a save file and
 * the running SHA-256, and InstallerArrived compares the hash, commits the file, makes it
 * executable and reports kUpdateDownloaded. busy_ holds from Start until Finish, and every failure
 * ends in Finish.
 */
#include "ui/shell/update_manager.h"

#include "util/fileio.h"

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
#include <QSaveFile>
#include <QStyle>
#include <QVBoxLayout>

namespace pelmora {

namespace {

constexpr qint64 kMaxVersionFile = 1 << 20; // a version file is a few lines
// Caps the reply's internal buffer, so a fast download waits to be read instead of piling up in
// memory.
constexpr qint64 kReadBuffer = 1 << 16;     // what the network may hold for us unread

} // namespace

UpdateManager::UpdateManager(std::function<void(const UpdateInfo&)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), network_(new QNetworkAccessManager(this)) {}

UpdateManager::~UpdateManager() = default;

void UpdateManager::Start(const UpdateInfo& info) {
  // A check already running ignores the new request and keeps its own info.
  if (busy_) return;
  info_ = info;
  info_.state = kUpdateNone;
  // These early returns leave busy_ false and call no callback, so the check never starts.
  if (info_.baseAddress.empty() || info_.downloadFolder.empty()) return;
  if (!UpdateAddressRefusal(info_.baseAddress).empty()) return;
  (void)QDir().mkpath(QString::fromStdString(info_.downloadFolder));
  busy_ = true;
  versionText_.clear();
  QNetworkReply* reply = Get(QUrl(QString::fromStdString(info_.baseAddress + info_.versionName)));
  // Read as it arrives, so that a reply that never ends is cut off at the cap.
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    // Reading at most the cap plus one keeps the buffer bounded: with the 1 MiB cap, at most
    // 1048577 bytes are held, and the next line aborts.
    if (reply->isOpen()) versionText_ += reply->read(kMaxVersionFile + 1 - versionText_.size());
    if (versionText_.size() > kMaxVersionFile) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { VersionArrived(reply); });
}

QNetworkReply* UpdateManager::Get(const QUrl& url) {
  QNetworkRequest request(url);
  // With this policy Qt stops at each redirect until redirectAllowed is emitted, so the lambda
  // below vets every hop; at most five hops are followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkReply* reply = network_->get(request);
  reply->setReadBufferSize(kReadBuffer);
  connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& to) {
    if (to.scheme() == "https")
      emit reply->redirectAllowed();
    else
      reply->abort();
  });
  return reply;
}

void UpdateManager::Finish() {
  // Cancelling drops the save file's unfinished content, so a partial or rejected installer never
  // replaces the target. info_.state is left as it was, so a found but failed download stays
  // kUpdateFound.
  if (installer_) installer_->cancelWriting();
  installer_.reset();
  sum_.reset();
  busy_ = false;
}

void UpdateManager::VersionArrived(QNetworkReply* reply) {
  // deleteLater, because this runs inside the reply's own finished signal.
  reply->deleteLater();
  // An abort at the cap sets an error, so an oversized file fails here.
  if (reply->error() != QNetworkReply::NoError || versionText_.size() > kMaxVersionFile)
    return Finish();
  if (reply->isOpen()) versionText_ += reply->readAll();
  Version published{};
  std::string checksum, signature;
  // Believed only when signed, and offered only when later than this program.
  if (versionText_.isEmpty() ||
      !ParseVersionFile(versionText_.toStdString(), published, checksum, &signature) ||
      !UpdateSignatureValid(published, checksum, signature, info_.publicKey) ||
      !IsNewer(published, info_.current))
    return Finish();
  info_.published = published;
  info_.checksum = checksum;
  info_.notes = versionText_.toStdString();
  info_.state = kUpdateFound;
  // Listeners hear of the update before the download starts, so they know of it even if the
  // download later fails.
  if (changed_) changed_(info_);
  const std::string path = info_.downloadFolder + info_.installerName;
  if (!SaveTargetRefusal(path).empty()) return Finish();
  // QSaveFile writes to a temporary file and replaces the target only on commit.
  installer_ = std::make_unique<QSaveFile>(QString::fromStdString(path));
  if (!installer_->open(QIODevice::WriteOnly)) return Finish();
  sum_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
  received_ = 0;
  QNetworkReply* installer =
      Get(QUrl(QString::fromStdString(info_.baseAddress + info_.installerName)));
  connect(installer, &QNetworkReply::metaDataChanged, this, [this, installer] {
    const QVariant length = installer->header(QNetworkRequest::ContentLengthHeader);
    // A declared length over the cap stops the download before any body arrives. Without the
    // header, the per-chunk count in InstallerData is the only limit.
    if (length.isValid() && length.toLongLong() > info_.maxInstallerBytes) installer->abort();
  });
  connect(installer, &QNetworkReply::readyRead, this,
          [this, installer] { InstallerData(installer); });
  connect(installer, &QNetworkReply::finished, this,
          [this, installer] { InstallerArrived(installer); });
}

void UpdateManager::InstallerData(QNetworkReply* reply) {
  if (!installer_) return;
  char chunk[1 << 16];
  while (reply->isOpen() && reply->bytesAvailable() > 0) {
    const qint64 n = reply->read(chunk, sizeof chunk);
    if (n <= 0) return;
    received_ += n;
    // The count is raised before writing, so the first chunk that crosses the cap is never
    // written. A short write also stops the download.
    if (received_ > info_.maxInstallerBytes || installer_->write(chunk, n) != n) {
      installer_->cancelWriting();
      // Abort makes the reply finish with an error, which leads to InstallerArrived and then
      // Finish.
      reply->abort();
      return;
    }
    sum_->addData(QByteArrayView(chunk, n));
  }
}

void UpdateManager::InstallerArrived(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError || !installer_) return Finish();
  // Reads any bytes still waiting when finished fires, before the checksum is taken.
  InstallerData(reply);
  if (received_ == 0 || received_ > info_.maxInstallerBytes ||
      sum_->result().toHex().toStdString() != info_.checksum)
    return Finish(); // not what the release announced
  // commit fails if writing was cancelled earlier, so an installer cut off at the cap is not kept.
  const bool kept = installer_->commit();
  installer_.reset();
  QFile file(QString::fromStdString(info_.downloadFolder + info_.installerName));
  if (!kept ||
      !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
    return Finish();
  // Finish comes first, so busy_ is already false when the callback sees the downloaded state.
  Finish();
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
  auto* newVersion =
      new QLabel("New version " + QString::fromStdString(JoinVersion(info.published)), this);
  QFont bold = newVersion->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  newVersion->setFont(bold);
  auto* name = new QLabel(QString::fromStdString(info.product), this);
  const std::string host = HostOf(info.baseAddress);
  auto* status =
      new QLabel(downloaded ? QString("has been downloaded and is ready to install")
                            : "is available from " +
                                  QString::fromStdString(host.empty() ? info.baseAddress : host),
                 this);
  status->setWordWrap(true);
  auto* current =
      new QLabel("Current version\n" + QString::fromStdString(JoinVersion(info.current)), this);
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
  for (QPushButton* b : {launch, without, cancel, details_})
    left->addWidget(b);
  left->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addWidget(notes_, 1);
  // A fixed-size constraint makes the dialog shrink and grow as the notes are hidden or shown.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Cancel is the default button, and choice_ starts as Cancel, so closing the dialog any other
  // way also means Cancel.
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
  // isHidden reflects only an explicit hide, so the toggle works before the dialog is first shown.
  const bool show = notes_->isHidden();
  notes_->setVisible(show);
  details_->setText(show ? "Hide <<" : "Details >>");
}

bool UpdateDialog::detailsShown() const {
  return !notes_->isHidden();
}

} // namespace pelmora
