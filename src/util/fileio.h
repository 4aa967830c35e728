#pragma once
// Whole-file reading with a size bound, and writing that never leaves a half-written file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelmora {

/// Why a path is no regular file to read ("X is a FIFO, not a regular file"; a FIFO would hang a
/// reader, /dev/zero never end, a folder read as empty), or "" when it is one (links followed).
/// A missing file gives "cannot open X: No such file or directory".
[[nodiscard]] std::string RegularFileRefusal(const std::string& path);

/// Reads a whole file into memory; false (with a message) when it is no regular file, cannot be
/// opened or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                   std::string* error);

/// What a reader learns of a file before it reads it.
struct FileStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool fifo = false;
  std::uintmax_t size = 0;
  std::int64_t modified = 0; ///< the file clock's ticks
  std::string error;         ///< why the status is unknown, when it is
};
/// The status of a file that is about to be read as input (links followed).
[[nodiscard]] FileStatus InputFileStatus(const std::string& path);
/// Up to n bytes from the start of a regular file; empty when there are none or it cannot be read.
[[nodiscard]] std::vector<std::uint8_t> ReadFileHead(const std::string& path, std::size_t n);

/// The inputs a thread reads (ReadWholeFile, InputFileStatus, ReadFileHead), kept in order. In a
/// job of several processes the root records what it reads and hands the record to the others,
/// which replay it and read nothing of their own: every process works from the same bytes, the
/// root's, whatever the other machines hold under the same names.
class InputLog {
public:
  enum class Mode { Record, Replay };
  /// refill (replaying): called when the record runs out, to append what the root read since;
  /// diverged: called with a message when this process asks for another kind of input than the
  /// root read at the same point (it does not return when it ends the process).
  explicit InputLog(Mode mode, std::function<void()> refill = {},
                    std::function<void(const std::string&)> diverged = {});
  [[nodiscard]] Mode mode() const { return mode_; }
  /// Recording: the entries since the last call, as bytes.
  [[nodiscard]] std::vector<std::uint8_t> TakeNew();
  /// Replaying: appends entries that TakeNew gave; false when the bytes are damaged.
  bool Append(const std::vector<std::uint8_t>& bytes);

  // The readers' calls, recorded or replayed.
  bool Read(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
            std::string* error);
  FileStatus Status(const std::string& path);
  std::vector<std::uint8_t> Head(const std::string& path, std::size_t n);

private:
  enum Kind : std::uint8_t { kRead, kStatus, kHead };
  struct Entry {
    std::uint8_t kind = kRead; // a Kind
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string error;
    FileStatus status;
  };
  const Entry* Next(std::uint8_t kind, const std::string& path);

  Mode mode_;
  std::function<void()> refill_;
  std::function<void(const std::string&)> diverged_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0; // recording: the first entry not yet taken; replaying: the next to answer
};
/// Sets the calling thread's input log (nullptr: read directly). The log must outlive its use.
void SetInputLog(InputLog* log);
/// Whether the calling thread replays another process's inputs (and so must not write caches
/// of them either).
[[nodiscard]] bool InputsReplayed();

/// Why path cannot be saved onto, "" when it can: it, or what its symbolic links lead to, exists
/// and is not a regular file (a device, a FIFO, a folder, a socket), a link is another user's in
/// a sticky folder that everyone may write to (the kernel's protected-symlinks rule), or the
/// links loop. *resolved receives the file that saving writes (the links followed).
[[nodiscard]] std::string SaveTargetRefusal(const std::string& path,
                                            std::string* resolved = nullptr);

/// Writes bytes to a temporary file in the same folder and renames it over path, so that a good
/// file is never replaced by a half-written one. A symbolic link is followed: the file it points
/// to is written and the link stays. What SaveTargetRefusal refuses is left alone. The file keeps
/// its permission bits (and owner, where that is allowed). Temporary files that an interrupted
/// earlier save of the same file left behind are removed. False with a message on failure. Without
/// `durable` the data is not forced to the disk first (for short-lived files such as progress
/// reports, where a lost write after a crash does not matter).
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* error, bool durable = true);

} // namespace pelmora
