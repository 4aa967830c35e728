#pragma once
// What the update check knows: the program's version and the one its download site publishes,
// the site's files, and the state of the check. The version file's first non-empty line holds
// the version ("3.1.0.7" or "3,1,0,7"); a line "sha256: <64 hex digits>" names the installer's
// checksum, and a line "ed25519: <128 hex digits>" signs the two with the release key. A version
// file without a good signature is not believed at all: the network that carried it could have
// chosen both the installer and its checksum. An installer whose checksum is not the signed one
// is never kept, made executable or started.

#include <array>
#include <cstdint>
#include <string>

namespace pelmora {

using Version = std::array<std::uint16_t, 4>;
using UpdateKey = std::array<std::uint8_t, 32>; ///< an Ed25519 public key

/// The public half of the project's release key, compiled in.
[[nodiscard]] UpdateKey ReleasePublicKey();

enum UpdateState : int { kUpdateNone = 0, kUpdateFound = 1, kUpdateDownloaded = 2 };

struct UpdateInfo {
  std::string product = "Pelmora";
  std::string installerName = "pelmora-installer";
  std::string versionName = "Pelmora_Version.txt";
  std::string baseAddress;    ///< the site's folder, ending in "/"
  std::string downloadFolder; ///< where the files land
  Version current{};
  Version published{};
  std::string checksum;                     ///< the installer's SHA-256, lower-case hex
  std::string notes;                        ///< the whole version file, shown as release notes
  int state = kUpdateNone;                  ///< bits of UpdateState
  UpdateKey publicKey = ReleasePublicKey(); ///< what a version file's signature is checked with
  std::int64_t maxInstallerBytes = std::int64_t(1) << 31; ///< a longer download is cut off
};

enum class UpdateChoice { Launch, CloseWithout, Cancel };

/// Reads a version file's text; false when its first non-empty line does not hold four whole
/// numbers from 0 to 65535 separated by points or commas. checksum and signature are empty when
/// their lines are missing or malformed.
bool ParseVersionFile(const std::string& text, Version& version, std::string& checksum,
                      std::string* signature = nullptr);
/// The bytes a release signs: "Pelmora update 3.1.0.7\nsha256: <hex>\n".
[[nodiscard]] std::string SignedUpdateText(const Version& version, const std::string& checksum);
/// Whether signature (128 hex digits) is the key's Ed25519 signature of the version and checksum.
[[nodiscard]] bool UpdateSignatureValid(const Version& version, const std::string& checksum,
                                        const std::string& signature, const UpdateKey& key);
/// Why the update check will not fetch from an address (empty when it will): only https:// sites,
/// and file:// folders.
[[nodiscard]] std::string UpdateAddressRefusal(const std::string& address);
/// Whether the published version is later than the current one (compared part by part from the
/// major part on).
[[nodiscard]] bool IsNewer(const Version& published, const Version& current);
/// "3.1.0.7".
[[nodiscard]] std::string JoinVersion(const Version& v);
/// The download site's folder: PELMORA_UPDATE_URL from the environment, else the build's.
[[nodiscard]] std::string UpdateBaseAddress();
/// The host of an address ("https://host/path/" gives "host"; a file address gives "").
[[nodiscard]] std::string HostOf(const std::string& address);

} // namespace pelmora
