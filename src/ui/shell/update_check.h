#pragma once
// What the update check knows: the program's version and the one its download site publishes,
// the site's files, and the state of the check. The version file's first non-empty line holds
// the version ("3.1.0.7" or "3,1,0,7"); a line "sha256: <64 hex digits>" names the installer's
// checksum, and an installer whose checksum is not that is never made executable or started.

#include <array>
#include <cstdint>
#include <string>

namespace pelmora {

using Version = std::array<std::uint16_t, 4>;

enum UpdateState : int { kUpdateNone = 0, kUpdateFound = 1, kUpdateDownloaded = 2 };

struct UpdateInfo {
  std::string product = "Pelmora";
  std::string installerName = "pelmora-installer";
  std::string versionName = "Pelmora_Version.txt";
  std::string baseAddress;    ///< the site's folder, ending in "/"
  std::string downloadFolder; ///< where the files land
  Version current{};
  Version published{};
  std::string checksum;       ///< the installer's SHA-256, lower-case hex
  std::string notes;          ///< the whole version file, shown as release notes
  int state = kUpdateNone;    ///< bits of UpdateState
};

enum class UpdateChoice { Launch, CloseWithout, Cancel };

/// Reads a version file's text; false when its first non-empty line does not hold four whole
/// numbers from 0 to 65535 separated by points or commas.
bool ParseVersionFile(const std::string& text, Version& version, std::string& checksum);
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
