#include "util/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>

namespace pelmora {

namespace {

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

} // namespace

std::string RegularFileRefusal(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return "cannot open " + path + ": " + std::strerror(errno);
  if (!S_ISREG(s.st_mode)) return path + " is " + KindOfFile(s.st_mode) + ", not a regular file";
  return {};
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                   std::string* error) {
  bytes.clear();
  if (std::string why = RegularFileRefusal(path); !why.empty()) {
    if (error) *error = why;
    return false;
  }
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

std::string SaveTargetRefusal(const std::string& path, std::string* resolved) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat s {};
    if (::lstat(p.c_str(), &s) != 0) {
      if (errno != ENOENT) return "cannot save to " + path + ": " + std::strerror(errno);
      if (resolved) *resolved = p.string();
      return {}; // a new file
    }
    if (S_ISREG(s.st_mode)) {
      if (resolved) *resolved = p.string();
      return {};
    }
    if (!S_ISLNK(s.st_mode))
      return path + " is " + KindOfFile(s.st_mode) + ", not a regular file: nothing was written";
    // A link is followed only where the kernel's protected-symlinks rule would follow it: in a
    // sticky folder that everyone may write to, only a link of the user's own or of the folder's
    // owner; another user's link there may point anywhere the user can write.
    fs::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    struct stat d {};
    if (::stat(folder.c_str(), &d) == 0 && (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH) && s.st_uid != ::geteuid() &&
        s.st_uid != d.st_uid)
      return path + " is a symbolic link of another user in a shared folder: not followed, nothing was written";
    std::error_code ec;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return "cannot save to " + path + ": " + ec.message();
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return "cannot save to " + path + ": too many levels of symbolic links";
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* error, bool durable) {
  namespace fs = std::filesystem;
  // A symbolic link is followed, so that saving through it writes the file the user keeps; what
  // is not a regular file (a device, a FIFO, a folder) is never replaced.
  std::string final;
  if (std::string why = SaveTargetRefusal(path, &final); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  const fs::path target = final;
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
