#include "ui/shell/update_check.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace pelmora {

#ifndef PELMORA_UPDATE_URL
#define PELMORA_UPDATE_URL "https://downloads.pelmora.org/linux/"
#endif

namespace {

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

} // namespace

bool ParseVersionFile(const std::string& text, Version& version, std::string& checksum) {
  std::istringstream in(text);
  std::string line;
  bool found = false;
  checksum.clear();
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (!found) {
      // Four whole numbers separated by points or commas, nothing else.
      Version v{};
      std::size_t at = 0;
      for (int k = 0; k < 4; ++k) {
        if (at >= t.size() || !std::isdigit(static_cast<unsigned char>(t[at]))) return false;
        unsigned long value = 0;
        while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) {
          value = value * 10 + unsigned(t[at++] - '0');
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
    if (t.rfind("sha256:", 0) == 0) {
      std::string hex = Trim(t.substr(7));
      for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos) checksum = hex;
    }
  }
  return found;
}

bool IsNewer(const Version& published, const Version& current) { return published > current; }

std::string JoinVersion(const Version& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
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
