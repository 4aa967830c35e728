/*
 * Reports the version compiled into the build and the processor counts the standard library gives.
 */
#include "util/sysinfo.h"

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace pelmora {

bool GetVersionInfo(std::uint16_t parts[4], const std::string& path) {
  for (int i = 0; i < 4; ++i)
    parts[i] = 0;
  std::error_code ec;
  if (!path.empty()) {
    if (!fs::exists(path, ec)) return false;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // A given path must name the running executable, which is found through /proc/self/exe.
    if (ec || !fs::equivalent(self, path, ec) || ec) return false;
  }
  parts[0] = PELMORA_VERSION_MAJOR;
  parts[1] = PELMORA_VERSION_MINOR;
  parts[2] = PELMORA_VERSION_PATCH;
  parts[3] = PELMORA_VERSION_BUILD;
  return true;
}

int ProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell, and 1 is used then.
  return n == 0 ? 1 : int(n);
}

int KernelCoreCount(int processors) {
  switch (processors) {
  case 2:
  case 4:
  case 8:
  case 16:
  case 32:
    return processors;
  default:
    // With this default, 6 or 12 processors start the kernels with 2 cores.
    return 2;
  }
}

} // namespace pelmora
