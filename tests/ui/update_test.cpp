// The update check against download sites in folders (file://) and on a local https server with
// a certificate the test trusts: what is believed, what is kept, what is never fetched.
#include "support/qt_app.h"
#include "support/support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/update_manager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sodium.h>

namespace pelmora {
namespace {

// A release key made for the test, and what it signs.
struct TestKey {
  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey.data(), secret);
  }
  [[nodiscard]] std::string Sign(const std::string& version, const std::string& sum) const {
    Version v{};
    std::string ignored;
    EXPECT_TRUE(ParseVersionFile(version, v, ignored));
    const std::string text = SignedUpdateText(v, sum);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secret);
    char hex[2 * crypto_sign_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, signature, sizeof signature);
    return hex;
  }
  UpdateKey publicKey{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES]{};
};

std::string Sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// What a version file may hold.
struct Release {
  std::string version = "3.1.0.9";
  std::string signedVersion; // what the signature covers, when not the version
  bool withSignature = true;
  bool rightSum = true;
};

std::string VersionFileText(const TestKey& key, const std::string& installer, const Release& r) {
  std::string sum = Sha256Hex(installer);
  if (!r.rightSum) sum[0] = sum[0] == 'a' ? 'b' : 'a';
  const std::string signature =
      key.Sign(r.signedVersion.empty() ? r.version : r.signedVersion, sum);
  std::string text = "\n" + r.version + "\nFaster traces.\nsha256: " + sum + "\n";
  if (r.withSignature) text += "ed25519: " + signature + "\n";
  return text;
}

// A download site in a folder: the version file and an installer that leaves a mark when run.
struct Site {
  Site(const std::string& root, const TestKey& key, const Release& release)
      : folder(root + "site/") {
    std::filesystem::create_directories(folder);
    installer = "#!/bin/sh\ntouch \"" + root + "installed\"\n";
    std::ofstream(folder + "pelmora-installer", std::ios::binary) << installer;
    std::ofstream(folder + "Pelmora_Version.txt") << VersionFileText(key, installer, release);
  }
  std::string folder, installer;
};

struct CheckResult {
  UpdateInfo info;
  int news = 0; // how often the check had news
};

CheckResult Check(const std::string& base, const std::string& download, Version current,
                  const TestKey& key, std::int64_t cap = std::int64_t(1) << 31) {
  CheckResult result;
  UpdateManager manager([&result](const UpdateInfo& info) {
    result.info = info;
    ++result.news;
  });
  UpdateInfo info;
  info.baseAddress = base;
  info.downloadFolder = download;
  info.current = current;
  info.publicKey = key.publicKey;
  info.maxInstallerBytes = cap;
  manager.Start(info);
  for (int k = 0; k < 1000 && manager.busy(); ++k)
    test::Wait(10);
  EXPECT_FALSE(manager.busy());
  return result;
}

TEST(UpdateCheck, OnlyTheReleaseKeysSignatureOverVersionAndChecksumCounts) {
  const TestKey key, other;
  const std::string sum(64, 'c');
  const std::string good = key.Sign("3.1.0.9", sum);
  Version v{};
  std::string checksum, signature;
  ASSERT_TRUE(ParseVersionFile("3,1,0,9\nsha256: " + sum + "\ned25519: " + good + "\n", v, checksum,
                               &signature));
  EXPECT_EQ(signature, good);
  EXPECT_TRUE(UpdateSignatureValid(v, checksum, signature, key.publicKey));
  struct Case {
    const char* what;
    Version version;
    std::string sum, signature;
    UpdateKey key;
  } cases[] = {
      {"another key", v, sum, good, other.publicKey},
      {"another version", {3, 1, 0, 10}, sum, good, key.publicKey},
      {"another checksum", v, std::string(64, 'd'), good, key.publicKey},
      {"no signature", v, sum, "", key.publicKey},
      {"no checksum", v, "", key.Sign("3.1.0.9", ""), key.publicKey},
      {"a signature cut short", v, sum, good.substr(0, 126), key.publicKey},
      {"not hex", v, sum, std::string(128, 'g'), key.publicKey},
      {"the compiled-in key", v, sum, good, ReleasePublicKey()},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(UpdateSignatureValid(c.version, c.sum, c.signature, c.key)) << c.what;
  // A malformed signature line reads as none.
  ASSERT_TRUE(
      ParseVersionFile("3.1.0.9\ned25519: " + good.substr(2) + "\n", v, checksum, &signature));
  EXPECT_EQ(signature, "");
  // Sites: https and file folders only.
  EXPECT_EQ(UpdateAddressRefusal("https://downloads.example.org/linux/"), "");
  EXPECT_EQ(UpdateAddressRefusal("file:///tmp/site/"), "");
  for (const char* refused :
       {"http://downloads.example.org/linux/", "ftp://example.org/", "downloads.example.org/"})
    EXPECT_NE(UpdateAddressRefusal(refused), "") << refused;
}

// The release script's version file is what the program believes, with the key it prints.
TEST(UpdateCheck, TheReleaseScriptSignsWhatTheProgramChecks) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  test::TempHome home;
  const std::string script = PELMORA_SOURCE_DIR "/scripts/sign-release";
  const std::string key = home.path() + "key.pem", installer = home.path() + "installer",
                    notes = home.path() + "notes.txt", out = home.path() + "Pelmora_Version.txt";
  std::ofstream(installer) << "#!/bin/sh\necho installing\n";
  std::ofstream(notes) << "Faster traces.\n";
  ASSERT_EQ(
      std::system(("openssl genpkey -algorithm ed25519 -out '" + key + "' 2>/dev/null").c_str()),
      0);
  ASSERT_EQ(std::system(("'" + script + "' '" + key + "' '" + installer + "' 3.01.0.7 '" + notes +
                         "' > '" + out + "'")
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(("'" + script + "' --public-key '" + key + "' > '" + out + ".key'").c_str()), 0);
  UpdateKey publicKey{};
  const std::string keyHex = test::Slurp(out + ".key").substr(0, 64);
  ASSERT_EQ(sodium_hex2bin(publicKey.data(), publicKey.size(), keyHex.data(), keyHex.size(),
                           nullptr, nullptr, nullptr),
            0);
  Version v{};
  std::string checksum, signature;
  const std::string text = test::Slurp(out);
  ASSERT_TRUE(ParseVersionFile(text, v, checksum, &signature)) << text;
  EXPECT_EQ(JoinVersion(v), "3.1.0.7");
  EXPECT_NE(text.find("Faster traces."), std::string::npos);
  EXPECT_EQ(checksum, Sha256Hex(test::Slurp(installer)));
  EXPECT_TRUE(UpdateSignatureValid(v, checksum, signature, publicKey));
  // A version that is not four numbers is refused rather than signed.
  EXPECT_NE(
      std::system(("'" + script + "' '" + key + "' '" + installer + "' 3.1 2>/dev/null >/dev/null")
                      .c_str()),
      0);
}

TEST(UpdateManagerTest, AVerifiedInstallerIsKeptExecutableAndStartedAtTheClose) {
  test::TestApplication();
  test::TempHome home;
  const TestKey key;
  const Site site(home.path(), key, Release{});
  const std::string download = home.path() + "TmpUpdate/";
  // Newer: the installer arrives, verified and executable.
  const UpdateInfo info = Check("file://" + site.folder, download, {3, 1, 0, 5}, key).info;
  EXPECT_EQ(info.state, kUpdateFound | kUpdateDownloaded);
  EXPECT_EQ(JoinVersion(info.published), "3.1.0.9");
  const QFileInfo file(QString::fromStdString(download + "pelmora-installer"));
  ASSERT_TRUE(file.exists());
  EXPECT_TRUE(file.isExecutable());
  EXPECT_EQ(test::Slurp(download + "pelmora-installer"), site.installer);
  // The same version, and an older release with a larger build: nothing.
  EXPECT_EQ(Check("file://" + site.folder, home.path() + "same/", {3, 1, 0, 9}, key).news, 0);
  EXPECT_EQ(Check("file://" + site.folder, home.path() + "other/", {3, 2, 0, 1}, key).news, 0);
  // The dialog: all three choices, the notes behind "Details >>".
  {
    UpdateDialog dialog(info);
    int visible = 0;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
      if (b->text() == "Close and launch installer" && !b->isHidden()) ++visible;
    EXPECT_EQ(visible, 1);
    EXPECT_FALSE(dialog.detailsShown());
    dialog.ToggleDetails();
    EXPECT_TRUE(dialog.detailsShown());
    if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
      dialog.show();
      dialog.grab().save(QString(folder) + "/update.png");
    }
  }
  // The close sequence starts it, with no shell between.
  MainWindow window;
  window.LaunchInstaller(download + "pelmora-installer");
  for (int k = 0; k < 300 && !std::filesystem::exists(home.path() + "installed"); ++k)
    test::Wait(10);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "installed"));
}

// Whatever is wrong with a release, nothing lands in the download folder but a verified installer.
TEST(UpdateManagerTest, WhatIsNotSignedIsNeitherOfferedNorKept) {
  test::TestApplication();
  const TestKey key, other;
  struct Case {
    const char* what;
    Release release;
    const TestKey* signer;
    std::int64_t cap;
    int state; // -1: the check has no news at all
  } cases[] = {
      {"unsigned", {"3.1.0.9", "", false, true}, &key, std::int64_t(1) << 31, -1},
      {"signed with another key", {}, &other, std::int64_t(1) << 31, -1},
      {"a later version than was signed",
       {"3.1.0.9", "3.1.0.6", true, true},
       &key,
       std::int64_t(1) << 31,
       -1},
      {"signed, but the installer is another",
       {"3.1.0.9", "", true, false},
       &key,
       std::int64_t(1) << 31,
       kUpdateFound},
      {"an installer over the cap", {}, &key, 16, kUpdateFound},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    const Site site(home.path(), *c.signer, c.release);
    const CheckResult result =
        Check("file://" + site.folder, home.path() + "TmpUpdate/", {3, 1, 0, 5}, key, c.cap);
    if (c.state < 0) {
      EXPECT_EQ(result.news, 0) << c.what;
    } else {
      EXPECT_EQ(result.info.state, c.state) << c.what;
    }
    // Nothing kept: not the installer, not a part of it.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "TmpUpdate/", ec)) << c.what;
  }
  // Found but not downloaded: the dialog points to the site and has nothing to start.
  test::TempHome home;
  const Site site(home.path(), key, Release{"3,1,0,9", "", true, false});
  const UpdateInfo info =
      Check("file://" + site.folder, home.path() + "TmpUpdate/", {3, 1, 0, 5}, key).info;
  UpdateDialog dialog(info);
  bool closeProgram = false;
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
    if (b->text() == "Close and launch installer") {
      EXPECT_TRUE(b->isHidden());
    }
    closeProgram = closeProgram || b->text() == "Close program";
  }
  EXPECT_TRUE(closeProgram);
}

// A small web server on 127.0.0.1: https with the test's certificate, or plain http. Paths map to
// bodies; a path that maps to a redirect sends "302 Found"; "endless" streams until the client
// goes away.
class WebSite : public QObject {
public:
  explicit WebSite(bool tls) {
    if (tls) {
      auto* server = new QSslServer(this);
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      QFile crt(PELMORA_SOURCE_DIR "/tests/ui/data/test-site.crt"),
          key(PELMORA_SOURCE_DIR "/tests/ui/data/test-site.key");
      EXPECT_TRUE(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
      config.setLocalCertificate(QSslCertificate(&crt, QSsl::Pem));
      config.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
      server->setSslConfiguration(config);
      server_ = server;
    } else {
      server_ = new QTcpServer(this);
    }
    EXPECT_TRUE(server_->listen(QHostAddress::LocalHost));
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket* socket = server_->nextPendingConnection())
        Serve(socket);
    });
  }
  [[nodiscard]] std::string Base(const std::string& folder) const {
    return std::string(dynamic_cast<QSslServer*>(server_) ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(server_->serverPort()) + "/" + folder;
  }
  std::map<std::string, std::string> bodies;    // path to body
  std::map<std::string, std::string> redirects; // path to address
  std::string endless;                          // the path that never ends
  int requests = 0;
  qint64 streamed = 0;     // bytes of the endless body handed to the socket
  bool endlessCut = false; // the client went away before the stream's safety stop

private:
  static constexpr qint64 kSafetyStop = qint64(256) << 20;

  void Serve(QTcpSocket* socket) {
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
      *request += socket->readAll();
      if (!request->contains("\r\n\r\n")) return;
      ++requests;
      const std::string path = request->split(' ').value(1).toStdString();
      request->clear();
      if (redirects.count(path)) {
        socket->write(
            ("HTTP/1.1 302 Found\r\nLocation: " + redirects[path] + "\r\nContent-Length: 0\r\n\r\n")
                .c_str());
      } else if (bodies.count(path)) {
        const std::string& body = bodies[path];
        socket->write(QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body));
      } else if (path == endless) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        auto more = [this, socket] {
          // Keep a little queued, as a fast server on a fast network would (for TLS, counting what
          // waits encrypted too).
          auto* tls = qobject_cast<QSslSocket*>(socket);
          auto queued = [socket, tls] {
            return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
          };
          while (queued() < (1 << 18) && socket->state() == QAbstractSocket::ConnectedState) {
            if (streamed >= kSafetyStop) return socket->disconnectFromHost();
            socket->write(QByteArray(1 << 16, 'x'));
            streamed += 1 << 16;
          }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        if (auto* tls = qobject_cast<QSslSocket*>(socket))
          connect(tls, &QSslSocket::encryptedBytesWritten, socket, more);
        connect(socket, &QTcpSocket::disconnected, this,
                [this] { endlessCut = streamed < kSafetyStop; });
        more();
      } else {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      }
    });
  }

  QTcpServer* server_;
};

// The test's certificate is trusted for as long as the test runs.
class TrustTestSite {
public:
  TrustTestSite() : previous_(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration config = previous_;
    config.addCaCertificates(PELMORA_SOURCE_DIR "/tests/ui/data/test-site.crt");
    QSslConfiguration::setDefaultConfiguration(config);
  }
  ~TrustTestSite() { QSslConfiguration::setDefaultConfiguration(previous_); }

private:
  QSslConfiguration previous_;
};

TEST(UpdateManagerTest, AnHttpsSiteServesVerifiedReleasesAndNothingElseIsFetched) {
  test::TestApplication();
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
  const TrustTestSite trust;
  const TestKey key;
  const std::string installer = "#!/bin/sh\necho installing\n";
  const std::string versionFile = VersionFileText(key, installer, Release{});
  WebSite https(true), http(false);
  for (WebSite* site : {&https, &http}) {
    site->bodies["/site/Pelmora_Version.txt"] = versionFile;
    site->bodies["/site/pelmora-installer"] = installer;
    site->bodies["/endless/Pelmora_Version.txt"] = versionFile;
    site->endless = "/endless/pelmora-installer";
  }
  https.redirects["/moved/Pelmora_Version.txt"] = https.Base("site/Pelmora_Version.txt");
  https.redirects["/moved/pelmora-installer"] = https.Base("site/pelmora-installer");
  https.redirects["/down/Pelmora_Version.txt"] = http.Base("site/Pelmora_Version.txt");

  // The release over https, also after a redirect to https.
  for (const char* folder : {"site/", "moved/"}) {
    test::TempHome home;
    const CheckResult result =
        Check(https.Base(folder), home.path() + "TmpUpdate/", {3, 1, 0, 5}, key);
    EXPECT_EQ(result.info.state, kUpdateFound | kUpdateDownloaded) << folder;
    EXPECT_EQ(test::Slurp(home.path() + "TmpUpdate/pelmora-installer"), installer) << folder;
  }
  // Plain http, and a redirect down to it: never asked.
  for (const std::string& base : {http.Base("site/"), https.Base("down/")}) {
    test::TempHome home;
    EXPECT_EQ(Check(base, home.path() + "TmpUpdate/", {3, 1, 0, 5}, key).news, 0) << base;
  }
  EXPECT_EQ(http.requests, 0);
  // A body that does not end: cut off at the cap as it arrives, and nothing kept.
  test::TempHome home;
  const CheckResult result =
      Check(https.Base("endless/"), home.path() + "TmpUpdate/", {3, 1, 0, 5}, key, 1 << 20);
  EXPECT_EQ(result.info.state, kUpdateFound);
  for (int k = 0; k < 200 && !https.endlessCut; ++k)
    test::Wait(10);
  EXPECT_TRUE(https.endlessCut);
  // What the server could hand over before the client stopped reading: the cap and the buffers
  // of the network between, not the whole stream.
  EXPECT_LT(https.streamed, qint64(32) << 20);
  std::printf("streamed %lld bytes before the cut\n", static_cast<long long>(https.streamed));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(home.path() + "TmpUpdate/", ec));
}

} // namespace
} // namespace pelmora
