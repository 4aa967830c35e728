/*
 * Reads, inspects and saves files, with an optional per-thread InputLog in between. When a log is
 * set for the calling thread, each read, status and head request is either recorded (done for real
 * and kept as an entry) or replayed (answered from entries taken in order). In replay, any
 * mismatch of kind is reported as a divergence. TakeNew encodes pending entries to hand them on
 * and Append decodes them on the other side, so the two byte layouts must stay in step. Saving
 * resolves symbolic links, refusing links of other users in shared folders, then writes a
 * temporary file beside the target and renames it over the target.
 */
#include "util/fileio.h"

#include "util/process_group.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora {

namespace {

// Set per thread by SetInputLog, and not owned here; while it is null, the direct functions run.
thread_local InputLog* tInputLog = nullptr;

// Names the kind of a non-regular file for refusal messages. Anything left over, such as a
// symbolic link seen by lstat, reads as "not a regular file".
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

} // namespace

// Empty when the path is a regular file; otherwise a sentence saying why it is not read. stat
// follows links, so a link to a regular file is accepted.
std::string RegularFileRefusal(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return "cannot open " + path + ": " + std::strerror(errno);
  if (!S_ISREG(s.st_mode)) return path + " is " + KindOfFile(s.st_mode) + ", not a regular file";
  return {};
}

namespace {

// Reads in 64 KiB chunks and stops at the first short read, using ferror to tell end of file from
// a read error. The bound is checked before each chunk is appended, so a file of exactly maxBytes
// passes. For example, with maxBytes 100000, the second read of a 100000-byte file returns 34464
// and the total just reaches the bound. On any failure, bytes ends up empty.
bool ReadWholeFileDirect(const std::string& path, std::vector<std::uint8_t>& bytes,
                         std::size_t maxBytes, std::string* error) {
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

// Size and modification time (nanoseconds since the epoch) are filled only for regular files;
// anything else keeps FileStatus's defaults.
FileStatus StatusDirect(const std::string& path) {
  FileStatus result;
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    // A missing file (or a missing folder on its way) is no error, only absent.
    if (errno != ENOENT && errno != ENOTDIR) result.error = std::strerror(errno);
    return result;
  }
  result.exists = true;
  result.regular = S_ISREG(s.st_mode);
  result.directory = S_ISDIR(s.st_mode);
  result.fifo = S_ISFIFO(s.st_mode);
  if (result.regular) {
    result.size = std::uintmax_t(s.st_size);
    result.modified = std::int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  }
  return result;
}

// Returns up to n bytes from the start of the file: empty for a non-regular or unopenable file,
// and shorter than n when the file is.
std::vector<std::uint8_t> HeadDirect(const std::string& path, std::size_t n) {
  std::vector<std::uint8_t> head;
  if (!RegularFileRefusal(path).empty()) return head;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return head;
  head.resize(n);
  // Cuts the vector down to what fread actually returned.
  head.resize(std::fread(head.data(), 1, n, f));
  std::fclose(f);
  return head;
}

// A text is stored as a 64-bit length followed by the raw bytes; GetText reverses this.
void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  AppendBytes(out, std::uint64_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

bool GetText(const std::vector<std::uint8_t>& in, std::size_t& pos, std::string& text) {
  std::uint64_t n = 0;
  // A length larger than the bytes left after it fails instead of being taken.
  if (!ReadBytes(in, pos, n) || n > in.size() - pos) return false;
  text.assign(in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + n));
  pos += std::size_t(n);
  return true;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                   std::string* error) {
  // With a log installed for this thread, the log answers in both of its modes; InputFileStatus
  // and ReadFileHead below dispatch the same way.
  if (tInputLog) return tInputLog->Read(path, bytes, maxBytes, error);
  return ReadWholeFileDirect(path, bytes, maxBytes, error);
}

FileStatus InputFileStatus(const std::string& path) {
  return tInputLog ? tInputLog->Status(path) : StatusDirect(path);
}

std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t n) {
  return tInputLog ? tInputLog->Head(path, n) : HeadDirect(path, n);
}

void SetInputLog(InputLog* log) {
  tInputLog = log;
}

// True only while this thread's log is replaying.
bool InputsReplayed() {
  return tInputLog && tInputLog->mode() == InputLog::Mode::Replay;
}

InputLog::InputLog(Mode mode, std::function<void()> refill,
                   std::function<void(const std::string&)> diverged)
    : mode_(mode), refill_(std::move(refill)), diverged_(std::move(diverged)) {}

// Encodes each entry not yet handed on, in this order: kind, ok byte, 64-bit byte count and the
// bytes, error text, flag byte (exists 1, regular 2, folder 4, FIFO 8), size, modification time
// and status error text. Append reads exactly this order. For example, a status for a regular file
// has flags 1|2 = 3.
std::vector<std::uint8_t> InputLog::TakeNew() {
  std::vector<std::uint8_t> out;
  for (; next_ < entries_.size(); ++next_) {
    const Entry& e = entries_[next_];
    AppendBytes(out, e.kind);
    AppendBytes(out, std::uint8_t(e.ok ? 1 : 0));
    AppendBytes(out, std::uint64_t(e.bytes.size()));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    PutText(out, e.error);
    const FileStatus& f = e.status;
    const auto flags = std::uint8_t((f.exists ? 1 : 0) | (f.regular ? 2 : 0) |
                                    (f.directory ? 4 : 0) | (f.fifo ? 8 : 0));
    AppendBytes(out, flags);
    AppendBytes(out, std::uint64_t(f.size));
    AppendBytes(out, f.modified);
    PutText(out, f.error);
  }
  // What is handed on is not needed again here.
  entries_.clear();
  // The cursor restarts with the emptied list, so the next TakeNew begins at the first entry
  // recorded after this call.
  next_ = 0;
  return out;
}

// Decodes entries written by TakeNew and appends them. It returns false at the first truncated
// field, an unknown kind, or a byte count larger than the rest of the input; entries decoded
// before that point are kept.
bool InputLog::Append(const std::vector<std::uint8_t>& in) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    Entry e;
    std::uint8_t ok = 0, flags = 0;
    std::uint64_t n = 0, size = 0;
    if (!ReadBytes(in, pos, e.kind) || e.kind > kHead || !ReadBytes(in, pos, ok) ||
        !ReadBytes(in, pos, n) || n > in.size() - pos)
      return false;
    e.ok = ok != 0;
    e.bytes.assign(in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + n));
    pos += std::size_t(n);
    if (!GetText(in, pos, e.error) || !ReadBytes(in, pos, flags) || !ReadBytes(in, pos, size) ||
        !ReadBytes(in, pos, e.status.modified) || !GetText(in, pos, e.status.error))
      return false;
    e.status.exists = (flags & 1) != 0;
    e.status.regular = (flags & 2) != 0;
    e.status.directory = (flags & 4) != 0;
    e.status.fifo = (flags & 8) != 0;
    e.status.size = std::uintmax_t(size);
    entries_.push_back(std::move(e));
  }
  return true;
}

// Hands out the next replayed entry when its kind matches the request; only the kind is compared,
// never the path. When the entries have run out, refill is called once before checking again. A
// missing or mismatching entry is reported through diverged and gives null without moving the
// cursor.
const InputLog::Entry* InputLog::Next(std::uint8_t kind, const std::string& path) {
  if (next_ >= entries_.size() && refill_) refill_();
  static const char* const kKinds[] = {"reads", "looks at", "reads the start of"};
  std::string why;
  if (next_ >= entries_.size())
    why = "this process " + std::string(kKinds[kind]) + " " + path + ", which the root did not";
  else if (entries_[next_].kind != kind)
    why = "this process " + std::string(kKinds[kind]) + " " + path + " where the root " +
          kKinds[entries_[next_].kind] + " a file";
  if (!why.empty()) {
    if (diverged_) diverged_(why);
    return nullptr;
  }
  return &entries_[next_++];
}

bool InputLog::Read(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                    std::string* error) {
  // Recording performs the real read and keeps its bytes, result and error, so a replay gives the
  // same answer, failures included.
  if (mode_ == Mode::Record) {
    Entry e;
    e.kind = kRead;
    e.ok = ReadWholeFileDirect(path, e.bytes, maxBytes, &e.error);
    bytes = e.bytes;
    if (error && !e.ok) *error = e.error;
    const bool ok = e.ok;
    entries_.push_back(std::move(e));
    return ok;
  }
  const Entry* e = Next(kRead, path);
  bytes.clear();
  if (!e) {
    if (error)
      *error = "cannot read " + path + ": the inputs of this process do not follow the root's";
    return false;
  }
  // The root's bytes under the root's bound; this process's bound applies as well.
  if (e->ok && e->bytes.size() > maxBytes) {
    if (error) *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  // A recorded failure replays as the same failure, with the root's error text.
  if (e->ok) bytes = e->bytes;
  if (error && !e->ok) *error = e->error;
  return e->ok;
}

FileStatus InputLog::Status(const std::string& path) {
  if (mode_ == Mode::Record) {
    Entry e;
    e.kind = kStatus;
    e.status = StatusDirect(path);
    entries_.push_back(e);
    return e.status;
  }
  const Entry* e = Next(kStatus, path);
  // On a divergence, the result is a status for a file that does not exist, carrying an error
  // text.
  if (!e) {
    FileStatus missing;
    missing.error = "the inputs of this process do not follow the root's";
    return missing;
  }
  return e->status;
}

std::vector<std::uint8_t> InputLog::Head(const std::string& path, std::size_t n) {
  if (mode_ == Mode::Record) {
    Entry e;
    e.kind = kHead;
    e.bytes = HeadDirect(path, n);
    entries_.push_back(e);
    return e.bytes;
  }
  const Entry* e = Next(kHead, path);
  // On a divergence, the head is empty.
  if (!e) return {};
  std::vector<std::uint8_t> head = e->bytes;
  // The recorded head is cut to n when this request asks for fewer bytes than were recorded.
  if (head.size() > n) head.resize(n);
  return head;
}

namespace {

// Temporary files of earlier saves of the same file that never reached their rename (the
// program was killed): ".<name>.XXXXXX" beside it.
void RemoveLeftovers(const std::filesystem::path& target, const std::string& keep) {
  namespace fs = std::filesystem;
  // Leftovers are matched by the mkstemp pattern of WriteFileAtomically: a dot, the file name, a
  // dot and exactly six more characters. The file named by keep is skipped, and any error ends the
  // scan quietly.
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
  // Follows links up to 40 hops, resolving each relative link against the folder that holds it. A
  // path that does not exist is accepted as a new file, and resolved receives the final path to
  // write.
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
    if (::stat(folder.c_str(), &d) == 0 && (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH) &&
        s.st_uid != ::geteuid() && s.st_uid != d.st_uid)
      return path + " is a symbolic link of another user in a shared folder: not followed, nothing "
                    "was written";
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
  // The temporary file is made in the target's folder so that the rename stays within one file
  // system and replaces the target in one step.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  int err = 0;
  // A short write continues from where it stopped, and EINTR retries. Any other error stops the
  // writing, but it is only reported after the file has been closed and removed.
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
    // A failed fchown is ignored, so the new file may end up owned by the saving user.
    if (::fchmod(fd, old.st_mode & 07777) != 0 && err == 0) err = errno;
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 && err == 0) err = errno;
  }
  // fsync runs only when durable is asked for and nothing has failed yet; throughout, the first
  // error is the one reported.
  if (err == 0 && durable && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  // The old file is untouched until the rename succeeds; on any error, the temporary file is
  // removed instead.
  if (err != 0) {
    ::unlink(temp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  // After a successful save, temporaries left by earlier interrupted saves of this target are
  // removed, never the one just renamed.
  RemoveLeftovers(target, temp);
  return true;
}

} // namespace pelmora
