#pragma once
// System files: written as XML (root "Data", section "Pelmora"); read as XML or, when a file
// does not look like XML, as a legacy binary system file. The backups live in the user data
// folder.

#include <string>

namespace pelmora {

class TSystem;

constexpr const char* kSystemSection = "Pelmora";
constexpr const char* kBackupFile = "SysBackupFileX.pmsx";
constexpr const char* kLegacyBackupFile = "SysBackupFile.pms";

/// What a failed write does: ask Retry / Ignore / Close (the desktop program), or report the
/// reason and return (the command line, the Python module).
enum class WriteFailure { Ask, Report };

/// Writes the system as an XML system file (a fresh document, written to a temporary file and
/// renamed over the old one). False, with a message, when it could not be written.
bool SaveSystem(TSystem& system, const std::string& path, std::string* error = nullptr,
                WriteFailure failure = WriteFailure::Ask);

/// Reads a system file of any generation into the system, replacing its elements and histories.
/// A file that cannot be opened or parsed, or lacks its element count, leaves the system as it
/// was; a file that breaks off keeps the elements read before the break. False with a message
/// on any failure; on success the multipole strengths follow the source.
bool LoadSystem(TSystem& system, const std::string& path, std::string* error = nullptr);

/// Where a save back to the file a system was read from goes: that file when it is an XML system
/// file or does not exist; beside a legacy binary file, its name with the extension ".pvsx"
/// (legacy files are read, never written).
[[nodiscard]] std::string SaveBackPath(const std::string& readPath);

/// The backups in a folder (ending in '/'): saving writes SysBackupFileX.pmsx; loading reads it,
/// or the legacy SysBackupFile.pms when it is missing. False when neither exists.
bool SaveSystemBackup(TSystem& system, const std::string& folder, std::string* error = nullptr);
bool LoadSystemBackup(TSystem& system, const std::string& folder, std::string* error = nullptr);
/// The backup a folder holds: SysBackupFileX.pmsx, else the legacy SysBackupFile.pms; empty when
/// it holds neither.
[[nodiscard]] std::string BackupFileIn(const std::string& folder);

} // namespace pelmora
