#pragma once
// The program's folders and the checks that they can be written.
//
// Roles, each a path ending in '/':
//   program folder        the folder with "Parameters.CSV" and the other data files: the
//                         executable's own folder in the build tree, <prefix>/share/pelmora/
//                         when installed
//   profile               $HOME/
//   shared data           $XDG_DATA_HOME/Pelmora/shared/
//   user data             $XDG_DATA_HOME/Pelmora/          (default ~/.local/share/Pelmora/)
//   shared documents      <documents>/Pelmora/shared/
//   documents             <documents>/Pelmora/             (<documents>: XDG_DOCUMENTS_DIR)
// With PELMORA_HOME=H set (tests), they are H/profile/, H/shared-data/, H/data/, H/shared-docs/
// and H/docs/; the program folder stays.

#include <string>
#include <system_error>
#include <vector>

namespace pelmora {

/// The folder of the running executable, ending in '/'.
[[nodiscard]] std::string ExecutableFolder();

/// The program folder (see above), ending in '/'.
[[nodiscard]] std::string ProgramFolder();

/// Fills the folder list in the order program, profile, shared data, user data, shared
/// documents, documents (each ending in '/'; productSubfolder such as "Pelmora/" goes below the
/// system's data and documents folders). With check, every folder after the program folder is
/// created when missing and tested for write access (CheckFolder). The list always holds the six
/// roles in this order: a role without a folder, or whose folder fails the check (shown as
/// "Problem creating system folder: <folder>.  Check privileges."), is left empty, and false is
/// returned.
bool GetSystemFolders(std::vector<std::string>& list, const std::string& productSubfolder,
                      bool check);

/// Creates the folder when missing, then writes, closes and deletes a small test file in it.
/// Failures show "Problem creating folder: ..." or "File write access problem for folder: ..."
/// and return false.
bool CheckFolder(const std::string& folder);

/// Creates the folder with all missing parents. A failure is reported as a system error
/// ("ForceDirectories (<path>) failed with error ...") and ends the program.
void ForceFolder(const std::string& folder);

/// Composes "<what> <detail> failed with error <n>: <system text>" for the error code (errno
/// when none is given), adds it to the list when one is given, shows it in an error box titled
/// "Error" when asked, and ends the program when asked. Returns the message.
std::string ReportSystemError(const std::string& what, const std::string& detail,
                              std::vector<std::string>* list, bool endProgram, bool show,
                              std::error_code error = {});

/// True when the first 60 bytes of the file, upper-cased, contain "?XML", or its first byte is
/// '<'; false when the file cannot be opened.
[[nodiscard]] bool IsXmlFile(const std::string& path);

} // namespace pelmora
