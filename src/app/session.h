#pragma once
// The program-wide objects and what the front ends share: folders, the nuclide table, the one
// system, the parameter dictionary, the console and the command dispatch with its actions by
// tag, the system backup.

#include "commands/params.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class ConsoleSink;
class RayPlotSink;
class RunScreens;
class TNucMass;
class TSystem;
class TpmOptics;
class TRaySet;
class ScreenCollector;
class StopControl;
struct RayRecord;
struct RaySettings;

/// The six folders, each ending in '/', empty when they could not be prepared.
struct Folders {
  std::string program;
  std::string profile;
  std::string sharedData;
  std::string userData;
  std::string sharedDocuments;
  std::string documents;
};

class Session {
public:
  /// Console lines go to the sink. The session is empty until Start().
  explicit Session(ConsoleSink& console);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// The start of the program, without windows: folders, examples, the nuclide table and the
  /// system, the system restored from its backup (unless a system file is given, which is loaded
  /// instead), the dictionary, and the banner ">>> Pelmora <<<". Returns false with a message when
  /// the given system file could not be loaded (the session still runs).
  bool Start(const std::string& systemFile = {}, std::string* error = nullptr);

  /// Why the system backup could not be restored at the start (it was kept aside as
  /// "<name>.unreadable" and the user told), or an empty text.
  [[nodiscard]] const std::string& backupProblem() const { return backupProblem_; }

  /// Finds and prepares the folders (once); false, with the message "Problem creating system
  /// folders. Check privileges?", when they could not all be made.
  bool PrepareFolders();
  /// Copies the program's example files into the documents folder, never over a file there.
  void CopyExamples();

  [[nodiscard]] TSystem& system() { return *system_; }
  [[nodiscard]] TNucMass& nuclides() { return *nuclides_; }
  [[nodiscard]] const TpmParam& dictionary() const { return *dictionary_; }
  [[nodiscard]] TpmOptics& tracer() { return *tracer_; }
  [[nodiscard]] ScreenCollector& screens() { return *screens_; }
  [[nodiscard]] TRaySet& raySet() { return *rays_; }
  /// The ray-set window's settings (restored from "RayBackupFile.pmr" at the start).
  [[nodiscard]] RaySettings& raySettings() { return *raySettings_; }
  /// Stores the ray settings into their backup file and sets the ripple switch from them.
  bool SaveRaySettings();
  /// The stop control of long runs (none: runs cannot be stopped).
  void SetStopControl(StopControl* stop) { stop_ = stop; }
  /// The trace command: saves the system backup and runs a trace with the ray settings.
  /// Returns the run's outcome (-1 refused, 0 done, 1 stopped).
  int Trace();
  /// Whether a trace ends with every screen's caption and statistics table on the console (a
  /// terminal has no screens window).
  void SetTraceSummaries(bool on) { traceSummaries_ = on; }
  /// The ray plot of the front end (none: rays are not drawn).
  void SetRayPlot(RayPlotSink* plot);
  /// Where a trace's screens calls go (none: the collector itself). A front end that traces on
  /// another thread hands in a queue that it replays into the collector on its own thread.
  void SetRunScreens(RunScreens* screens) { runScreens_ = screens; }
  /// The text last entered for the single-ray command.
  [[nodiscard]] const std::string& lastSingleRay() const { return lastSingleRay_; }
  /// The single-ray command: asks for "x,y,th,ph,de:", traces the ray through every stop and
  /// prints its final record. Returns the trace result, or -1 when no line was given.
  int SingleRay();
  [[nodiscard]] ConsoleSink& console() { return console_; }
  [[nodiscard]] const Folders& folders() const { return folders_; }
  [[nodiscard]] std::string BackupPath() const;

  /// Trims, upper-cases, parses and carries out one console line; prints and returns the message
  /// ("? Unrecognised command" and the like), empty when there is none.
  std::string ExecuteCommand(const std::string& text);
  /// Carries out a parsed command: a global one runs every action of its tag; an element one
  /// applies the operation to every element of the range, reports "? Undefined element" once
  /// for numbers without an element, and then calls SystemChanged.
  std::string ApplyCommand(const ParsedCommand& cmd, const DictionaryEntry* entry);

  /// Opens a system file in place of the current system (which stays as it was when the file
  /// cannot be read); the backup follows. False with the reason.
  bool OpenSystem(const std::string& path, std::string* why);
  /// Saves the system into a new file, which becomes its file. False with the reason.
  bool SaveSystemAs(const std::string& path, std::string* why);

  /// Registers an action reached by a global command of this tag (tag 0 is never run).
  void RegisterAction(int tag, std::string caption, std::function<void()> run);
  /// Registers the action of a tag in place of those registered before (a front end's own).
  void SetAction(int tag, std::string caption, std::function<void()> run);
  /// Runs every action of the tag, in order; false when there is none.
  bool RunActions(int tag);
  [[nodiscard]] bool HasAction(int tag) const;

  /// After parameters changed: the front end's refresh, then the backup is saved.
  void SystemChanged();
  void SetChangedHook(std::function<void()> hook) { changedHook_ = std::move(hook); }
  /// Saves the system to its backup file in the user data folder.
  bool SaveBackup();
  /// Whether changes are saved to the backup (on by default).
  void SetBackupsEnabled(bool on) { backups_ = on; }

  /// The next line of input for a command that asks for one (the single ray); false when there
  /// is none. The front end supplies it.
  using LineInput = std::function<bool(const std::string& prompt, std::string& line)>;
  void SetLineInput(LineInput input) { lineInput_ = std::move(input); }
  bool ReadLine(const std::string& prompt, std::string& line);

  /// The command listing: the heading, every dictionary name in alphabetical order, the front
  /// end's own commands (AddHelpLine), an empty line.
  void ShowHelp();
  void AddHelpLine(std::string line) { helpLines_.push_back(std::move(line)); }
  /// Whether the system changed since it was loaded or last saved by SAVE.
  [[nodiscard]] bool Modified() const { return modified_; }
  void SetModified(bool on) { modified_ = on; }
  /// The end of the session: the backup is saved.
  void Finish();

private:
  void RestoreBackup();
  struct Action {
    int tag;
    std::string caption;
    std::function<void()> run;
  };

  ConsoleSink& console_;
  Folders folders_;
  bool foldersReady_ = false;
  bool backups_ = true;
  std::unique_ptr<TNucMass> nuclides_;
  std::unique_ptr<TSystem> system_;
  std::unique_ptr<TpmParam> dictionary_;
  std::unique_ptr<TpmOptics> tracer_;
  std::unique_ptr<ScreenCollector> screens_;
  std::unique_ptr<TRaySet> rays_;
  std::unique_ptr<RaySettings> raySettings_;
  StopControl* stop_ = nullptr;
  RayPlotSink* plot_ = nullptr;
  RunScreens* runScreens_ = nullptr;
  std::string lastSingleRay_;
  std::vector<Action> actions_;
  std::function<void()> changedHook_;
  LineInput lineInput_;
  bool traceSummaries_ = false;
  bool modified_ = false;
  std::string backupProblem_;
  std::vector<std::string> helpLines_;
};

/// A console line as the dictionary reads it: without surrounding blanks, upper-cased.
[[nodiscard]] std::string CommandText(const std::string& raw);

/// The "? " line of a command that cannot be carried out: unrecognised, ambiguous, incomplete, a
/// global command with arguments, a name that must be typed in full, a refused range
/// (RangeRefusal). Empty for an element or a global command, which are carried out.
[[nodiscard]] std::string ParseRefusal(int parseResult, const TSystem& system,
                                       const ParsedCommand& cmd, const DictionaryEntry* entry);

/// The "? " line for a command whose range was refused: the first element of the range that
/// does not take the parameter ("? K not defined for TUBE7"), or the range outside the system.
[[nodiscard]] std::string RangeRefusal(const TSystem& system, const ParsedCommand& cmd,
                                       const DictionaryEntry* entry, int parseResult);

/// The command line's ray: one to five comma-separated numbers x, y, th, ph, de read in full (the
/// rest 0); false for anything else ("1,2x", six numbers, an empty text).
bool ParseRayText(const std::string& text, double values[5]);

/// The single-ray result line: z, then ": ", then x, y, th, ph and dpp separated by ", " (4
/// decimals, dpp 3, untrimmed).
[[nodiscard]] std::string SingleRayLine(const RayRecord& record);
/// The same values named with their units: "z 6.9500 m: x 1.2345 um, y ... um, th ... mr, ph ...
/// mr, dp/p 0.000 %".
[[nodiscard]] std::string LabelledRayLine(const RayRecord& record);

/// QUIT or EXIT (any case, blanks ignored): the end of a console session or script.
[[nodiscard]] bool IsQuitCommand(const std::string& line);

/// Runs console lines from a stream, one command each (a script or a pipe), up to its end or a
/// QUIT; lines whose first character other than a blank is '#' are comments. `atLine`, when
/// given, hears the number (from 1) of each line before it runs; `keepGoing`, when given, ends the
/// run before a line when it says false (Ctrl-C). Returns the number of lines read.
int RunCommands(Session& session, std::istream& in, const std::function<void(int)>& atLine = {},
                const std::function<bool()>& keepGoing = {});

} // namespace pelmora
