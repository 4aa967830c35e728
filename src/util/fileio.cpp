#include "util/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>

namespace pelmora {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                   std::string* error) {
  bytes.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (bytes.size() + n > maxBytes) {
      if (error) *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (std::ferror(f)) {
        if (error) *error = "cannot read " + path;
        ok = false;
      }
      break;
    }
  }
  std::fclose(f);
  if (!ok) bytes.clear();
  return ok;
}

namespace {

// The file a path finally names: a symbolic link is followed (relative links from their own
// folder), so that saving through a link writes the file the user keeps, not a copy beside it.
std::filesystem::path FinalTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p;
}

// Temporary files of earlier saves of the same file that never reached their rename (the
// program was killed): ".<name>.XXXXXX" beside it.
void RemoveLeftovers(const std::filesystem::path& target, const std::string& keep) {
  namespace fs = std::filesystem;
  const std::string prefix = "." + target.filename().string() + ".";
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
        it->path().string() != keep && it->is_regular_file(ec))
      fs::remove(it->path(), ec);
  }
}

} // namespace

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* error, bool durable) {
  namespace fs = std::filesystem;
  const fs::path target = FinalTarget(fs::path(path));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  int err = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= std::size_t(n);
  }
  // The new file keeps the old one's permission bits (and, where allowed, its owner); a new
  // file gets the usual permissions of a document (mkstemp makes it private).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    if (::fchmod(fd, old.st_mode & 07777) != 0 && err == 0) err = errno;
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 && err == 0) err = errno;
  }
  if (err == 0 && durable && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  RemoveLeftovers(target, temp);
  return true;
}

} // namespace pelmora
