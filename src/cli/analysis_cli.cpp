/*
 * Adds the optimise and genfit subcommands and runs them. Each subcommand loads a system file with
 * its ray settings, takes the system's current set-up or one from its history, applies the options
 * over it, runs the engine and prints text or JSON. Both build their state through OpenTool into a
 * ToolWorkspace, push the final set-up into the system's history, and trace with a tracer and a
 * screen collector over that system inside an InterruptGuard; a stopped run gives status 130 and a
 * refusal or error gives 1. Optimise may write the changed system to a new file or back over FILE;
 * genfit restores the system after each scan and writes CSV and Vesk files.
 */
#include "cli/analysis_cli.h"

#include "analysis/genfit.h"
#include "analysis/optimiser.h"
#include "app/system_grid.h"
#include "base/console.h"
#include "cli/cli_support.h"
#include "commands/params.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "util/fileio.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/random.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace pelmora {
namespace {

using nlohmann::json;

// Console lines on the output stream (or nowhere with JSON output).
class StreamConsole : public ConsoleSink {
public:
  // A null stream discards every line; optimise passes null with --json so the output stream
  // carries only the JSON document.
  explicit StreamConsole(std::ostream* out) : out_(out) {}
  void AddLine(const std::string& text) override {
    if (out_) *out_ << text << "\n";
  }

private:
  std::ostream* out_;
};

// The monitor on a terminal: one line rewritten with the evaluation count and values.
class TerminalMonitor : public OptimObserver {
public:
  // With on false the count and best value are still kept, but nothing is drawn.
  TerminalMonitor(std::ostream& err, bool on) : err_(err), on_(on) {}
  void OpenMonitor(const std::string& caption) override {
    if (on_) err_ << caption << "\n";
  }
  void AddValue(double v) override {
    data_.AddValue(v);
    // The best value starts at the first value and then keeps the smallest.
    best_ = data_.count() == 1 ? v : std::min(best_, v);
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms; values in between are counted but not shown. The first value
    // is drawn at once because last_ starts at the clock's epoch.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    // "\r" rewrites the same terminal line; the trailing spaces cover characters left over from a
    // longer earlier line.
    err_ << "\rIteration: " << data_.count() << "  Initial value: " << data_.initialText()
         << "  Current value: " << data_.currentText() << "  Best: " << FormatGeneral(4, best_)
         << "    " << std::flush;
    drawn_ = true;
  }
  void CloseMonitor() override {
    // Ends the rewritten line only when something was drawn, so a silent monitor prints no empty
    // line.
    if (drawn_) err_ << "\n" << std::flush;
    drawn_ = false;
  }

private:
  std::ostream& err_;
  bool on_;
  bool drawn_ = false;
  OptimMonitorData data_;
  double best_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// What both tools start from: the solver settings (with the integrator asked for), the system (with
// a screen), the dictionary.
struct ToolWorkspace {
  // Member order matters: nuclides is declared before system, so it exists when system is built
  // with its address.
  RaySettings settings;
  TNucMass nuclides;
  TSystem system{&nuclides};
  std::unique_ptr<TpmParam> dictionary;
};

// Reads the ray settings, overrides the integrator, checks the settings, loads the system and
// builds the dictionary. On any failure it prints "pelmora: <reason>" to err and returns false.
bool OpenTool(const std::string& file, const std::string& settingsBlock,
              const std::optional<int>& integrator, ToolWorkspace& w, std::ostream& err) {
  std::string why;
  const std::string userData = UserDataFolder();
  const bool read = LoadCliRaySettings(settingsBlock, userData, w.settings, &why);
  // The integrator option applies only to settings that were read.
  if (read && integrator) w.settings.integrator = std::uint8_t(*integrator);
  // The conditions short-circuit, so why holds the message of whichever step failed first;
  // CheckRaySettings' text is assigned into why inside the test.
  if (!read || !(why = CheckRaySettings(w.settings)).empty() || !LoadSystem(w.system, file, &why)) {
    err << "pelmora: " << why << "\n";
    return false;
  }
  std::error_code ec;
  // The system keeps the file's absolute path; genfit takes the system name for the Vesk file from
  // it.
  w.system.SetFilename(std::filesystem::absolute(file, ec).string());
  w.system.RefreshExcitations();
  // Both tools measure on a screen, so a system without one is refused before any tracing.
  if (w.system.CountOfKind(kKindScreen) == 0) {
    err << "pelmora: Must have a SCREEN in the system\n";
    return false;
  }
  w.dictionary = std::make_unique<TpmParam>(ProgramFolder() + "Parameters.CSV", userData);
  return true;
}

// The set-up to start from: the current one, or history entry k.
template <class Run>
bool PickRun(const Run& current, const std::vector<Run>& history, const std::optional<int>& k,
             Run& run, std::ostream& err) {
  // Without k, the current set-up is used. Otherwise k indexes the history, and an index outside
  // it is refused: with three stored set-ups, --run 3 prints "the history holds 3 set-ups".
  run = current;
  if (!k) return true;
  if (*k < 0 || *k >= int(history.size())) {
    err << "pelmora: --run " << *k << ": the history holds " << history.size() << " set-ups\n";
    return false;
  }
  run = history[std::size_t(*k)];
  return true;
}

} // namespace

CLI::App* AddOptimiseCommand(CLI::App& app, OptimiseCliOptions& o) {
  CLI::App* c =
      app.add_subcommand("optimise", "Vary element parameters so that a goal on a screen is met");
  c->add_option("FILE", o.file, "system file")->required();
  c->add_option("--run", o.run,
                "start from history entry K (0: the newest) instead of the current set-up");
  c->add_option("--descr", o.descr, "description (a set-up with one goes into the history)");
  c->add_option("--goal", o.goal, "goal: its index 0..14 or its text, e.g. \"X fwhm\"");
  c->add_option("--screen", o.screen,
                "element number of the goal's screen (default: the first screen)");
  c->add_option("--condition", o.condition, "minimised, maximised or equal");
  c->add_option("--target", o.target,
                "target values V0 [V1] in the goal's units (um for x, y; mr for th, ph; um/mr for "
                "the ratio spread; % within squares)")
      ->expected(1, 2);
  c->add_option("--param", o.params, "a parameter to vary, e.g. EXC6 (repeat for up to 10)");
  c->add_option("--rays", o.rays, "rays in the run's ray set (at least 4)");
  c->add_option("--select", o.select, "ray placement: step or rand");
  c->add_option("--shape", o.shape, "ray pattern: rect or ellipt");
  c->add_option("--diam", o.diam, "Diam, um");
  c->add_option("--div", o.div, "Div, mr");
  c->add_option("--range", o.range, "initial step size: wide, normal or narrow");
  c->add_option("--accuracy", o.accuracy, "low, normal or high");
  c->add_option("--sensitivity", o.sensitivity,
                "goal multiplier: low (x 1), normal (x 1e3) or high (x 1e6)");
  c->add_option("--max-it", o.maxIt, "iteration limit per variable (0: the minimiser's default)");
  c->add_option("--settings", o.settings,
                "ray settings block for the solver (default: the desktop program's)");
  c->add_option("--seed", o.seed, "seed of random ray placement");
  auto* outFile = c->add_option("--out", o.outFile, "write the optimised system here");
  // --in-place and --out exclude each other, so the optimised system has at most one destination.
  c->add_flag("--in-place", o.inPlace,
              "write the optimised system back to FILE (beside a legacy .pvs file, as .pvsx)")
      ->excludes(outFile);
  c->add_flag("--force", o.force, "with --in-place: overwrite the .pvsx beside a legacy file");
  // Thread counts outside 0 to MaxRunThreads() are rejected by the parser.
  c->add_option("--threads", o.threads,
                "threads that trace an evaluation's rays, from 64 rays on (default: every core); "
                "the run is the same for any number")
      ->check(CLI::Range(0, MaxRunThreads()));
  AddIntegratorOption(c, o.integrator);
  c->add_flag("--json", o.json, "JSON output");
  // progress is cleared only when the flag is given; otherwise it keeps the value it had in o.
  c->add_flag_callback(
      "--no-progress", [&o] { o.progress = false; }, "no progress line");
  return c;
}

int OptimiseCommand(const OptimiseCliOptions& o, std::ostream& out, std::ostream& err) {
  auto bad = [&err](const std::string& text) {
    err << "pelmora: " << text << "\n";
    return 1;
  };
  // The in-place check runs before any work, so a refusal leaves FILE untouched.
  if (o.inPlace && !SaveBackAllowed(o.file, o.force, err)) return 1;
  if (!MakeOutputFolders(o.outFile, false, err)) return 1;
  ToolWorkspace w;
  if (!OpenTool(o.file, o.settings, o.integrator, w, err)) return 1;
  TSystem& system = w.system;
  const TpmParam& dictionary = *w.dictionary;
  OptimRun run;
  if (!PickRun(system.optimCurrent, system.optimHistory, o.run, run, err)) return 1;
  std::vector<std::string> notes;
  bool sizeFromSource = false;
  // The options are applied onto run; a non-empty result is a refusal. The reason and the notes
  // are reworded in terms of the command-line flags.
  std::string why = OptimRunFromRequest(o, system, dictionary, run, notes, sizeFromSource);
  if (!why.empty()) return bad(RequestText(why, RequestWords::Flags));
  for (std::string& note : notes)
    note = RequestText(note, RequestWords::Flags);

  StreamPrompter prompter(err, false);
  if (const std::string refusal = CheckOptimRun(run, system, dictionary); !refusal.empty())
    return bad(refusal + (run.diam == 0 && run.div == 0 ? " (--diam, --div)" : ""));
  if (!o.json)
    for (const std::string& note : notes)
      out << "Note: " << note << "\n";
  // The set-up becomes the current one and goes into the history, as the dialog's Start does.
  system.optimCurrent = run;
  system.HistoryPush(run);

  // Random placement is seeded only when --seed is given.
  if (o.seed) SeedUniform(*o.seed);
  TpmOptics tracer(system, &dictionary);
  tracer.SetSettings(TraceSettingsOf(w.settings));
  ScreenCollector screens(system);
  screens.RebuildScreens();
  StreamConsole console(o.json ? nullptr : &out);
  // The progress line is drawn only when progress is wanted, the output is not JSON and stderr is
  // a terminal.
  TerminalMonitor monitor(err, o.progress && !o.json && isatty(STDERR_FILENO) != 0);
  TerminalStop stop(err, false);
  OptimContext context{&system,  &tracer, &dictionary, &screens, &stop,
                       &console, nullptr, &monitor,    false};
  context.threads = CliRunThreads(o.threads);
  OptimResult result;
  {
    InterruptGuard guard;
    result = RunOptimiser(run, context);
  }
  // A refused run returns 1 before anything is written.
  if (result.outcome == kRunRefused) return 1;

  std::string written;
  if (o.inPlace) {
    // Back to the file read; beside a legacy binary file, as ".pvsx".
    written = SaveBackPath(o.file);
    // With --json, SaveBack's messages go to err so that out carries the JSON alone.
    if (!SaveBack(system, o.file, o.force, o.json ? err : out, err)) return 1;
  } else if (!o.outFile.empty()) {
    written = o.outFile;
    if (!SaveSystem(system, written, &why, WriteFailure::Report))
      return bad("cannot write " + written + ": " + why);
  }
  if (o.json) {
    json params = json::array();
    // k advances only for parameters with a positive code, matching result.best's order; text
    // output below counts the same way.
    std::size_t k = 0;
    for (const ParamRef& p : run.params) {
      if (p.code <= 0) continue;
      params.push_back({{"name", OptimParamName(dictionary, p)},
                        {"start", p.value},
                        {"value", result.best[k++]}});
    }
    out << DumpJson(json{
               {"outcome", OptimEndingText(result.minimiserResult, result.outcome == kRunStopped)},
               {"raySet",
                {{"diam_um", run.diam}, {"div_mr", run.div}, {"fromSource", sizeFromSource}}},
               {"goal", OptimGoalText(run.goal)},
               {"condition", OptimConditionText(run.condition)},
               {"screen", run.screenNo},
               {"calls", result.calls},
               {"finalValue", result.finalValue},
               {"parameters", params},
               {"written", written},
               {"notes", notes}})
        << "\n";
  } else {
    std::size_t k = 0;
    for (const ParamRef& p : run.params) {
      if (p.code <= 0) continue;
      out << OptimParamName(dictionary, p) << ": " << FormatGeneral(7, p.value) << " -> "
          << FormatGeneral(7, result.best[k++]) << "\n";
    }
    // Without --out or --in-place nothing is written; the notice goes to err and the status stays
    // 0.
    if (written.empty())
      err << "pelmora: the system was not written (use --out FILE or --in-place)\n";
    else
      out << "Written to " << written << "\n";
  }
  // A stopped run still writes its system above but returns 130.
  return result.outcome == kRunStopped ? 130 : 0;
}

CLI::App* AddGenFitCommand(CLI::App& app, GenFitCliOptions& o) {
  CLI::App* c = app.add_subcommand(
      "genfit", "Aberration coefficients: an exact polynomial fit over a grid of rays");
  c->add_option("FILE", o.file, "system file (not changed)")->required();
  c->add_option("--run", o.run,
                "start from history entry K (0: the newest) instead of the current set-up");
  c->add_option("--descr", o.descr, "description (a set-up with one goes into the history)");
  c->add_option("--screen", o.screen, "element number of the screen (default: the first screen)");
  c->add_option(
      "--var", o.vars,
      "a variable NAME,STEPS,RANGE,MEAN[,MAXORDER], e.g. TH1,5,0.2,0; RANGE and MEAN in the "
      "variable's "
      "units: X1, Y1 um, TH1, PH1 mr, DE1 %, a parameter its own (repeat; replaces the set-up's)");
  c->add_option("--settings", o.settings,
                "ray settings block for the solver (default: the desktop program's)");
  c->add_option("--coeffs-csv", o.coeffsCsv, "write the coefficient grid as CSV");
  c->add_option("--rays-csv", o.raysCsv, "write the ray grid as CSV");
  c->add_option("--vesk", o.vesk, "write the Vesk coefficient file");
  c->add_flag("--check", o.check,
              "fit again over half the ranges and print how far each coefficient moved: an "
              "estimate of the error "
              "that the terms beyond the grid's orders bring into it");
  c->add_option(
       "--threads", o.threads,
       "threads that trace the scan (default: every core); the fit is the same for any number")
      ->check(CLI::Range(0, MaxRunThreads()));
  AddIntegratorOption(c, o.integrator);
  c->add_flag("--json", o.json, "JSON output");
  c->add_flag_callback(
      "--no-progress", [&o] { o.progress = false; }, "no progress bar");
  return c;
}

int GenFitCommand(const GenFitCliOptions& o, std::ostream& out, std::ostream& err) {
  auto bad = [&err](const std::string& text) {
    err << "pelmora: " << text << "\n";
    return 1;
  };
  // The folders of all three outputs are prepared before any scan, so a bad path fails early.
  if (!MakeOutputFolders(o.coeffsCsv, false, err) || !MakeOutputFolders(o.raysCsv, false, err) ||
      !MakeOutputFolders(o.vesk, false, err))
    return 1;
  ToolWorkspace w;
  if (!OpenTool(o.file, o.settings, o.integrator, w, err)) return 1;
  TSystem& system = w.system;
  const TpmParam& dictionary = *w.dictionary;
  GenFitRun run;
  if (!PickRun(system.fitCurrent, system.fitHistory, o.run, run, err)) return 1;
  // The set-up goes through the dialog's grid rules, options over the stored rows.
  std::vector<GenFitRow> rows = GenFitRows(run, dictionary);
  if (!o.vars.empty()) {
    rows.clear();
    for (const std::string& v : o.vars) {
      std::vector<std::string> f;
      std::size_t from = 0;
      // Splits on commas: "TH1,5,0.2,0" gives four fields, and the fifth field, MAXORDER, is left
      // empty.
      for (std::size_t at = 0; (at = v.find(',', from)) != std::string::npos; from = at + 1)
        f.push_back(v.substr(from, at - from));
      f.push_back(v.substr(from));
      if (f.size() < 4 || f.size() > 5)
        return bad("--var " + v + ": expected NAME,STEPS,RANGE,MEAN[,MAXORDER]");
      rows.push_back({f[0], f[1], f[2], f[3], f.size() == 5 ? f[4] : ""});
    }
  }
  if (rows.size() > std::size_t(kGenFitMaxVars)) return bad("at most 10 variables");
  // An explicit --screen that is not a screen is an error; a stored screen number that is not one
  // falls back to the first screen.
  int screenNo = o.screen ? *o.screen : run.screenNo;
  if (const TElement* e = system.ElementByNumber(screenNo); !e || e->Kind() != kKindScreen) {
    if (o.screen) return bad("--screen: element " + std::to_string(screenNo) + " is not a screen");
    screenNo = FirstScreen(system);
  }
  const std::string descr =
      o.descr ? *o.descr : std::string(run.descr, strnlen(run.descr, sizeof run.descr));
  if (descr.size() > 255) return bad("--descr: at most 255 characters");
  // ReadGenFitForm parses the rows into run; false means one of the rows failed the rules listed
  // in the message.
  if (!ReadGenFitForm(descr, screenNo, rows, dictionary, system, run))
    return bad("ReadForm error: every variable needs a parameter name, Steps of at least 2, Range, "
               "Mean and an integer Max order");
  if (run.nVar == 0)
    return bad("No variables: give them with --var NAME,STEPS,RANGE,MEAN[,MAXORDER]");
  if (const std::string why = CheckGenFitRun(run, system); !why.empty()) return bad(why);
  system.fitCurrent = run;
  system.HistoryPush(run);

  TpmOptics tracer(system, &dictionary);
  tracer.SetSettings(TraceSettingsOf(w.settings));
  ScreenCollector screens(system);
  screens.RebuildScreens();
  const bool root = CliIsRoot();
  // Only the root process, with progress on, without JSON and on a terminal, hands a visible flag
  // to the stop control.
  TerminalStop stop(err, root && o.progress && !o.json && isatty(STDERR_FILENO) != 0);
  GenFitContext context{&system, &tracer, &dictionary, &screens, root ? &stop : nullptr,
                        nullptr, false};
  context.threads = CliRunThreads(o.threads);
  context.group = CliProcessGroup();
  // The scan leaves element parameters at its last grid point: each fit starts from the system
  // as it was read.
  SystemValues stored(system);
  GenFitResult fit, half;
  GenFitRun halfRun = run;
  // The check set-up halves every range: a range of 0.2 becomes 0.1.
  for (int m = 0; m < halfRun.nVar; ++m)
    halfRun.var[m].range /= 2;
  {
    InterruptGuard guard;
    fit = RunGenFit(run, context);
    stored.Restore();
    if (o.check && fit.status == kGenFitDone) {
      half = RunGenFit(halfRun, context);
      stored.Restore();
    }
  }
  stop.Finish();
  // The root fits and writes every output.
  if (!root)
    return fit.status == kGenFitStopped || half.status == kGenFitStopped ? 130
           : fit.status == kGenFitDone                                   ? 0
                                                                         : 1;
  if (fit.status == kGenFitStopped || half.status == kGenFitStopped) {
    err << "pelmora: stopped by the user; no fit\n";
    return 130;
  }
  if (fit.status != kGenFitDone) return bad(fit.message);
  if (o.check && half.status != kGenFitDone)
    return bad("the check over half the ranges: " + half.message);
  // The check: both fits have the same terms in the same order; a term's move is its
  // coefficient over half the ranges less that over the full ranges.
  TextGrid moves;
  json checkJson;
  if (o.check) {
    moves.push_back({"Moved by", "X", "Y", "th", "ph"});
    json terms = json::array();
    // Walks only as many terms as both fits hold; each move is the half-range coefficient less the
    // full-range one, column by column.
    for (std::size_t t = 0; t < fit.coeffs.size() && t < half.coeffs.size(); ++t) {
      const int* e = &fit.exponents[t * std::size_t(fit.nVar)];
      std::vector<std::string> row{GenFitTermLabel(run, dictionary, e)};
      // The constant term has an empty label and is shown as "1".
      if (row[0].empty()) row[0] = "1";
      json term{{"label", row[0]}};
      const char* names[4] = {"x", "y", "th", "ph"};
      for (int c = 0; c < 4; ++c) {
        const double move = half.coeffs[t][std::size_t(c)] - fit.coeffs[t][std::size_t(c)];
        row.push_back(FormatGeneral(3, move));
        term[names[c]] = move;
      }
      moves.push_back(row);
      terms.push_back(term);
    }
    checkJson = {{"rays", half.rays}, {"moved", terms}};
  }

  const TextGrid coefficients = CoefficientGrid(run, fit, dictionary);
  int status = 0;
  // An empty path is skipped; a failed write sets status 1 but the other outputs are still tried.
  auto write = [&](const std::string& path, const std::string& text) {
    std::string why;
    if (path.empty() || WriteFileAtomically(path, text.data(), text.size(), &why)) return;
    err << "pelmora: cannot write " << path << ": " << why << "\n";
    status = 1;
  };
  write(o.coeffsCsv, GridCsv(coefficients));
  if (!o.raysCsv.empty()) write(o.raysCsv, GridCsv(RayGrid(run, fit, dictionary)));
  if (!o.vesk.empty()) {
    std::error_code ec;
    // The Vesk record carries the output's absolute path and only the file name of the system.
    const std::string path = std::filesystem::absolute(o.vesk, ec).string();
    const std::string systemName = std::filesystem::path(system.Filename()).filename().string();
    std::string why;
    if (!WriteVeskFile(o.vesk, VeskRecord(coefficients, path, descr, systemName), &why)) {
      err << "pelmora: cannot write " << o.vesk << ": " << why << "\n";
      status = 1;
    }
  }
  if (o.json) {
    json terms = json::array();
    for (std::size_t t = 0; t < fit.coeffs.size(); ++t) {
      const int* e = &fit.exponents[t * std::size_t(fit.nVar)];
      terms.push_back({{"label", GenFitTermLabel(run, dictionary, e)},
                       {"exponents", std::vector<int>(e, e + fit.nVar)},
                       {"x", fit.coeffs[t][0]},
                       {"y", fit.coeffs[t][1]},
                       {"th", fit.coeffs[t][2]},
                       {"ph", fit.coeffs[t][3]}});
    }
    // orderLimit comes from GenFitOrderLimit(run).
    json result{{"rays", fit.rays}, {"orderLimit", GenFitOrderLimit(run)}, {"terms", terms}};
    if (o.check) result["check"] = checkJson;
    out << DumpJson(result) << "\n";
  } else {
    // Text output is the ray count and the aligned coefficient grid, followed by the check grid
    // when --check was given.
    out << "Total rays: " << fit.rays << "\n" << GridText(coefficients);
    if (o.check)
      out << "\nCheck over half the ranges (" << half.rays
          << " rays): how far each coefficient moved; the error that terms beyond the grid bring "
             "into it is about 4/3 of "
             "the move for terms two orders down, 16/15 for four orders down\n"
          << GridText(moves);
  }
  // 0 unless one of the output files could not be written.
  return status;
}

} // namespace pelmora
