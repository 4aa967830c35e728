/*
 * Works out the program's folders from the executable's location, HOME, the XDG variables and
 * user-dirs.dirs, and checks that they can be created and written. GetSystemFolders builds its
 * list from HomeFolder, DataHome and DocumentsHome. When asked, it passes each folder to
 * CheckFolder, which creates it and then writes and removes a probe file through WriteTest and
 * RemoveWithRetries. ForceFolder and ReportSystemError are the path for a folder that must exist:
 * any failure becomes one composed message and ends the program. IsXmlFile sniffs a file's first
 * bytes through ReadFileHead, one of the reads an InputLog records or replays.
 */
#include "util/folders.h"

#include "base/report.h"
#include "util/fileio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

// Empty input yields "/", the root, which is why HomeFolder tests for empty before calling it.
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// An unset variable and one set to "" both give "", and every caller here treats the two alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// HOME wins; the password database is asked only when HOME is unset or empty. The result is ""
// when neither gives a folder, which DataHome and DocumentsHome take as no home at all.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home.empty() ? home : WithSlash(home);
}

std::string DataHome(const std::string& home) {
  std::string data = Env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored like an unset one; home already ends in '/', so the
  // fallback needs no extra slash.
  if (!data.empty() && data.front() == '/') return WithSlash(data);
  return home.empty() ? std::string() : home + ".local/share/";
}

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::string DocumentsHome(const std::string& home) {
  // Without a home there is no documents role, even if user-dirs.dirs would name an absolute
  // folder.
  if (home.empty()) return {};
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = home + ".config";
  // A missing file leaves the stream failed, so the loop never runs and the default below is used.
  std::ifstream dirs(WithSlash(config) + "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(dirs, line)) {
    // Only lines that begin with the key count; indented or commented-out lines are skipped.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The 6 skips "$HOME/": "$HOME/Docs" with home "/home/u/" becomes "/home/u/Docs". A bare
    // "$HOME" (5 characters) is cut at 5, giving the home folder itself.
    if (value.rfind("$HOME", 0) == 0)
      value = home + value.substr(std::min<std::size_t>(6, value.size()));
    // A value still relative after expansion is passed over, and the search goes on through later
    // lines.
    if (!value.empty() && value.front() == '/') return WithSlash(value);
  }
  return home + "Documents/";
}

// Up to ten attempts 100 ms apart, about a second at most. True as soon as the file is gone,
// including when it never existed. An error from exists makes it return false, so that case also
// counts as gone.
bool RemoveWithRetries(const fs::path& file) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return true;
    fs::remove(file, ec);
    if (!fs::exists(file, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::error_code ec;
  return !fs::exists(file, ec);
}

bool WriteTest(const std::string& folder) {
  const fs::path file = WithSlash(folder) + "TestWriteAccess_DeleteThis.Foo";
  // A probe left by an earlier run is cleared first, so fopen starts from no file.
  if (!RemoveWithRetries(file)) return false;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  static const char kText[] = "Test string\r\n";
  // 13 is the length of kText without its terminating NUL.
  const bool written = std::fwrite(kText, 1, 13, f) == 13;
  const bool closed = std::fclose(f) == 0;
  const bool removed = RemoveWithRetries(file);
  // All three steps must succeed: a folder that can be written but not cleaned up still fails.
  return written && closed && removed;
}

} // namespace

std::string ExecutableFolder() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; if it cannot be read, the current folder is used
  // instead.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return WithSlash(fs::current_path(ec).string());
  return WithSlash(exe.parent_path().string());
}

std::string ProgramFolder() {
  std::string exeFolder = ExecutableFolder();
  std::error_code ec;
  // The installed layout puts data in <bin>/../share/pelmora/; a build tree lacks that folder and
  // keeps the executable's own folder. weakly_canonical removes the "..".
  const fs::path installed = fs::path(exeFolder) / ".." / "share" / "pelmora";
  if (fs::is_directory(installed, ec))
    return WithSlash(fs::weakly_canonical(installed, ec).string());
  return exeFolder;
}

bool GetSystemFolders(std::vector<std::string>& list, const std::string& productSubfolder,
                      bool check) {
  list.clear();
  list.push_back(ProgramFolder());

  struct Entry {
    std::string folder; // what goes into the list
    std::string system; // the system folder it lies in, for the message
  };
  // The five roles after the program folder, always in this order: a role without a folder, or
  // whose folder cannot be made, stays empty rather than letting the next role move up.
  std::vector<Entry> entries;
  // PELMORA_HOME replaces all five roles at once, not just the home folder; the program folder
  // still comes from the executable.
  const std::string forced = Env("PELMORA_HOME");
  if (!forced.empty()) {
    const std::string h = WithSlash(forced);
    for (const char* sub : {"profile/", "shared-data/", "data/", "shared-docs/", "docs/"})
      entries.push_back({h + sub, h + sub});
  } else {
    const std::string product =
        productSubfolder.empty() ? std::string() : WithSlash(productSubfolder);
    const std::string home = HomeFolder();
    const std::string data = DataHome(home);
    const std::string docs = DocumentsHome(home);
    // below keeps an empty base empty, so a missing data or documents folder stays an empty role
    // instead of turning into a relative path such as "Pelmora/shared/".
    auto below = [](const std::string& base, const std::string& sub) {
      return base.empty() ? base : base + sub;
    };
    entries.push_back({home, home});
    // With productSubfolder "Pelmora" and data "/home/u/.local/share/", this is
    // "/home/u/.local/share/Pelmora/shared/".
    entries.push_back({below(data, product + "shared/"), data});
    entries.push_back({below(data, product), data});
    entries.push_back({below(docs, product + "shared/"), docs});
    entries.push_back({below(docs, product), docs});
  }
  bool ok = true;
  for (const Entry& e : entries) {
    if (e.folder.empty()) {
      list.emplace_back();
      ok = false;
      continue;
    }
    // Without check, folders are listed whether or not they exist. A failing CheckFolder has
    // already shown its own message, so the user sees that and this one.
    if (check && !CheckFolder(e.folder)) {
      ShowMessage(MessageKind::Error, "Error",
                  "Problem creating system folder: " + e.system + ".  Check privileges.");
      list.emplace_back();
      ok = false;
      continue;
    }
    list.push_back(e.folder);
  }
  return ok;
}

bool CheckFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // Created here rather than through ForceFolder, so that a folder that cannot be made is a
    // failure the caller decides about, not the end of the program.
    fs::create_directories(folder, ec);
    // is_directory is asked again rather than trusting ec, so a folder that another process made
    // meanwhile still counts.
    if (!fs::is_directory(folder, ec)) {
      ShowMessage(MessageKind::Error, "Error",
                  "Problem creating folder: " + folder + "  Check privileges.");
      return false;
    }
  }
  // An existing folder is probed too, not only a newly made one.
  if (!WriteTest(folder)) {
    ShowMessage(MessageKind::Error, "Error",
                "File write access problem for folder: " + folder + "  Check privileges.");
    return false;
  }
  return true;
}

void ForceFolder(const std::string& folder) {
  std::string path = folder;
  // Trailing slashes are dropped, but a lone "/" is kept.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec && fs::is_directory(path, ec)) return;
  // When the folder is missing without any error code, not_a_directory is reported, so the message
  // never says error 0.
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  // Both trailing true arguments apply: the message is shown and the program ends.
  ReportSystemError("ForceDirectories", "(" + path + ")", nullptr, true, true, ec);
}

std::string ReportSystemError(const std::string& what, const std::string& detail,
                              std::vector<std::string>* list, bool endProgram, bool show,
                              std::error_code error) {
  // errno is read only when no error code is given, so a caller reporting from errno must call
  // this before anything else can change it.
  const int code = error ? error.value() : errno;
  const std::string text = error ? error.message() : std::string(std::strerror(code));
  // unsigned(code) prints a negative code as a large unsigned number.
  std::string message =
      what + " " + detail + " failed with error " + std::to_string(unsigned(code)) + ": " + text;
  if (list) list->push_back(message);
  if (show) ShowMessage(MessageKind::Error, "Error", message);
  // The program ends last, after the list and the message box already have the message.
  if (endProgram) Fatal(message);
  return message;
}

bool IsXmlFile(const std::string& path) {
  const std::vector<std::uint8_t> head = ReadFileHead(path, 60);
  // An empty file and an unreadable one both give no bytes, and so false.
  if (head.empty()) return false;
  // A leading '<' accepts any markup. Otherwise "?XML" anywhere in the head, in any case, is
  // accepted, for example after a byte-order mark or leading whitespace.
  if (head[0] == '<') return true;
  std::string upper(head.begin(), head.end());
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return upper.find("?XML") != std::string::npos;
}

} // namespace pelmora
