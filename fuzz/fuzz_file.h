#pragma once
// Fuzz inputs reach the file readers through a real file: one temporary path per process,
// rewritten for every input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace pelmora::fuzz {

inline const std::string& ScratchPath(const char* suffix) {
  static const std::string path = [suffix] {
    std::string p = "/tmp/pelmora-fuzz-XXXXXX";
    const int fd = mkstemp(p.data());
    if (fd >= 0) close(fd);
    std::remove(p.c_str());
    return p + suffix;
  }();
  return path;
}

inline const std::string& WriteInput(const std::uint8_t* data, std::size_t size,
                                     const char* suffix) {
  const std::string& path = ScratchPath(suffix);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

} // namespace pelmora::fuzz
