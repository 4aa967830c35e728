#pragma once
// What the command line's long runs share: Ctrl-C as the stop request, a progress bar on a
// terminal, messages on the error stream, and the ray settings of the desktop program.

#include "app/run_requests.h"
#include "base/report.h"
#include "tracing/run.h"

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace pelmora {

class ProcessGroup;

class TSystem;

/// While alive, Ctrl-C asks the run to stop (after the ray in progress) instead of ending the
/// program.
class InterruptGuard {
public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  /// Whether Ctrl-C was pressed since the guard was made.
  [[nodiscard]] static bool Interrupted();
  /// Whether SIGTERM counts as Ctrl-C too: for the ranks of an MPI job, to which mpirun turns the
  /// user's Ctrl-C into SIGTERM (and SIGKILL a moment later). Set once, before any guard is made.
  static void AlsoOnTerminate(bool on);

private:
  struct sigaction previous_ {};
  struct sigaction previousTerm_ {};
};

/// The command line's stop control: Ctrl-C, and a progress bar on a terminal ("12/100 rays").
class TerminalStop : public StopControl {
public:
  TerminalStop(std::ostream& err, bool bar, std::string unit = "rays")
      : err_(err), bar_(bar), unit_(std::move(unit)) {}
  bool StartMonitor() override { return true; }
  void SetProgressRange(int kind, int lower, int upper) override;
  void SetProgress(int position, int kind) override;
  bool MonitorRunning() override { return !InterruptGuard::Interrupted(); }
  bool StopMonitor() override;
  /// Ends the bar's line.
  void Finish();

private:
  void Draw(int position, bool force);
  std::ostream& err_;
  bool bar_;
  std::string unit_;
  bool drawn_ = false;
  int lower_ = 0, upper_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

/// Messages on the error stream as "pelmora: text"; questions get the safe answer (or yes when
/// asked to). Installed as the prompter while alive.
class StreamPrompter : public Prompter {
public:
  StreamPrompter(std::ostream& err, bool yes);
  ~StreamPrompter() override;
  StreamPrompter(const StreamPrompter&) = delete;
  StreamPrompter& operator=(const StreamPrompter&) = delete;
  MessageAnswer Ask(const Message& m) override;
  int errors = 0;
  /// Warnings and errors shown (a refused run).
  int warnings = 0;

private:
  std::ostream& err_;
  bool yes_;
};

/// The processes that share a trace or aberration-fit run (an MPI job), or null: set by the
/// program's start before the command line is run.
[[nodiscard]] ProcessGroup* CliProcessGroup();
void SetCliProcessGroup(ProcessGroup* group);
/// Whether this process writes outputs and answers questions: the only one, or the group's root.
[[nodiscard]] bool CliIsRoot();
/// The threads of a run: `requested` when positive (at most MaxRunThreads), else every core of the
/// machine shared among the group's processes on it.
[[nodiscard]] int CliRunThreads(int requested);

/// The user data folder of the desktop program (the program folder when there is none).
[[nodiscard]] std::string UserDataFolder();

/// The ray settings: a given 424-byte block, or the desktop program's backup in the user data
/// folder (the defaults when it is missing). False with a message for a block that cannot be
/// read or has the wrong size.
bool LoadCliRaySettings(const std::string& block, const std::string& userData, RaySettings& s,
                        std::string* error);

/// Makes the folders an output needs: the folder itself (isFolder) or the folder a file goes
/// into. False with "pelmora: cannot create the folder F: why" on the error stream.
bool MakeOutputFolders(const std::string& path, bool isFolder, std::ostream& err);

/// JSON text that is always valid UTF-8: every string (and key) that is not UTF-8 already is read
/// as Latin-1, as the texts of legacy files are. indent as nlohmann::json::dump.
[[nodiscard]] std::string DumpJson(const nlohmann::json& j, int indent = -1);

/// Saves a system back to the file it was read from. A legacy binary file is never written: the
/// system goes beside it under the same name with ".pvsx", which is not overwritten without
/// `force`, and the program says where it saved. False with a message on the error stream.
bool SaveBack(TSystem& system, const std::string& readPath, bool force, std::ostream& out,
              std::ostream& err);
/// Whether SaveBack may write (checked before a long run): false with the message when the
/// ".pvsx" beside a legacy file exists and `force` is not given.
bool SaveBackAllowed(const std::string& readPath, bool force, std::ostream& err);

/// The solver's settings on the command line: a settings block (or the desktop program's) and
/// overrides of its accuracies, maximum step and call budget.
using SolverOptions = SolverRequest;

/// Adds --integrator abm|gbs (an Integrator).
void AddIntegratorOption(CLI::App* app, std::optional<int>& integrator);
/// The integrator's name on the command line and in JSON: "abm" or "gbs".
[[nodiscard]] const char* IntegratorName(int integrator);

/// Adds --settings, --abs-acc, --rel-acc, --max-step / --auto-step, --max-calls and --integrator.
void AddSolverOptions(CLI::App* app, SolverOptions& o);
/// The block (LoadCliRaySettings) with the overrides applied; false with a message when the block
/// cannot be read. The caller checks the whole block (CheckRaySettings) once it is complete.
bool LoadSolverSettings(const SolverOptions& o, RaySettings& s, std::string* error);

} // namespace pelmora
