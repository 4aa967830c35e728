/*
 * Runs one interactive session over a system: folders, backups, the parameter dictionary, the
 * tracer, the ray settings and the screens. Start must run before any command, because it builds
 * the system, screens, ray set, dictionary and tracer in dependency order. Typed lines pass
 * through ExecuteCommand: the dictionary parses them, then they either run tagged actions or
 * change element parameters, and each change goes through SystemChanged (hook, dirty flag,
 * optional backup). Messages go to the console sink. Single rays and help read their input through
 * the line-input callback that RunCommands wires to its stream.
 */
#include "app/session.h"

#include "analysis/matrix.h"
#include "app/system_grid.h"
#include "base/console.h"
#include "base/report.h"
#include "commands/apply.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "screens/table.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <istream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

// Counts the stops a single ray reaches and hands every hit on to the screens.
struct RecordingHits : HitRegistry {
  explicit RecordingHits(HitRegistry* to) : next(to) {}
  void Prepare() override {
    // The wrapped registry may be null; the count is kept either way.
    if (next) next->Prepare();
  }
  void RegisterHit(const RayRecord& r) override {
    ++count;
    if (next) next->RegisterHit(r);
  }
  HitRegistry* next;
  int count = 0;
};

} // namespace

Session::Session(ConsoleSink& console) : console_(console) {
  // A parsed global command runs every action registered under its code (see ApplyCommand and
  // RunActions).
  RegisterAction(59, "Single ray", [this] { (void)SingleRay(); });
  RegisterAction(60, "Help", [this] { ShowHelp(); });
  RegisterAction(61, "Trace", [this] { (void)Trace(); });
  RegisterAction(69, "Principal planes", [this] {
    (void)ComputePrincipalPlanes(*system_, *tracer_);
    for (const std::string& line : PrincipalPlaneLines(*system_))
      console_.AddLine(line);
  });
  RegisterAction(66, "Save", [this] {
    const std::string file = system_->Filename();
    if (file.empty()) {
      console_.AddLine("? The system has no file yet");
      return;
    }
    // A legacy binary file is only read: the system goes beside it as ".pvsx", never over
    // another file of that name, and later saves go there.
    const std::string target = SaveBackPath(file);
    std::error_code ec;
    // The existence check applies only when the target differs from the loaded file, so saving
    // over a .pvsx file of its own is allowed.
    if (target != file && std::filesystem::exists(target, ec)) {
      console_.AddLine("? " + file + " is a legacy binary file, which is only read; " + target +
                       " exists and is not overwritten");
      return;
    }
    std::string error;
    if (!SaveSystem(*system_, target, &error)) {
      console_.AddLine("? " + error);
      return;
    }
    modified_ = false;
    if (target == file) {
      console_.AddLine("System saved to " + file);
      return;
    }
    // The system's file name moves to the new file, so the next Save writes there and takes the
    // target == file path.
    system_->SetFilename(target);
    console_.AddLine("System saved to " + target + " (the legacy file " + file +
                     " is left as it was)");
  });
}

Session::~Session() = default;

bool Session::PrepareFolders() {
  // Only the first call does the work. Later calls report whether a user-data folder was found.
  if (foldersReady_) return !folders_.userData.empty();
  foldersReady_ = true;
  std::vector<std::string> list;
  const bool ok = GetSystemFolders(list, "Pelmora/", true);
  // Padding to six entries lets a shorter list leave the remaining roles empty instead of reading
  // past its end.
  list.resize(6);
  // Each role keeps its own folder; one that could not be made stays empty.
  folders_ = {list[0], list[1], list[2], list[3], list[4], list[5]};
  if (folders_.program.empty()) folders_.program = ProgramFolder();
  if (!ok)
    ShowMessage(MessageKind::Error, "Error", "Problem creating system folders. Check privileges?");
  return ok;
}

void Session::CopyExamples() {
  if (folders_.documents.empty()) return;
  const std::string target = folders_.documents + "Examples/";
  ForceFolder(target);
  std::error_code ec;
  const fs::path source = folders_.program + "Examples/";
  if (!fs::is_directory(source, ec)) return;
  for (const auto& entry : fs::directory_iterator(source, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const fs::path to = fs::path(target) / entry.path().filename();
    if (fs::exists(to, ec)) continue; // what the user has changed survives
    // Together with the exists check above, files already in the user's Examples folder are never
    // replaced.
    fs::copy_file(entry.path(), to, fs::copy_options::skip_existing, ec);
  }
}

std::string Session::BackupPath() const {
  return folders_.userData.empty() ? std::string() : folders_.userData + kBackupFile;
}

bool Session::Start(const std::string& systemFile, std::string* error) {
  PrepareFolders();
  CopyExamples();
  // The order matters: the system needs the nuclide table, the screens observe the system, and the
  // ray set is built over the system.
  nuclides_ = std::make_unique<TNucMass>();
  system_ = std::make_unique<TSystem>(nuclides_.get());
  screens_ = std::make_unique<ScreenCollector>(*system_);
  system_->SetObserver(screens_.get());
  rays_ = std::make_unique<TRaySet>(*system_);
  raySettings_ = std::make_unique<RaySettings>(DefaultRaySettings());
  // A missing or unreadable settings backup is ignored, and the defaults stay.
  if (!folders_.userData.empty())
    (void)LoadRaySettings(folders_.userData + kRayBackupFile, *raySettings_);
  ApplyRippleSwitch(*raySettings_, *system_);
  bool ok = true;
  if (!systemFile.empty()) {
    ok = LoadSystem(*system_, systemFile, error);
    std::error_code ec;
    // The path is made absolute so later saves do not depend on the working folder. An error
    // leaves an empty name.
    if (ok) system_->SetFilename(fs::absolute(systemFile, ec).string());
  } else if (!folders_.userData.empty()) {
    RestoreBackup();
  }
  const std::string cacheFolder = folders_.userData.empty() ? folders_.program : folders_.userData;
  // The dictionary and the tracer are made after the system is loaded. The cache goes to the
  // user-data folder, or to the program folder without one.
  dictionary_ = std::make_unique<TpmParam>(folders_.program + "Parameters.CSV", cacheFolder);
  tracer_ = std::make_unique<TpmOptics>(*system_, dictionary_.get());
  tracer_->SetPlot(plot_);
  console_.AddLine(">>> Pelmora <<<");
  return ok;
}

void Session::RestoreBackup() {
  const std::string file = BackupFileIn(folders_.userData);
  if (file.empty()) return; // a first start: an empty system
  std::string why;
  if (LoadSystem(*system_, file, &why)) return;
  // A backup that cannot be read is the user's last work: it is kept under another name, never
  // overwritten by the empty system that the program starts with.
  system_->Clear();
  std::error_code ec;
  // Names are tried in turn (".unreadable", then ".unreadable2", up to 999), so an earlier kept
  // copy is not overwritten.
  std::string aside = file + ".unreadable";
  for (int k = 2; fs::exists(aside, ec) && k < 1000; ++k)
    aside = file + ".unreadable" + std::to_string(k);
  fs::rename(file, aside, ec);
  backupProblem_ = "The system backup " + file + " could not be read (" + why + "). " +
                   (ec ? "It could not be moved aside either (" + ec.message() + ")"
                       : "It was kept as " + aside) +
                   "; the program starts with an empty system.";
  (void)ShowMessage(MessageKind::Warning, "Warning", backupProblem_);
}

std::string CommandText(const std::string& raw) {
  // Surrounding blanks are trimmed and the rest upper-cased: "  set 3 \n" becomes "SET 3".
  const std::size_t first = raw.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return UpperText(raw.substr(first, raw.find_last_not_of(" \t\r\n") - first + 1));
}

std::string ParseRefusal(int parseResult, const TSystem& system, const ParsedCommand& cmd,
                         const DictionaryEntry* entry) {
  // Successful parse results give an empty refusal. The two results that print entry->name expect
  // Parse to have set the entry.
  switch (parseResult) {
  case kParseUnknown:
    return "? Unrecognised command";
  case kParseAmbiguous:
    return "? Ambiguous command";
  case kParseIncomplete:
    return "? Command incomplete";
  case kParseGlobalArguments:
    return std::string("? ") + entry->name + " takes no element number, operator or value";
  case kParseAbbreviated:
    return std::string("? ") + entry->name + " must be typed in full";
  case kParseOutOfRange:
  case kParseWrongKind:
    return RangeRefusal(system, cmd, entry, parseResult);
  default:
    return {};
  }
}

std::string Session::ExecuteCommand(const std::string& raw) {
  // The returned message is also shown on the console. It is empty when the command succeeded.
  if (raw.empty()) return {};
  const std::string text = CommandText(raw);
  ParsedCommand cmd;
  const DictionaryEntry* entry = nullptr;
  const int result = dictionary_->Parse(text, *system_, &cmd, &entry);
  std::string message = result == kParseElement || result == kParseGlobal
                            ? ApplyCommand(cmd, entry)
                            : ParseRefusal(result, *system_, cmd, entry);
  if (!message.empty()) console_.AddLine(message);
  return message;
}

std::string Session::ApplyCommand(const ParsedCommand& cmd, const DictionaryEntry* entry) {
  // A global command runs the actions tagged with its code. Tag 0 and codes with no actions give
  // "Unrecognised command".
  if (cmd.op == kOpGlobal) return RunActions(cmd.code) ? std::string() : "? Unrecognised command";
  if (!entry) entry = dictionary_->EntryByCode(cmd.code);
  // ApplyToRange returns how many numbered elements were missing. The existing ones are changed,
  // and SystemChanged runs either way.
  const int missing = ApplyToRange(*system_, *dictionary_, entry, cmd, nullptr, false, &console_);
  SystemChanged();
  return missing > 0 ? "? Undefined element" : std::string();
}

bool Session::OpenSystem(const std::string& path, std::string* why) {
  if (!LoadSystem(*system_, path, why)) return false;
  std::error_code ec;
  system_->SetFilename(fs::absolute(path, ec).string());
  // SystemChanged runs the hook and the backup for the new system. modified_ is cleared
  // afterwards, because a freshly loaded system is not dirty.
  SystemChanged();
  modified_ = false;
  console_.AddLine("System loaded from " + system_->Filename());
  return true;
}

bool Session::SaveSystemAs(const std::string& path, std::string* why) {
  std::error_code ec;
  const std::string previous = system_->Filename();
  // The new name is set before saving and put back if the save fails, so the system keeps naming
  // the file it last came from.
  system_->SetFilename(fs::absolute(path, ec).string());
  if (!SaveSystem(*system_, path, why)) {
    system_->SetFilename(previous);
    return false;
  }
  modified_ = false;
  (void)SaveBackup();
  console_.AddLine("System saved to " + system_->Filename());
  return true;
}

void Session::RegisterAction(int tag, std::string caption, std::function<void()> run) {
  // Duplicate tags are allowed. All of them run together under RunActions.
  actions_.push_back({tag, std::move(caption), std::move(run)});
}

void Session::SetAction(int tag, std::string caption, std::function<void()> run) {
  // Every action under the tag is removed before the new one is added, so exactly one action
  // answers it.
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [tag](const Action& a) { return a.tag == tag; }),
                 actions_.end());
  RegisterAction(tag, std::move(caption), std::move(run));
}

bool Session::RunActions(int tag) {
  bool ran = false;
  // Tag 0 belongs to every untagged action (Exit among them): a command never runs it. The list
  // is copied: an action may register others.
  const std::vector<Action> actions = actions_;
  for (const Action& a : actions) {
    if (tag == 0 || a.tag != tag) continue;
    a.run();
    ran = true;
  }
  return ran;
}

bool Session::HasAction(int tag) const {
  return tag != 0 && std::any_of(actions_.begin(), actions_.end(),
                                 [tag](const Action& a) { return a.tag == tag; });
}

void Session::SystemChanged() {
  modified_ = true;
  // The hook runs first, then a backup only when backups are switched on.
  if (changedHook_) changedHook_();
  if (backups_) (void)SaveBackup();
}

bool Session::SaveBackup() {
  // Without a system or a user-data folder, no backup is written.
  if (!system_ || folders_.userData.empty()) return false;
  return SaveSystemBackup(*system_, folders_.userData, nullptr);
}

bool Session::SaveRaySettings() {
  ApplyRippleSwitch(*raySettings_, *system_);
  if (folders_.userData.empty()) return false;
  return pelmora::SaveRaySettings(folders_.userData + kRayBackupFile, *raySettings_);
}

int Session::Trace() {
  (void)SaveBackup();
  RaySettings& s = *raySettings_;
  if (s.mode == kModeExternal) {
    RaySetStats stats;
    int format = 0;
    RefusedRayLines refused;
    // Refused lines are reported, but the run goes on whenever the file still yields at least one
    // ray.
    const int n = ReadRaySet(s.rayFile, rays_->external, stats, &format, &refused);
    if (!refused.empty()) console_.AddLine("? " + RefusedLines(refused));
    if (n <= 0) {
      console_.AddLine(std::string("? ") + RaySetMessage(n));
      return kRunRefused;
    }
    // The file's ray count stands in for N; the N typed before is kept to come back.
    if (s.n != n) {
      s.previousN = s.n;
      s.n = n;
    }
    s.rayFormat = format;
  }
  // The settings are saved only when they pass their checks, so a refused set-up never replaces
  // the stored one.
  if (CheckRaySettings(s).empty()) (void)SaveRaySettings();
  // A front end's own screens, when set, take the run's hits instead of the session's collector.
  RunScreens* screens = runScreens_ ? runScreens_ : screens_.get();
  RunContext run{system_.get(), tracer_.get(), rays_.get(), screens, stop_, &console_, plot_};
  // Every core traces; the run is the same as on one.
  run.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  const int outcome = RunTrace(s, run);
  // Summaries come from the session's collector pages even when runScreens_ took the hits.
  if (traceSummaries_ && outcome != kRunRefused) {
    for (const ScreenPage& page : screens_->pages()) {
      console_.AddLine(ScreenCaption(page));
      std::istringstream table(
          GridText(ScreenTable(page, long(page.hits.size()), tracer_->rayCount())));
      for (std::string line; std::getline(table, line);)
        console_.AddLine(line);
    }
  }
  return outcome;
}

void Session::SetRayPlot(RayPlotSink* plot) {
  plot_ = plot;
  if (tracer_) tracer_->SetPlot(plot);
}

int Session::SingleRay() {
  std::string text;
  // Without a line-input callback, or at the end of its input, the ray is not traced and -1 is
  // returned.
  if (!ReadLine("x,y,th,ph,de:", text)) return -1;
  lastSingleRay_ = text;
  double v[5];
  if (!ParseRayText(text, v) || !std::all_of(v, v + 5, [](double c) { return std::isfinite(c); })) {
    console_.AddLine(
        "? The ray must be one to five numbers x,y,th,ph,de (um, um, mr, mr, %), not \"" +
        text.substr(0, 80) + "\"");
    return -1;
  }
  if (const char* why =
          ImplausibleRay({system_->SourceValue(9) * (1 + 0.02 * v[4]), v[0], v[1], v[2], v[3]})) {
    console_.AddLine(std::string("? The ray has ") + why);
    return -1;
  }
  // The solver's settings are the ray set's, as for a trace run.
  tracer_->SetSettings(TraceSettingsOf(*raySettings_));
  // The wrapper stays in front of the current registry for this one ray, so the screens still get
  // every hit. The count tells whether the record holds a stop. The old registry is put back after
  // the trace.
  RecordingHits stops(tracer_->hits());
  tracer_->SetHits(&stops);
  RayRecord record;
  SystemValues stored(*system_); // what the link blocks set for the ray is put back
  const int result = tracer_->TraceRay(&record, true, -9999, v[0], v[1], v[2], v[3], v[4], 0, 0);
  stored.Restore();
  tracer_->SetHits(stops.next);
  // The record is printed only if the ray reached at least one stop. Otherwise it holds nothing
  // from this ray.
  if (stops.count > 0) console_.AddLine(LabelledRayLine(record));
  if (result != kTraceDone)
    console_.AddLine(
        "? " + RayEndText(result, tracer_->settings().maxCalls, kRaySetKnobs) +
        (stops.count > 0 ? "; above: the last stop it reached" : "; it reached no stop"));
  return result;
}

std::string RangeRefusal(const TSystem& system, const ParsedCommand& cmd,
                         const DictionaryEntry* entry, int parseResult) {
  const int highest = system.MaxNumber();
  const std::string name = entry ? entry->name : std::string("The parameter");
  // A kind that does not take the parameter: the first element of the range that refuses it.
  for (int number = cmd.first;
       parseResult == kParseWrongKind && entry && number <= std::min(cmd.last, highest); ++number) {
    const TElement* e = system.ElementByNumber(number);
    if (e && (e->KindBit() & entry->kindMask) == 0)
      return "? " + name + " not defined for " + e->ElementName();
  }
  const std::string inside =
      highest > 0 ? "elements 1 to " + std::to_string(highest) : "the system is empty";
  // With first 5, last 5 and highest 3, this gives "Element 5 is outside the system (elements 1 to
  // 3)".
  if (cmd.first == cmd.last)
    return "? Element " + std::to_string(cmd.first) + " is outside the system (" + inside + ")";
  return "? Elements " + std::to_string(cmd.first) + " to " + std::to_string(cmd.last) +
         " reach outside the system (" + inside + ")";
}

std::string LabelledRayLine(const RayRecord& r) {
  return "z " + FormatFixed(4, r.z) + " m: x " + FormatFixed(4, r.x) + " um, y " +
         FormatFixed(4, r.y) + " um, th " + FormatFixed(4, r.th) + " mr, ph " +
         FormatFixed(4, r.ph) + " mr, dp/p " + FormatFixed(3, r.dpp) + " %";
}

std::string SingleRayLine(const RayRecord& r) {
  return FormatFixed(4, r.z) + ": " + FormatFixed(4, r.x) + ", " + FormatFixed(4, r.y) + ", " +
         FormatFixed(4, r.th) + ", " + FormatFixed(4, r.ph) + ", " + FormatFixed(3, r.dpp);
}

bool Session::ReadLine(const std::string& prompt, std::string& line) {
  // Without an input callback, no line can be read and callers give up.
  return lineInput_ ? lineInput_(prompt, line) : false;
}

void Session::ShowHelp() {
  console_.AddLine("  The following commands and parameters are available: ");
  // Each name with what it means and its unit: "BTIP      pole-tip field, T".
  for (const std::string& name : dictionary_->Names()) {
    std::string line = name;
    for (const DictionaryEntry& e : dictionary_->entries()) {
      if (name != e.name) continue;
      // Each name is padded to ten columns with at least one blank: "BTIP" gets six blanks, and a
      // twelve-character name gets one.
      line.resize(std::max<std::size_t>(line.size() + 1, 10), ' ');
      line += e.description;
      if (e.units[0] != '\0') line += std::string(", ") + e.units;
      break;
    }
    console_.AddLine(line);
  }
  for (const std::string& line : helpLines_)
    console_.AddLine(line);
  console_.AddLine("");
}

void Session::Finish() {
  if (backups_) (void)SaveBackup();
}

bool ParseRayText(const std::string& text, double values[5]) {
  // Values are zeroed first, so coordinates not given stay 0: "1,2" gives {1, 2, 0, 0, 0}.
  for (int i = 0; i < 5; ++i)
    values[i] = 0;
  TextScanner s(text);
  int count = 0;
  while (count < 5) {
    if (count > 0 && !s.Literal(',')) break;
    if (!s.Real(values[count])) return false;
    ++count;
  }
  // Nothing may follow but blanks: "1,2x" or a sixth number is no ray.
  const std::size_t rest = text.find_first_not_of(" \t", s.position());
  // A text with no number, or with anything but blanks after the last number read, is refused.
  return count > 0 && rest == std::string::npos;
}

bool IsQuitCommand(const std::string& line) {
  std::string word;
  // Blanks are removed anywhere in the line and letters upper-cased, so " quit " and "E X I T"
  // both count.
  for (const char c : line)
    if (c != ' ' && c != '\t') word += char(std::toupper(static_cast<unsigned char>(c)));
  return word == "QUIT" || word == "EXIT";
}

int RunCommands(Session& session, std::istream& in, const std::function<void(int)>& atLine,
                const std::function<bool()>& keepGoing) {
  // A command that asks for a line (Single ray) reads the next line of the same stream, so its
  // answer is consumed there.
  session.SetLineInput([&in](const std::string&, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  });
  int count = 0;
  // keepGoing is asked before each line is read. Every line read is counted, including comments
  // and the quit line.
  for (std::string line; (!keepGoing || keepGoing()) && std::getline(in, line);) {
    ++count;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') continue;
    if (IsQuitCommand(line)) break;
    if (atLine) atLine(count);
    session.ExecuteCommand(line);
  }
  // The callback captures the stream by reference, so it is cleared before the stream can go out
  // of scope.
  session.SetLineInput({});
  return count;
}

} // namespace pelmora
