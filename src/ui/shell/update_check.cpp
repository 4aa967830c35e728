/*
 * Parses and checks the update site's version file and the addresses the check uses.
 * ParseVersionFile pulls out the version, checksum and signature text. UpdateSignatureValid
 * rebuilds the signed text with SignedUpdateText and verifies it with libsodium against the key
 * from ReleasePublicKey. IsNewer then decides whether the version is offered. The address helpers
 * pick the site, refuse other schemes and name the host for display.
 */
#include "ui/shell/update_check.h"

#include <cctype>
#include <cstdlib>
#include <sodium.h>
#include <sstream>

namespace pelmora {

#ifndef PELMORA_UPDATE_URL
#define PELMORA_UPDATE_URL "https://downloads.pelmora.org/linux/"
#endif
#ifndef PELMORA_RELEASE_KEY
#define PELMORA_RELEASE_KEY "177af2fe4675845717927161e83bd3936c94842c1d46fd9dad19a7991fef223f"
#endif

namespace {

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Lower-case hex of exactly the given number of digits, or empty.
std::string HexField(const std::string& text, std::size_t digits) {
  // Trimming first lets a field pass with blanks around it; lowercasing lets upper-case digits
  // match the hash's lower-case hex.
  std::string hex = Trim(text);
  for (char& c : hex)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  if (hex.size() != digits || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
    return {};
  return hex;
}

bool HexBytes(const std::string& hex, unsigned char* out, std::size_t n) {
  if (hex.size() != 2 * n) return false;
  std::size_t used = 0;
  // used must equal n as well, so text that converts only in part fails.
  return sodium_hex2bin(out, n, hex.data(), hex.size(), nullptr, &used, nullptr) == 0 && used == n;
}

} // namespace

UpdateKey ReleasePublicKey() {
  UpdateKey key{};
  (void)HexBytes(PELMORA_RELEASE_KEY, key.data(), key.size());
  return key;
}

bool ParseVersionFile(const std::string& text, Version& version, std::string& checksum,
                      std::string* signature) {
  std::istringstream in(text);
  std::string line;
  bool found = false;
  checksum.clear();
  if (signature) signature->clear();
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (!found) {
      // Four whole numbers separated by points or commas, nothing else.
      Version v{};
      std::size_t at = 0;
      for (int k = 0; k < 4; ++k) {
        // A malformed first non-empty line fails the whole file at once, and later lines are never
        // tried as the version. For "3.1.0", the fourth part finds no digit and the call returns
        // false.
        if (at >= t.size() || !std::isdigit(static_cast<unsigned char>(t[at]))) return false;
        unsigned long value = 0;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) {
          value = value * 10 + unsigned(t[at++] - '0');
          // Checked after each digit, so "70000" fails as soon as its fifth digit makes 70000.
          if (value > 65535) return false;
        }
        v[std::size_t(k)] = std::uint16_t(value);
        if (k < 3) {
          if (at >= t.size() || (t[at] != '.' && t[at] != ',')) return false;
          ++at;
        }
      }
      if (at != t.size()) return false;
      version = v;
      found = true;
      continue;
    }
    // A later line of the same kind replaces an earlier one, and a malformed one clears the field
    // to empty.
    if (t.rfind("sha256:", 0) == 0) checksum = HexField(t.substr(7), 64);
    if (signature && t.rfind("ed25519:", 0) == 0) *signature = HexField(t.substr(8), 128);
  }
  return found;
}

std::string SignedUpdateText(const Version& version, const std::string& checksum) {
  return "Pelmora update " + JoinVersion(version) + "\nsha256: " + checksum + "\n";
}

bool UpdateSignatureValid(const Version& version, const std::string& checksum,
                          const std::string& signature, const UpdateKey& key) {
  // sodium_init returns a negative value only on failure and may be called more than once. A
  // checksum that is not exactly 64 characters never verifies.
  if (sodium_init() < 0 || checksum.size() != 64) return false;
  unsigned char bytes[crypto_sign_BYTES];
  if (!HexBytes(signature, bytes, sizeof bytes)) return false;
  const std::string message = SignedUpdateText(version, checksum);
  return crypto_sign_verify_detached(bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::string UpdateAddressRefusal(const std::string& address) {
  if (address.rfind("https://", 0) == 0 || address.rfind("file://", 0) == 0) return {};
  return "the update site " + address + " is not an https:// address";
}

bool IsNewer(const Version& published, const Version& current) {
  return published > current;
}

std::string JoinVersion(const Version& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string UpdateBaseAddress() {
  if (const char* env = std::getenv("PELMORA_UPDATE_URL"); env && *env) return env;
  return PELMORA_UPDATE_URL;
}

std::string HostOf(const std::string& address) {
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const std::string rest = address.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

} // namespace pelmora
