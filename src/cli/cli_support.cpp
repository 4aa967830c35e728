/*
 * Shared helpers for the command-line subcommands: JSON output re-encoded to UTF-8, a
 * SIGINT/SIGTERM guard whose flag long loops can poll, a text progress bar and a prompter that
 * answer the engine's progress and message calls on the error stream, and loaders for ray settings
 * and solver options. A process-wide pointer holds the group given to SetCliProcessGroup;
 * CliIsRoot and CliRunThreads read it and treat no group as a single root process. The save-back
 * helpers check the target before writing, so an existing file beside a legacy one is kept unless
 * --force is given.
 */
#include "cli/cli_support.h"

#include "files/system_file.h"
#include "util/fileio.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/process_group.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

// Rebuilds the value recursively, passing every string and object key through TextAsUtf8 so dump
// receives UTF-8 text; numbers, booleans and null come back unchanged.
nlohmann::json AsUtf8(const nlohmann::json& j) {
  if (j.is_string()) return TextAsUtf8(j.get_ref<const std::string&>());
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : j)
      out.push_back(AsUtf8(item));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = j.begin(); it != j.end(); ++it)
      out[TextAsUtf8(it.key())] = AsUtf8(it.value());
    return out;
  }
  return j;
}

} // namespace

std::string DumpJson(const nlohmann::json& j, int indent) {
  return AsUtf8(j).dump(indent);
}

namespace {
// Written only by the handler and cleared by each guard's constructor, so Interrupted reports
// signals since the newest guard was made.
volatile std::sig_atomic_t gInterrupted = 0;
// Read by both the constructor and the destructor, so it must not change while a guard is alive or
// the SIGTERM handler would not be restored.
bool gAlsoOnTerminate = false;
extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
}
} // namespace

void InterruptGuard::AlsoOnTerminate(bool on) {
  gAlsoOnTerminate = on;
}

InterruptGuard::InterruptGuard() {
  gInterrupted = 0;
  // Zero-initialised so the flags are empty; the old dispositions are kept in previous_ and
  // previousTerm_ for the destructor.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_);
  if (gAlsoOnTerminate) sigaction(SIGTERM, &action, &previousTerm_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &previous_, nullptr);
  if (gAlsoOnTerminate) sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool InterruptGuard::Interrupted() {
  return gInterrupted != 0;
}

// The first argument is ignored; the lower bound is drawn forced so the bar appears at once.
void TerminalStop::SetProgressRange(int, int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  Draw(lower, true);
}

void TerminalStop::SetProgress(int position, int) {
  // Adds one so the count shows items finished: with a range of 0 to 10, SetProgress(9) draws
  // 10/10.
  Draw(position + 1, false);
}

bool TerminalStop::StopMonitor() {
  // A forced full bar at upper_, then the line is ended.
  Draw(upper_, true);
  Finish();
  return true;
}

void TerminalStop::Finish() {
  // A newline only follows a drawn bar, so runs without a bar print no blank line.
  if (bar_ && drawn_) err_ << "\n" << std::flush;
  drawn_ = false;
}

void TerminalStop::Draw(int position, bool force) {
  if (!bar_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced redraws are limited to one every 100 ms.
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  // At least 1, so an empty range does not divide by zero.
  const int span = std::max(1, upper_ - lower_);
  const int width = 40;
  // With lower 0, upper 200 and position 50, 50/200*40 gives 10 marks; the clamp keeps positions
  // outside the range within 0 to 40.
  const int filled = std::clamp(int(double(position - lower_) / span * width), 0, width);
  err_ << "\r[" << std::string(std::size_t(filled), '#')
       << std::string(std::size_t(width - filled), ' ') << "] " << position << "/" << upper_ << " "
       << unit_ << std::flush;
  drawn_ = true;
}

StreamPrompter::StreamPrompter(std::ostream& err, bool yes) : err_(err), yes_(yes) {
  // Registered for the object's lifetime; the destructor clears the prompter to null, not to any
  // earlier one.
  SetPrompter(this);
}

StreamPrompter::~StreamPrompter() {
  SetPrompter(nullptr);
}

MessageAnswer StreamPrompter::Ask(const Message& m) {
  // A question on a terminal gets its safe answer; say how to give the other one.
  // The desktop's "Done" box acknowledges the end of a run that the terminal has already reported.
  if (m.kind == MessageKind::Information && m.text.rfind("Done", 0) == 0) return MessageAnswer::Ok;
  std::string hint;
  if (m.buttons == MessageButtons::YesNo)
    hint = yes_ ? " (answered yes: --yes)" : " (answered no; --yes answers yes)";
  err_ << "pelmora: " << m.text << hint << "\n";
  // Errors are counted in both errors and warnings.
  if (m.kind == MessageKind::Error) errors++;
  if (m.kind == MessageKind::Error || m.kind == MessageKind::Warning) warnings++;
  if (yes_ && m.buttons == MessageButtons::YesNo) return MessageAnswer::Yes;
  // Without --yes, or for buttons other than YesNo, SafeAnswer chooses.
  return SafeAnswer(m.buttons);
}

std::string UserDataFolder() {
  std::vector<std::string> folders;
  (void)GetSystemFolders(folders, "Pelmora/", false);
  // The fourth system folder when at least four are returned, otherwise the program folder.
  return folders.size() >= 4 ? folders[3] : ProgramFolder();
}

namespace {
ProcessGroup* gGroup = nullptr;
} // namespace

ProcessGroup* CliProcessGroup() {
  return gGroup;
}
void SetCliProcessGroup(ProcessGroup* group) {
  gGroup = group;
}
bool CliIsRoot() {
  return !gGroup || gGroup->IsRoot();
}

int CliRunThreads(int requested) {
  // The group's local size, or 1 without a group, bounds the request.
  return RunThreads(requested, gGroup ? gGroup->LocalSize() : 1);
}

bool LoadCliRaySettings(const std::string& block, const std::string& userData, RaySettings& s,
                        std::string* error) {
  s = DefaultRaySettings();
  if (block.empty()) {
    (void)LoadRaySettings(userData + kRayBackupFile, s);
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(block, bytes, 1 << 16, &why)) {
    if (error) *error = block + ": " + why;
    return false;
  }
  // The file must be exactly kRaySettingsSize bytes before it is decoded.
  if (bytes.size() != kRaySettingsSize || !DecodeRaySettings(bytes.data(), bytes.size(), s)) {
    if (error)
      *error = block + ": not a ray settings block (" + std::to_string(bytes.size()) +
               " bytes, expected " + std::to_string(kRaySettingsSize) + ")";
    return false;
  }
  return true;
}

bool MakeOutputFolders(const std::string& path, bool isFolder, std::ostream& err) {
  if (path.empty()) return true;
  namespace fs = std::filesystem;
  // For a file path only its parent is made; a bare file name has an empty parent and needs
  // nothing.
  const fs::path folder = isFolder ? fs::path(path) : fs::path(path).parent_path();
  if (folder.empty()) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The is_directory check catches a path that exists without being a folder, which the message
  // reports as a file in the way.
  if (!ec && fs::is_directory(folder, ec)) return true;
  err << "pelmora: cannot create the folder " << folder.string() << ": "
      << (ec ? ec.message() : std::string("a file of that name is in the way")) << "\n";
  return false;
}

bool SaveBackAllowed(const std::string& readPath, bool force, std::ostream& err) {
  const std::string target = SaveBackPath(readPath);
  std::error_code ec;
  // Only when the target differs from the read path (a legacy file) and already exists is the save
  // refused without --force.
  if (target != readPath && std::filesystem::exists(target, ec) && !force) {
    err << "pelmora: " << readPath << " is a legacy binary system file, which is only read; "
        << target << " exists and is not overwritten (--force overwrites it)\n";
    return false;
  }
  return true;
}

bool SaveBack(TSystem& system, const std::string& readPath, bool force, std::ostream& out,
              std::ostream& err) {
  if (!SaveBackAllowed(readPath, force, err)) return false;
  const std::string target = SaveBackPath(readPath);
  std::string why;
  if (!SaveSystem(system, target, &why, WriteFailure::Report)) {
    err << "pelmora: " << why << "\n";
    return false;
  }
  if (target != readPath)
    out << "Saved to " << target << " (the legacy file " << readPath << " is left as it was)\n";
  return true;
}

void AddSolverOptions(CLI::App* app, SolverOptions& o) {
  app->add_option("--settings", o.settings,
                  "ray settings block (default: RayBackupFile.pmr in the user data folder)");
  app->add_option("--abs-acc", o.absAcc, "absolute accuracy");
  app->add_option("--rel-acc", o.relAcc, "relative accuracy");
  auto* maxStep = app->add_option("--max-step", o.maxStep, "maximum step, m");
  // --auto-step and --max-step cannot be given together.
  app->add_flag("--auto-step", o.autoStep, "half the shortest multipole")->excludes(maxStep);
  app->add_option("--max-calls", o.maxCalls, "field calls per segment");
  AddIntegratorOption(app, o.integrator);
}

void AddIntegratorOption(CLI::App* app, std::optional<int>& integrator) {
  const std::map<std::string, int> names{{"abm", kIntegratorAdams},
                                         {"gbs", kIntegratorExtrapolation}};
  // Names match case-insensitively and become their integer constant; other values are rejected by
  // the parser.
  app->add_option("--integrator", integrator,
                  "abm: Adams-Bashforth-Moulton (the default); gbs: Gragg-Bulirsch-Stoer "
                  "extrapolation of order 4 to 16, "
                  "stepping between the fringe tables' nodes (far fewer field evaluations for the "
                  "same accuracy)")
      ->transform(CLI::CheckedTransformer(names, CLI::ignore_case));
}

const char* IntegratorName(int integrator) {
  // Any value other than the extrapolation constant is named "abm".
  return integrator == kIntegratorExtrapolation ? "gbs" : "abm";
}

bool LoadSolverSettings(const SolverOptions& o, RaySettings& s, std::string* error) {
  // The settings block or backup is loaded first and the command-line request applied over it, so
  // options take precedence.
  if (!LoadCliRaySettings(o.settings, UserDataFolder(), s, error)) return false;
  ApplySolverRequest(o, s);
  return true;
}

} // namespace pelmora
