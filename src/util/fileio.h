#pragma once
// Whole-file reading with a size bound, and writing that never leaves a half-written file.

#include <cstddef>
#include <cstdint>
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

/// Why path cannot be saved onto, "" when it can: it, or what its symbolic links lead to, exists
/// and is not a regular file (a device, a FIFO, a folder, a socket), a link is another user's in
/// a sticky folder that everyone may write to (the kernel's protected-symlinks rule), or the
/// links loop. *resolved receives the file that saving writes (the links followed).
[[nodiscard]] std::string SaveTargetRefusal(const std::string& path, std::string* resolved = nullptr);

/// Writes bytes to a temporary file in the same folder and renames it over path, so that a good
/// file is never replaced by a half-written one. A symbolic link is followed: the file it points
/// to is written and the link stays. What SaveTargetRefusal refuses is left alone. The file keeps its permission bits (and owner, where that is
/// allowed). Temporary files that an interrupted earlier save of the same file left behind are
/// removed. False with a message on failure. Without
/// `durable` the data is not forced to the disk first (for short-lived files such as progress
/// reports, where a lost write after a crash does not matter).
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* error, bool durable = true);

} // namespace pelmora
