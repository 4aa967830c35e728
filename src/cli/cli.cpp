/*
 * Builds the pelmora command line with CLI11: RunCliCommand registers each subcommand, binds its
 * options to locals or option structs, parses argv and hands control to the function of the one
 * subcommand that was parsed, whose return value (0 done, 1 bad input or failure, 130 stopped with
 * Ctrl-C) RunCli passes on. Most handlers load a system into a Workspace, which owns the nuclide
 * table the system points to, and then print either text or one JSON object to out and messages
 * prefixed "pelmora: " to err. RunCli wraps the whole run: when --json appears in argv, err is
 * captured and rewritten by JsonMessages as a single JSON object. The trace, envelope, optimise
 * and genfit subcommands are added and run through functions declared in other headers.
 */
#include "cli/cli.h"

#include "analysis/focusing.h"
#include "analysis/fringe_smoothing.h"
#include "analysis/matrix.h"
#include "app/console.h"
#include "app/session.h"
#include "app/system_grid.h"
#include "cli/analysis_cli.h"
#include "cli/cli_support.h"
#include "cli/trace_cli.h"
#include "fields/inspection.h"
#include "files/system_file.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "util/bytes.h"
#include "util/fileio.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/scan.h"
#include "util/sysinfo.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <editline/readline.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace pelmora {
namespace {

using nlohmann::json;

// Fixed-point text without a minus sign on a value that shows as zero.
std::string Fixed(int decimals, double value) {
  // FormatFixed can give a negative zero such as "-0.0000" for a tiny negative value. The minus is
  // dropped only when no digit 1-9 is left: -0.00001 with 4 decimals gives "-0.0000" and prints as
  // "0.0000", while -0.0001 keeps "-0.0001".
  std::string text = FormatFixed(decimals, value);
  if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
    text.erase(0, 1);
  return text;
}

// Right-aligns text in a field of width characters. Text as wide as the field or wider is kept
// whole and gets one trailing space, so adjacent columns never run together. For example, "z [m]"
// in width 10 gets 5 leading spaces, while a 12-character value in width 10 prints whole followed
// by a space.
std::string Column(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : std::string(width - text.size(), ' ') + text;
}

// The three components as a JSON array in the order x, y, z.
json Vec(const Vector3& v) {
  return json::array({v.x, v.y, v.z});
}

// The state a subcommand works on: the nuclide table and one system.
struct Workspace {
  // Member order matters here. nuclides is declared first, so it is built before system receives
  // its raw pointer, and it is destroyed after the system that uses it.
  std::unique_ptr<TNucMass> nuclides = std::make_unique<TNucMass>();
  std::unique_ptr<TSystem> system = std::make_unique<TSystem>(nuclides.get());
};

// On failure only LoadSystem's message is printed. On success the system takes the absolute path;
// the error_code overload of std::filesystem::absolute does not throw and yields an empty path on
// error.
bool Load(Workspace& w, const std::string& path, std::ostream& err) {
  std::string error;
  if (!LoadSystem(*w.system, path, &error)) {
    err << "pelmora: " << error << "\n";
    return false;
  }
  std::error_code ec;
  w.system->SetFilename(std::filesystem::absolute(path, ec).string());
  return true;
}

// Creates the output's parent folders first, then writes the whole text through
// WriteFileAtomically. The result is false on either failure; only the write failure is described
// here with its path.
bool WriteText(const std::string& path, const std::string& text, std::ostream& err) {
  if (!MakeOutputFolders(path, false, err)) return false;
  std::string error;
  if (WriteFileAtomically(path, text.data(), text.size(), &error)) return true;
  err << "pelmora: cannot write " << path << ": " << error << "\n";
  return false;
}

// Transverse position in um and the z range in m. The defaults sample z from -0.1 to 0.1 m every 2
// mm, which gives 101 rows.
struct QuadFieldOptions {
  double x_um = 1000;
  double y_um = 0;
  double from_m = -0.1;
  double to_m = 0.1;
  double step_m = 0.002;
  bool json = false;
};

int QuadField(const QuadFieldOptions& o, std::ostream& out, std::ostream& err) {
  // The negated comparisons also reject NaN, because every comparison with NaN is false. The
  // million-row cap bounds both output loops.
  if (!(o.step_m > 0) || !(o.to_m >= o.from_m) || (o.to_m - o.from_m) / o.step_m > 1e6) {
    err << "pelmora: quad-field needs --step > 0, --to >= --from and at most a million rows\n";
    return 1;
  }
  TMultipole quad = ExampleQuadrupole();
  const double x = o.x_um * 1e-6;
  const double y = o.y_um * 1e-6;
  // The 1e-9 absorbs rounding in the division, so an exact multiple is not lost. With the
  // defaults, 0.2 / 0.002 may come out just under 100; floor(100 + 1e-9) is 100, and adding 1 for
  // both ends gives 101 rows, the last at z = 0.1.
  const long rows = std::lround(std::floor((o.to_m - o.from_m) / o.step_m + 1e-9)) + 1;
  // The JSON branch gives z and B as parallel arrays, plus the integral and the effective length,
  // and prints no header. A negative effective length is passed through as a number here, while
  // the text branch calls it undefined.
  if (o.json) {
    json j{{"x_um", o.x_um}, {"y_um", o.y_um}, {"z", json::array()}, {"B", json::array()}};
    for (long i = 0; i < rows; ++i) {
      const double z = o.from_m + double(i) * o.step_m;
      j["z"].push_back(z);
      j["B"].push_back(Vec(quad.LensField({x, y, z}, kMagnetic)));
    }
    double effl = 0;
    // effl is filled through the pointer as a second result of the same integration.
    j["integral"] = quad.LensFieldIntegral(kMagnetic, 1, x, y, &effl);
    j["effective_length"] = effl;
    out << DumpJson(j) << "\n";
    return 0;
  }
  out << "Example quadrupole: R = " << FormatGeneral(6, quad.radius) << " mm, pole tip "
      << FormatGeneral(6, quad.tip) << " T, gradient " << FormatGeneral(6, 2 * quad.coef)
      << " T/m, Z0 = " << FormatFixed(6, quad.Coefficient(TMultipole::kZ0, 0))
      << " m, ZL = " << FormatFixed(6, quad.Coefficient(TMultipole::kZL, 0)) << " m\n";
  out << "Field along x = " << FormatGeneral(6, o.x_um) << " um, y = " << FormatGeneral(6, o.y_um)
      << " um\n";
  // The column widths (10 for z, 14 for each field component) match the Column calls in the loop
  // below, so headers line up over the values.
  out << Column("z [m]", 10) << Column("Bx [T]", 14) << Column("By [T]", 14) << Column("Bz [T]", 14)
      << "\n";
  for (long i = 0; i < rows; ++i) {
    const double z = o.from_m + double(i) * o.step_m;
    const Vector3 b = quad.LensField({x, y, z}, kMagnetic);
    out << Column(Fixed(4, z), 10) << Column(Fixed(8, b.x), 14) << Column(Fixed(8, b.y), 14)
        << Column(Fixed(8, b.z), 14) << "\n";
  }
  double effl = 0;
  const double integral = quad.LensFieldIntegral(kMagnetic, 1, x, y, &effl);
  out << "Field integral of By: " << FormatGeneral(8, integral) << " T m\n";
  // A negative effective length is how the integral reports a central field too small to divide
  // by.
  if (effl < 0)
    out << "Effective length: undefined (central field below 1e-9 T)\n";
  else
    out << "Effective length: " << FormatFixed(6, effl) << " m\n";
  return 0;
}

// Loads the system, builds its grid and writes the optional summary CSV before any output. A CSV
// write failure therefore returns 1 with nothing printed on out. Fringe joins are computed with
// default TraceSettings.
int Info(const std::string& file, const std::string& csv, bool asJson, std::ostream& out,
         std::ostream& err) {
  Workspace w;
  if (!Load(w, file, err)) return 1;
  const TSystem& s = *w.system;
  const auto rows = SystemGrid(s);
  if (!csv.empty() && !WriteText(csv, SystemSummaryCsv(s), err)) return 1;
  const std::vector<FringeJoin> joins = FringeJoinsOf(s, TraceSettings());
  if (asJson) {
    json fringeJoins = json::array();
    for (const FringeJoin& j : joins) {
      json one{{"element", j.element},
               {"name", j.name},
               {"component", j.component},
               {"slope_per_bore_radius", {j.slope[0], j.slope[1]}}};
      // The edge ray energy is added only for electrostatic joins of component 1 whose energy is
      // finite. Other joins omit the key, so readers of the JSON must treat it as optional.
      if (j.electrostatic && j.component == 1 && std::isfinite(j.edgeEnergy_eV))
        one["edgeRayEnergy_eV"] = j.edgeEnergy_eV;
      fringeJoins.push_back(one);
    }
    json electrodes = json::array();
    for (int i = 0; i < s.Count(); ++i) {
      const TElement& e = *s.ElementAt(i);
      // Only elements whose KindBit equals kMaskElectric exactly are listed as electrodes.
      if (e.KindBit() == kMaskElectric)
        electrodes.push_back({{"element", e.ElementName()},
                              {"exc_kV", e.Excitation()},
                              {"electrodePotential_kV", e.ElectrodePotential()}});
    }
    out << DumpJson(json{{"file", s.Filename()},
                         {"description", s.Description()},
                         {"elements", s.Count()},
                         {"total_length", s.TotalLength()},
                         {"grid", rows},
                         {"electrodes", electrodes},
                         {"fringeJoins", fringeJoins}},
                    2)
        << "\n";
    return 0;
  }
  // In the text form, a blank line goes before the electrode block and before the fringe-join
  // block only when that block has lines.
  out << "File: " << s.Filename() << "\n";
  out << "Description: " << s.Description() << "\n";
  out << "Total number of elements: " << s.Count() << "\n";
  out << "Total length of system (m): " << FormatFixed(3, s.TotalLength()) << "\n\n";
  out << GridText(rows);
  const std::vector<std::string> electrodes = ElectrodeLines(s);
  if (!electrodes.empty()) out << "\n";
  for (const std::string& line : electrodes)
    out << line << "\n";
  const std::vector<std::string> joinLines = FringeJoinLines(joins);
  if (!joinLines.empty()) out << "\n";
  for (const std::string& line : joinLines)
    out << line << "\n";
  return 0;
}

// Refits the lenses' fringe joins to flat starts and says how much the optics at the image moved.
int SmoothFringes(const std::string& in, const std::string& outFile, bool asJson, std::ostream& out,
                  std::ostream& err) {
  // Output folders are made before loading, so a bad output path fails before any tracing work.
  if (!MakeOutputFolders(outFile, false, err)) return 1;
  Workspace w;
  if (!Load(w, in, err)) return 1;
  TSystem& s = *w.system;
  s.RefreshExcitations();
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", UserDataFolder());
  TraceSettings settings;
  // Both accuracies are set to 1e-12 and the extrapolation integrator is used, so the before and
  // after summaries differ by the refit rather than by solver noise.
  settings.absAcc = settings.relAcc =
      1e-12; // the changes may be small against the default accuracy
  settings.integrator = kIntegratorExtrapolation;
  // Picks the screen with the largest cen. The strict > keeps the first of two screens at the same
  // position, and screen stays 0 when the system has none.
  int screen = 0;
  for (int i = 0; i < s.Count(); ++i)
    if (s.ElementAt(i)->Kind() == kKindScreen &&
        (screen == 0 || s.ElementAt(i)->cen > s.ElementByNumber(screen)->cen))
      screen = s.ElementAt(i)->Number();
  // Both summaries use the same dictionary, settings and screen, so the only difference between
  // them is the fringe refit in between.
  const OpticsSummary before = SummariseOptics(s, dictionary, settings, screen);
  int smoothed = 0;
  // SmoothFringeJoins changes s in place. It returns one line per refitted join and counts the
  // refitted ends in smoothed.
  const std::vector<std::string> done = SmoothFringeJoins(s, &smoothed);
  const OpticsSummary after = SummariseOptics(s, dictionary, settings, screen);
  std::error_code ec;
  // As in Convert, the system takes the output file's absolute path before it is saved there.
  s.SetFilename(std::filesystem::absolute(outFile, ec).string());
  std::string error;
  if (!SaveSystem(s, outFile, &error, WriteFailure::Report)) {
    err << "pelmora: " << error << "\n";
    return 1;
  }
  const std::vector<std::string> changes = OpticsChangeLines(before, after);
  if (asJson) {
    out << DumpJson(json{{"file", outFile},
                         {"smoothed", smoothed},
                         {"joins", done},
                         {"changes", changes}},
                    2)
        << "\n";
    return 0;
  }
  // When nothing was refitted, a sentence replaces the empty list. The change lines and the Wrote
  // line still follow.
  if (done.empty()) out << "Every fringe join is smooth already\n";
  for (const std::string& line : done)
    out << line << "\n";
  out << "\n";
  for (const std::string& line : changes)
    out << line << "\n";
  // Singular "end" only for exactly one refitted end: 0 prints "0 ends", 1 prints "1 end".
  out << "Wrote " << outFile << " (" << smoothed << (smoothed == 1 ? " end" : " ends")
      << " refitted)\n";
  return 0;
}

// "Note: <what> lies outside the bore of MQU5 and MQU6 (...)".
std::string OutsideBoreNote(const std::string& what, const std::vector<std::string>& lenses) {
  // Joins the names as English: ["A"] gives "A", ["A","B"] gives "A and B", ["A","B","C"] gives
  // "A, B and C". Both callers call it only with a non-empty list.
  std::string names;
  for (std::size_t k = 0; k < lenses.size(); ++k)
    names += (k == 0 ? "" : k + 1 == lenses.size() ? " and " : ", ") + lenses[k];
  return "Note: " + what + " lies outside the bore of " + names +
         " (the design radius): the multipole expansion does not describe a real lens there";
}

int Fields(const std::string& file, double x, double y, double z, int element, bool asJson,
           std::ostream& out, std::ostream& err) {
  // CLI11 can parse nan or inf as doubles, so non-finite coordinates are refused here before
  // loading.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    err << "pelmora: X, Y and Z must be numbers\n";
    return 1;
  }
  Workspace w;
  if (!Load(w, file, err)) return 1;
  // SpotFields works in the lab frame when element is 0. Otherwise it takes the point in that
  // element's frame and also fills the local fields and labPoint. It returns false when the number
  // is not a multipole of the system.
  SpotFieldResult r;
  // Transverse offsets in um, as everywhere on the command line; the point itself in m.
  if (!SpotFields(*w.system, element, {x * 1e-6, y * 1e-6, z}, r)) {
    err << "pelmora: element " << element << " is not a multipole of this system\n";
    return 1;
  }
  if (asJson) {
    json j{{"B", Vec(r.B)}, {"E", Vec(r.E)}};
    if (element != 0) {
      j["B_local"] = Vec(r.BLocal);
      j["E_local"] = Vec(r.ELocal);
    }
    j["outsideBore"] = r.outsideBore;
    out << DumpJson(j) << "\n";
    return 0;
  }
  // Prints one vector as three named components with 15 decimals, followed by the unit.
  auto line = [&out](const char* name, const Vector3& v, const char* unit) {
    out << "  " << name << "x = " << FormatFixed(15, v.x) << "  " << name
        << "y = " << FormatFixed(15, v.y) << "  " << name << "z = " << FormatFixed(15, v.z) << "  "
        << unit << "\n";
  };
  // ElementByNumber is used only after SpotFields accepted the element, so the lookup names an
  // existing multipole.
  if (element != 0)
    out << "Position relative to " << w.system->ElementByNumber(element)->ElementName()
        << ": laboratory point x = " << FormatFixed(3, r.labPoint.x * 1e6)
        << " um, y = " << FormatFixed(3, r.labPoint.y * 1e6)
        << " um, z = " << FormatFixed(6, r.labPoint.z) << " m\n";
  out << "Total field in LAB frame\n";
  line("B", r.B, "T");
  line("E", r.E, "V/m");
  if (element != 0) {
    out << "Local field in ELEMENT frame\n";
    line("B", r.BLocal, "T");
    line("E", r.ELocal, "V/m");
  }
  // The outside-bore note is a warning, not an error: the fields are still printed and the exit
  // status stays 0.
  if (!r.outsideBore.empty()) out << OutsideBoreNote("the point", r.outsideBore) << "\n";
  return 0;
}

int FieldPlotCommand(const std::string& file, bool electric, const std::vector<double>& xy,
                     bool symmetry, const std::string& csv, bool asJson, std::ostream& out,
                     std::ostream& err) {
  Workspace w;
  if (!Load(w, file, err)) return 1;
  // Without --xy the line runs at x = y = 500 um. expected(2) makes CLI11 accept either no values
  // or exactly two.
  const double x = xy.size() > 0 ? xy[0] : 500;
  const double y = xy.size() > 1 ? xy[1] : 500;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    err << "pelmora: --xy must be two numbers (um)\n";
    return 1;
  }
  const FieldPlot plot =
      SystemFieldPlot(*w.system, electric ? kElectric : kMagnetic, x, y, symmetry);
  const std::string unit = electric ? "V/m" : "T";
  if (!csv.empty()) {
    // The CSV uses CRLF line ends and 17 significant digits, so doubles read back exactly.
    std::string text = "z (m),X (" + unit + "),Y (" + unit + "),Z (" + unit + ")\r\n";
    for (std::size_t k = 0; k < plot.z.size(); ++k)
      text += FormatGeneral(17, plot.z[k]) + "," + FormatGeneral(17, plot.field[0][k]) + "," +
              FormatGeneral(17, plot.field[1][k]) + "," + FormatGeneral(17, plot.field[2][k]) +
              "\r\n";
    if (!WriteText(csv, text, err)) return 1;
  }
  // The JSON output carries all samples even when a CSV was also written.
  if (asJson) {
    out << DumpJson(json{{"titles", plot.titles},
                         {"z", plot.z},
                         {"x", plot.field[0]},
                         {"y", plot.field[1]},
                         {"zfield", plot.field[2]},
                         {"outsideBore", plot.outsideBore}})
        << "\n";
    return 0;
  }
  for (const std::string& t : plot.titles)
    out << t << "\n";
  if (!plot.outsideBore.empty()) out << OutsideBoreNote("the line", plot.outsideBore) << "\n";
  // With --csv the text output stops after the titles and the bore note, because the samples are
  // already in the file.
  if (!csv.empty()) return 0;
  out << Column("z [m]", 12) << Column("X [" + unit + "]", 18) << Column("Y [" + unit + "]", 18)
      << Column("Z [" + unit + "]", 18) << "\n";
  for (std::size_t k = 0; k < plot.z.size(); ++k)
    out << Column(Fixed(6, plot.z[k]), 12) << Column(Fixed(10, plot.field[0][k]), 18)
        << Column(Fixed(10, plot.field[1][k]), 18) << Column(Fixed(10, plot.field[2][k]), 18)
        << "\n";
  return 0;
}

int Convert(const std::string& in, const std::string& outFile, bool asJson, std::ostream& out,
            std::ostream& err) {
  // Any readable system generation is loaded and saved again by SaveSystem under the output name.
  // Output folders are made first, so an unusable path fails before the load.
  if (!MakeOutputFolders(outFile, false, err)) return 1;
  Workspace w;
  if (!Load(w, in, err)) return 1;
  std::error_code ec;
  w.system->SetFilename(std::filesystem::absolute(outFile, ec).string());
  std::string error;
  if (!SaveSystem(*w.system, outFile, &error, WriteFailure::Report)) {
    err << "pelmora: " << error << "\n";
    return 1;
  }
  if (asJson)
    out << DumpJson(json{{"file", outFile}, {"elements", w.system->Count()}}) << "\n";
  else
    out << "Wrote " << outFile << " (" << w.system->Count() << " elements)\n";
  return 0;
}

// Console lines printed as they come.
class StreamConsole : public ConsoleSink {
public:
  // The referenced stream must outlive the console, because only a reference is kept.
  explicit StreamConsole(std::ostream& out) : out_(out) {}
  // Each line is flushed at once, so output interleaves correctly with prompts and with a reader
  // at the other end of a pipe. rfind(text, 0) == 0 is a prefix test; lines starting "? " are also
  // handed to onError when it is set.
  void AddLine(const std::string& text) override {
    out_ << text << "\n" << std::flush;
    if (onError && text.rfind("? ", 0) == 0) onError(text);
  }
  /// Hears every "? " line (a command error).
  std::function<void(const std::string&)> onError;

private:
  std::ostream& out_;
};

// The console: commands from a terminal with line editing and history, or from a stream (a
// pipe or a script) without prompts.
int Console(const std::string& file, const std::string& script, bool save, bool force,
            std::istream& in, bool interactive, std::ostream& out, std::ostream& err) {
  // printer is the tty's echo target, so everything the session writes reaches out through
  // StreamConsole::AddLine.
  StreamConsole printer(out);
  TpmTTY tty;
  tty.SetEcho(&printer);
  // With --save, SaveBackAllowed is checked before the session starts, so a refused save fails
  // before any command runs.
  if (save && !file.empty() && !SaveBackAllowed(file, force, err)) return 1;
  Session session(tty);
  // The tools with windows of their own run as subcommands here.
  session.RegisterAction(58, "GenFit", [&tty] {
    tty.AddLine("? GENFIT runs as: pelmora genfit FILE --var NAME,STEPS,RANGE,MEAN ... (or in the "
                "desktop program)");
  });
  session.RegisterAction(65, "Optimise", [&tty] {
    tty.AddLine(
        "? OPTIMISE runs as: pelmora optimise FILE --param NAME ... (or in the desktop program)");
  });
  session.SetTraceSummaries(true);
  session.AddHelpLine(
      "QUIT      leave the console (EXIT too; on a terminal it asks whether to save changes)");
  std::string error;
  // Start can fail, for example when the file does not load. Nothing has run yet then, so no
  // Finish is needed.
  if (!session.Start(file, &error)) {
    err << "pelmora: " << error << "\n";
    return 1;
  }
  int errors = 0;
  bool interrupted = false;
  if (!script.empty()) {
    // A folder would run as an empty script, a FIFO or /dev/zero never end.
    if (std::string why = RegularFileRefusal(script); !why.empty()) {
      err << "pelmora: " << why << "\n";
      return 1;
    }
    std::ifstream commands(script);
    if (!commands) {
      err << "pelmora: cannot read " << script << "\n";
      return 1;
    }
    // Each error of the script names its line.
    int line = 0;
    // Counts the error and prints it with the script name and the current line number. substr(2)
    // strips the "? " prefix. line is updated by the callback passed to RunCommands before each
    // command.
    printer.onError = [&](const std::string& text) {
      ++errors;
      err << "pelmora: " << script << ", line " << line << ": " << text.substr(2) << "\n";
    };
    // A script writes the backup once, at its end (or at Ctrl-C), not after every line.
    session.SetBackupsEnabled(false);
    {
      // Ctrl-C handling is limited to this block. Interrupted() is read before the guard goes out
      // of scope.
      InterruptGuard guard;
      // The last argument lets RunCommands continue only until Ctrl-C has been pressed.
      RunCommands(
          session, commands, [&line](int number) { line = number; },
          [] { return !InterruptGuard::Interrupted(); });
      interrupted = InterruptGuard::Interrupted();
    }
    session.SetBackupsEnabled(true);
    // Clearing onError stops later "? " lines, such as those of a save at the end, from counting
    // as script errors.
    printer.onError = {};
  } else if (interactive) {
    // Commands that ask a question read their answer through readline with the given prompt. A
    // null result (end of input) returns false.
    session.SetLineInput([](const std::string& prompt, std::string& line) {
      // readline returns a malloc'd string, which is why it is released with std::free rather than
      // delete.
      char* text = readline(prompt.c_str());
      if (!text) return false;
      line = text;
      std::free(text);
      return true;
    });
    // A null from readline (Ctrl-D or end of input) or a quit command ends the loop. Non-empty
    // lines enter the history, and each line is typed into the tty and taken back as a command.
    for (;;) {
      char* text = readline(TpmTTY::kPrompt);
      if (!text) break;
      const std::string line = text;
      std::free(text);
      if (!line.empty()) add_history(line.c_str());
      if (IsQuitCommand(line)) break;
      tty.NewPrompt();
      tty.Type(line);
      session.ExecuteCommand(tty.TakeCommand());
    }
    // A newline is written so the shell prompt starts on a fresh line after leaving the console.
    out << "\n";
    // Changes that would be lost: ask, unless --save saves them anyway.
    if (!save && !file.empty() && session.Modified()) {
      // A null answer counts as no. A failed save still calls Finish and returns 1.
      char* answer = readline(("Save the changes to " + file + "? (y/n) ").c_str());
      const bool yes = answer && (answer[0] == 'y' || answer[0] == 'Y');
      std::free(answer);
      if (yes && !SaveBack(session.system(), file, force, out, err)) {
        session.Finish();
        return 1;
      }
      if (!yes) out << "The changes were not saved to " << file << "\n";
    }
  } else {
    // Commands from a pipe: as a script.
    session.SetBackupsEnabled(false);
    {
      InterruptGuard guard;
      RunCommands(session, in, {}, [] { return !InterruptGuard::Interrupted(); });
      interrupted = InterruptGuard::Interrupted();
    }
    session.SetBackupsEnabled(true);
  }
  // Ctrl-C returns 130 before any save, even with --save, so a partly run script never overwrites
  // the file.
  if (interrupted) {
    err << "pelmora: stopped (Ctrl-C); the changes so far are in the backup, not in "
        << (file.empty() ? "a file" : file) << "\n";
    session.Finish();
    return 130;
  }
  // errors can only be non-zero in the script branch, because onError is set only there.
  if (errors > 0) {
    // A script that did not run as written is not saved over the user's file.
    err << "pelmora: " << errors << (errors == 1 ? " error" : " errors") << " in " << script
        << (save ? "; the system was not saved" : "") << "\n";
    session.Finish();
    return 1;
  }
  // The normal --save path runs only after the checks for Ctrl-C and script errors have passed.
  if (save && !file.empty() && !SaveBack(session.system(), file, force, out, err)) {
    session.Finish();
    return 1;
  }
  // A run, or a piped console without --save, warns on err about unsaved changes instead of
  // asking. The exit status stays 0.
  if (!interactive && !save && !file.empty() && session.Modified())
    err << "pelmora: the changes were not saved to " << file << " (SAVE or --save saves them)\n";
  // Finish is called on every path after a successful Start.
  session.Finish();
  return 0;
}

// A negative target means tracing through every stop. maxStep 0 means the option was not given, in
// which case automatic steps are used.
struct RayOptions {
  std::string ray;
  double target = -9999;
  double absAcc = 1e-9;
  double relAcc = 1e-9;
  double maxStep = 0;
  bool autoStep = false;
  int maxCalls = 50000;
  bool slits = false;
  bool tubes = false;
  bool json = false;
  std::optional<int> integrator;
};

// Every record the ray leaves at a stop, in order.
class StopRecorder : public HitRegistry {
public:
  // Records are copied in the order the tracer reports them. stops therefore lists the stops along
  // the ray.
  void RegisterHit(const RayRecord& r) override { records.push_back(r); }
  std::vector<RayRecord> records;
};

json RecordJson(const RayRecord& r) {
  return json{{"x", r.x},     {"y", r.y}, {"th", r.th},      {"ph", r.ph},
              {"dpp", r.dpp}, {"z", r.z}, {"index", r.index}};
}

int Ray(const std::string& file, const RayOptions& o, std::ostream& out, std::ostream& err) {
  // Negative accuracies are refused, and so is the case where both are zero. For example, absAcc 0
  // with relAcc 1e-9 passes.
  if (o.absAcc < 0 || o.relAcc < 0 || o.absAcc + o.relAcc <= 0) {
    err << "pelmora: the accuracies must not be negative, nor both zero\n";
    return 1;
  }
  // !(x < 1) also refuses NaN and infinity, along with values of 1 or more.
  if (!(o.absAcc < 1) || !(o.relAcc < 1)) {
    err << "pelmora: the accuracies must be finite numbers below 1\n";
    return 1;
  }
  if (o.maxCalls < 14) {
    err << "pelmora: --max-calls must be at least 14 (a segment's start takes 14 field calls)\n";
    return 1;
  }
  // Without --auto-step, a negative or NaN --max-step is refused; 0 counts as not given. An
  // explicit --max-step 0 is caught in RunCliCommand.
  if (!o.autoStep && o.maxStep != 0 && !(o.maxStep > 0)) {
    err << "pelmora: --max-step must be positive\n";
    return 1;
  }
  Workspace w;
  if (!Load(w, file, err)) return 1;
  // Link blocks need the dictionary; its cache goes to the user data folder as in the program.
  std::vector<std::string> folders;
  (void)GetSystemFolders(folders, "Pelmora/", false);
  // The dictionary cache goes to the fourth system folder when GetSystemFolders returned at least
  // four, otherwise to the program folder.
  const std::string cache = folders.size() >= 4 ? folders[3] : ProgramFolder();
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", cache);
  // Slits and tubes are set before RefreshExcitations and before the tracer is built over the
  // system.
  w.system->SetSlitsActive(o.slits);
  w.system->SetTubesActive(o.tubes);
  w.system->RefreshExcitations();
  TpmOptics tracer(*w.system, &dictionary);
  TraceSettings settings;
  settings.absAcc = o.absAcc;
  settings.relAcc = o.relAcc;
  settings.maxCalls = o.maxCalls;
  // Automatic steps are on whenever no positive maximum step was given. The --auto-step flag
  // itself only takes part in validation and in CLI11's exclusion of --max-step.
  settings.autoStep = o.maxStep > 0 ? false : true;
  if (o.maxStep > 0) settings.maxStep = o.maxStep;
  if (o.integrator) settings.integrator = *o.integrator;
  tracer.SetSettings(settings);
  StopRecorder stops;
  tracer.SetHits(&stops);
  double v[5];
  // ParseRayText fills all five values, and missing ones are 0 according to the option's help. For
  // example, "100,0,0.5" gives x 100 um, th 0.5 mr and the rest 0. Each value must also be finite.
  if (!ParseRayText(o.ray, v) ||
      !std::all_of(v, v + 5, [](double c) { return std::isfinite(c); })) {
    err << "pelmora: the ray's coordinates must be one to five numbers x,y,th,ph,de (um, um, mr, "
           "mr, %), not \""
        << o.ray << "\"\n";
    return 1;
  }
  if (const char* why =
          ImplausibleRay({w.system->SourceValue(9) * (1 + 0.02 * v[4]), v[0], v[1], v[2], v[3]})) {
    err << "pelmora: the ray \"" << o.ray << "\" has " << why << "\n";
    return 1;
  }
  RayRecord record;
  const int result = tracer.TraceRay(&record, false, o.target, v[0], v[1], v[2], v[3], v[4], 0, 0);
  // In JSON, only kTraceSolverFailed gives exit 1. Other results that are not kTraceDone still
  // return 0, with the result code in the object.
  if (o.json) {
    const TElement* outside = tracer.lastOutsideBore();
    json j{{"result", result},
           {"record", RecordJson(record)},
           {"stops", json::array()},
           {"calls", tracer.lastEvaluations()},
           {"outsideBore", outside ? json(outside->ElementName()) : json(nullptr)}};
    for (const RayRecord& r : stops.records)
      j["stops"].push_back(RecordJson(r));
    out << DumpJson(j) << "\n";
    return result == kTraceSolverFailed ? 1 : 0;
  }
  // The solver failed: the reason goes to err, and the last stop is added only when one was
  // recorded.
  if (result == kTraceSolverFailed) {
    // No answer: the record holds the last stop reached, or nothing at all.
    err << "pelmora: " << RayEndText(result, o.maxCalls, kCommandLineKnobs);
    if (!stops.records.empty()) err << "; the last stop reached: " << SingleRayLine(record);
    err << "\n";
    return 1;
  }
  out << SingleRayLine(record) << "\n";
  if (const TElement* outside = tracer.lastOutsideBore())
    out << "Note: " << RayOutsideBoreLine(*outside) << "\n";
  // Any other early end still prints the record on out. Its reason goes to err, and the exit
  // status stays 0.
  if (result != kTraceDone)
    err << "pelmora: " << RayEndText(result, o.maxCalls, kCommandLineKnobs) << "\n";
  return 0;
}

int Example(const std::string& outFile, const std::string& which, bool tune, bool asJson,
            std::ostream& out, std::ostream& err) {
  if (!MakeOutputFolders(outFile, false, err)) return 1;
  Workspace w;
  const ExampleSystem* example = nullptr;
  // The first matching key is not kept on its own: the loop continues, so the last entry whose key
  // equals which is used.
  for (const ExampleSystem& e : ExampleSystems())
    if (which == e.key) example = &e;
  if (!example) {
    err << "pelmora: --system must be triplet, quadruplet or doublet\n";
    return 1;
  }
  example->build(*w.system);
  json result{{"system", which}};
  if (tune) {
    double u[2];
    // The tuning starts from the knob values of the excitations the example just built.
    // FocusSystem updates u in place and returns its step count, or a negative value when it does
    // not converge.
    KnobValues(*w.system, example->knobs, u); // from the built excitations
    const int steps = FocusSystem(*w.system, example->knobs, example->zImage, u);
    // A failed focus search returns before saving, so no file is written.
    if (steps < 0) {
      err << "pelmora: the focus search did not converge\n";
      return 1;
    }
    result["focusSteps"] = steps;
    result["knobs"] = {u[0], u[1]};
    if (!asJson)
      out << "Focused in " << steps << " steps: " << FormatGeneral(10, u[0]) << ", "
          << FormatGeneral(10, u[1]) << "\n";
  }
  double m[2] = {};
  // Demagnification is the reciprocal of each magnification. For example, m = 0.04 gives a
  // demagnification of 25. It is reported only when ImageMagnification succeeds.
  if (ImageMagnification(*w.system, example->zImage, m)) {
    result["demagnification"] = {1 / m[0], 1 / m[1]};
    if (!asJson)
      out << "Demagnification: x " << FormatGeneral(5, 1 / m[0]) << ", y "
          << FormatGeneral(5, 1 / m[1]) << "\n";
  }
  std::string error;
  if (!SaveSystem(*w.system, outFile, &error, WriteFailure::Report)) {
    err << "pelmora: " << error << "\n";
    return 1;
  }
  result["file"] = outFile;
  result["elements"] = w.system->Count();
  if (asJson)
    out << DumpJson(result) << "\n";
  else
    out << "Wrote " << outFile << " (" << w.system->Count() << " elements)\n";
  return 0;
}

struct MatrixOptions {
  double from = 0;
  double to = 0;
  std::string units = "um-mr";
  bool json = false;
  SolverOptions solver;
};

// The system and a tracer with the solver settings of the options (link blocks applied through
// the dictionary); false with a message.
struct MatrixWorkspace {
  Workspace w;
  std::unique_ptr<TpmParam> dictionary;
  std::unique_ptr<TpmOptics> tracer;
};

bool OpenForMatrix(const std::string& file, const SolverOptions& solver, MatrixWorkspace& m,
                   std::ostream& err) {
  RaySettings settings;
  std::string why;
  // why is filled either by LoadSolverSettings or by the assignment from CheckRaySettings. The
  // settings are checked before the file is loaded.
  if (!LoadSolverSettings(solver, settings, &why) || !(why = CheckRaySettings(settings)).empty()) {
    err << "pelmora: " << why << "\n";
    return false;
  }
  if (!Load(m.w, file, err)) return false;
  m.w.system->RefreshExcitations();
  // Excitations are refreshed before the tracer is built, as in Ray.
  m.dictionary = std::make_unique<TpmParam>(ProgramFolder() + "Parameters.CSV", UserDataFolder());
  m.tracer = std::make_unique<TpmOptics>(*m.w.system, m.dictionary.get());
  m.tracer->SetSettings(TraceSettingsOf(settings));
  return true;
}

// The transfer matrix between two planes, its determinants and the principal planes measured
// from those planes.
int Matrix(const std::string& file, const MatrixOptions& o, std::ostream& out, std::ostream& err) {
  // Only "um-mr" and "m-rad" are accepted; anything else maps to -1 and is refused.
  const int units = o.units == "um-mr"   ? kUnitsMicronMilliradian
                    : o.units == "m-rad" ? kUnitsMetreRadian
                                         : -1;
  if (units < 0) {
    err << "pelmora: --units must be um-mr or m-rad\n";
    return 1;
  }
  // NaN and infinity are refused along with negative positions. The order of from and to is left
  // to ComputeTransferMatrix.
  if (!std::isfinite(o.from) || !std::isfinite(o.to) || o.from < 0 || o.to < 0) {
    err << "pelmora: --from and --to must be positions at or after the source (m)\n";
    return 1;
  }
  MatrixWorkspace mw;
  if (!OpenForMatrix(file, o.solver, mw, err)) return 1;
  TransferMatrix m;
  const int status = ComputeTransferMatrix(*mw.w.system, *mw.tracer, o.from, o.to, units, m);
  // The planes do not depend on the units shown.
  const TransferMatrix micro = InMicronsAndMilliradians(m, units);
  // The array is indexed as planes[plane][axis]: planes[0][0] is Hx1, planes[1][0] is Hx2,
  // planes[0][1] is Hy1 and planes[1][1] is Hy2. It stays zero when valid is false.
  double planes[2][2] = {};
  const bool valid = status == kMatrixOk && PrincipalPlanesOf(micro, o.from, o.to, planes);
  if (o.json) {
    // m.m holds four entries per axis: A, B, C and D of x at indices 0-3 and those of y at indices
    // 4-7.
    auto plane = [&](int axis) {
      return json{{"A", m.m[4 * axis]},
                  {"B", m.m[4 * axis + 1]},
                  {"C", m.m[4 * axis + 2]},
                  {"D", m.m[4 * axis + 3]}};
    };
    out << DumpJson(json{{"status", status},
                         {"units", o.units},
                         {"x", plane(0)},
                         {"y", plane(1)},
                         {"detX", m.DetX()},
                         {"detY", m.DetY()},
                         {"planes",
                          {{"valid", valid},
                           {"Hx1", planes[0][0]},
                           {"Hx2", planes[1][0]},
                           {"Hy1", planes[0][1]},
                           {"Hy2", planes[1][1]}}}})
        << "\n";
    // Any status other than kMatrixOk exits with 1, even though the JSON is printed.
    return status == kMatrixOk ? 0 : 1;
  }
  const char* unit = units == kUnitsMetreRadian ? "m, rad" : "um, mr";
  out << "Transfer matrix from z = " << FormatFixed(4, o.from) << " to z = " << FormatFixed(4, o.to)
      << " m (" << unit << ")\nMatrix status: " << status << "\n";
  // A reference ray that did not reach the planes leaves no matrix to show, not one of zeros.
  for (int axis = 0; axis < 2 && status != kMatrixRayLost; ++axis) {
    const double* a = m.m + 4 * axis;
    out << (axis == 0 ? "X" : "Y") << ": A " << FormatGeneral(12, a[0]) << "  B "
        << FormatGeneral(12, a[1]) << "  C " << FormatGeneral(12, a[2]) << "  D "
        << FormatGeneral(12, a[3]) << "  Det " << FormatGeneral(12, axis == 0 ? m.DetX() : m.DetY())
        << "\n";
  }
  if (valid)
    out << "Principal planes (m): Hx1 " << FormatFixed(15, planes[0][0]) << "  Hx2 "
        << FormatFixed(15, planes[1][0]) << "  Hy1 " << FormatFixed(15, planes[0][1]) << "  Hy2 "
        << FormatFixed(15, planes[1][1]) << "\n";
  else
    out << "Principal planes: not defined (a plane without focusing, or no matrix)\n";
  // The lost-ray explanation goes to err in addition to the status printed on out.
  if (status == kMatrixRayLost)
    err << "pelmora: the reference ray did not reach both planes (the solver failed; see "
           "--max-calls, --abs-acc, "
           "--rel-acc)\n";
  return status == kMatrixOk ? 0 : 1;
}

int Planes(const std::string& file, const SolverOptions& solver, bool asJson, std::ostream& out,
           std::ostream& err) {
  MatrixWorkspace mw;
  if (!OpenForMatrix(file, solver, mw, err)) return 1;
  // ComputePrincipalPlanes stores the planes in the system's planes member, which is indexed like
  // the planes array in Matrix, as [plane][axis].
  const bool valid = ComputePrincipalPlanes(*mw.w.system, *mw.tracer);
  if (asJson && valid) {
    const auto& h = mw.w.system->planes;
    out << DumpJson(json{{"X0", h[0][0]}, {"X1", h[1][0]}, {"Y0", h[0][1]}, {"Y1", h[1][1]}})
        << "\n";
    return 0;
  }
  // A failure always prints a text message on err, with or without --json. Under --json, RunCli
  // turns that message into the JSON error object.
  if (!valid) {
    err << "pelmora: the lens section has no principal planes (no focusing in a plane, or the "
           "reference ray "
           "did not reach the end of the lenses: "
        << kCommandLineKnobs << ")\n";
    return 1;
  }
  for (const std::string& line : PrincipalPlaneLines(*mw.w.system))
    out << line << "\n";
  return 0;
}

} // namespace

namespace {

// Under --json the error stream carries one JSON object: the status, every message line (without
// the "pelmora: " prefix) and, for a failure, the first of them as "error".
void JsonMessages(const std::string& text, int status, std::ostream& err) {
  // For example, the text "pelmora: cannot read x\nmore\n" with status 1 gives
  // {"status":1,"messages":["cannot read x","more"],"error":"cannot read x"}. Empty lines are
  // dropped.
  json messages = json::array();
  for (std::string_view line : SplitLines(text)) {
    // The prefix is removed only at the start of a line. Lines without it are kept as they stand.
    if (line.substr(0, 9) == "pelmora: ") line.remove_prefix(9);
    if (!line.empty()) messages.push_back(std::string(line));
  }
  json j{{"status", status}, {"messages", messages}};
  if (status != 0 && !messages.empty()) j["error"] = messages[0];
  err << DumpJson(j) << "\n";
}

} // namespace

// The command line without the JSON wrapping of its messages.
int RunCliCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err) {
  bool jsonAsked = false;
  // --json is found by an exact argument match anywhere in argv, before CLI11 has parsed anything.
  for (int i = 1; i < argc; ++i)
    jsonAsked = jsonAsked || std::string(argv[i]) == "--json";
  std::ostringstream captured;
  // Under --json, everything written to err, including CLI11's parse errors, is collected in
  // captured and not printed directly.
  const int status = RunCliCommand(argc, argv, out, jsonAsked ? captured : err);
  // Nothing is written to err when nothing was captured. A clean JSON run therefore leaves err
  // empty.
  if (jsonAsked && !captured.str().empty()) JsonMessages(captured.str(), status, err);
  return status;
}

int RunCliCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Pelmora: ion-optical design and analysis of MeV ion microprobe beamlines",
               "pelmora"};

  QuadFieldOptions quad;
  CLI::App* quadField = app.add_subcommand(
      "quad-field", "By(z) through the example quadrupole and its effective length");
  quadField->add_option("--x", quad.x_um, "x of the line, um")->capture_default_str();
  quadField->add_option("--y", quad.y_um, "y of the line, um")->capture_default_str();
  quadField->add_option("--from", quad.from_m, "first z, m")->capture_default_str();
  quadField->add_option("--to", quad.to_m, "last z, m")->capture_default_str();
  quadField->add_option("--step", quad.step_m, "z step, m")->capture_default_str();
  quadField->add_flag("--json", quad.json, "JSON output");

  // Several subcommands bind these same variables. require_subcommand(0, 1) below lets at most one
  // subcommand be parsed, so only its values are set.
  std::string file, csv, outFile;
  bool asJson = false;

  CLI::App* info =
      app.add_subcommand("info", "The system as a grid: elements, positions, strengths");
  info->add_option("FILE", file, "system file (.pvsx or legacy .pvs)")->required();
  info->add_option("--csv", csv, "also write the system summary CSV to this file");
  info->add_flag("--json", asJson, "JSON output");

  double px = 0, py = 0, pz = 0;
  int element = 0;
  CLI::App* fields = app.add_subcommand("fields", "Total B and E at a point (spot fields)");
  fields->add_option("FILE", file, "system file")->required();
  fields->add_option("X", px, "x, um")->required();
  fields->add_option("Y", py, "y, um")->required();
  fields->add_option("Z", pz, "z, m (from the source; with --element from the lens centre)")
      ->required();
  fields->add_option("--element", element, "give the point in the frame of this multipole");
  fields->add_flag("--json", asJson, "JSON output");

  bool electric = false, symmetry = false;
  std::vector<double> xy;
  CLI::App* plot = app.add_subcommand("field-plot", "The system field along z: 499 samples");
  plot->add_option("FILE", file, "system file")->required();
  plot->add_flag("--electric", electric, "electric field instead of magnetic");
  // expected(2) makes --xy take exactly two numbers.
  plot->add_option("--xy", xy, "X_UM Y_UM of the line (default 500 500)")->expected(2);
  plot->add_flag("--symmetry", symmetry, "add the field at (-x, -y) to the transverse components");
  plot->add_option("--csv", csv, "write the samples to this CSV file");
  plot->add_flag("--json", asJson, "JSON output");

  std::string inFile;
  CLI::App* convert = app.add_subcommand("convert", "Read any system file generation, write XML");
  convert->add_option("IN", inFile, "system file to read")->required();
  convert->add_option("OUT", outFile, "XML system file to write")->required();
  convert->add_flag("--json", asJson, "JSON output");

  CLI::App* smooth = app.add_subcommand(
      "smooth-fringes",
      "Refit every lens's Enge fringes to a flat start at the body (same integral and first "
      "moment) "
      "and tell how much the matrix and the third-order aberrations at the last screen moved");
  smooth->add_option("FILE", inFile, "system file to read")->required();
  smooth->add_option("--out", outFile, "XML system file to write")->required();
  smooth->add_flag("--json", asJson, "JSON output");

  CLI::App* example = app.add_subcommand("example", "Write the example microprobe system");
  example->add_option("OUT", outFile, "XML system file to write")->required();
  std::string exampleKind = "triplet";
  bool tune = false;
  example->add_option("--system", exampleKind, "triplet, quadruplet or doublet")
      ->capture_default_str();
  example->add_flag("--tune", tune,
                    "find the focusing excitations first (Newton steps on traced rays)");
  example->add_flag("--json", asJson, "JSON output");

  // The console and run subcommands share these flags, and only the parsed one of the two sets
  // them.
  bool save = false, force = false;
  std::string script;
  CLI::App* console =
      app.add_subcommand("console", "The command language on a system (or on the backup)");
  console->add_option("FILE", file, "system file to work on; without one the backup is restored");
  console->add_flag("--save", save,
                    "write the changed system back to FILE at the end (beside a legacy .pvs file, "
                    "as .pvsx)");
  console->add_flag("--force", force, "with --save: overwrite the .pvsx beside a legacy file");

  CLI::App* run = app.add_subcommand("run", "Run a script of console commands on a system");
  run->add_option("FILE", file, "system file")->required();
  run->add_option("SCRIPT", script, "file of console commands, one per line")->required();
  run->add_flag("--save", save,
                "write the changed system back to FILE at the end (beside a legacy .pvs file, as "
                ".pvsx)");
  run->add_flag("--force", force, "with --save: overwrite the .pvsx beside a legacy file");

  RayOptions rayOptions;
  CLI::App* ray = app.add_subcommand("ray", "Trace one ray and print its final record");
  ray->add_option("FILE", file, "system file")->required();
  ray->add_option("RAY", rayOptions.ray, "x,y,th,ph,de: um, um, mr, mr, % (missing values are 0)")
      ->required();
  ray->add_option("--target", rayOptions.target, "last plane, m (negative: through every stop)");
  ray->add_option("--abs-acc", rayOptions.absAcc, "absolute accuracy")->capture_default_str();
  ray->add_option("--rel-acc", rayOptions.relAcc, "relative accuracy")->capture_default_str();
  // The option pointer is kept for the exclusion with --auto-step and for the count() check at
  // dispatch.
  auto* maxStep = ray->add_option("--max-step", rayOptions.maxStep, "maximum step, m");
  ray->add_flag("--auto-step", rayOptions.autoStep, "half the shortest multipole (the default)")
      ->excludes(maxStep);
  ray->add_option("--max-calls", rayOptions.maxCalls, "field calls per segment")
      ->capture_default_str();
  ray->add_flag("--slits", rayOptions.slits, "slits stop rays");
  ray->add_flag("--tubes", rayOptions.tubes, "beam tubes stop rays");
  ray->add_flag("--json", rayOptions.json, "JSON output");
  AddIntegratorOption(ray, rayOptions.integrator);

  MatrixOptions matrixOptions;
  CLI::App* matrix =
      app.add_subcommand("matrix", "Transfer matrices of the x and y planes between two planes");
  matrix->add_option("FILE", file, "system file")->required();
  matrix->add_option("--from", matrixOptions.from, "first plane, m")->required();
  matrix->add_option("--to", matrixOptions.to, "second plane, m")->required();
  matrix->add_option("--units", matrixOptions.units, "um-mr or m-rad")->capture_default_str();
  matrix->add_flag("--json", matrixOptions.json, "JSON output");
  AddSolverOptions(matrix, matrixOptions.solver);

  CLI::App* planes = app.add_subcommand("planes", "The principal planes of the lens section");
  planes->add_option("FILE", file, "system file")->required();
  SolverOptions planesSolver;
  AddSolverOptions(planes, planesSolver);
  // planes has its own JSON flag and solver options, separate from the shared asJson and from
  // matrixOptions.
  bool planesJson = false;
  planes->add_flag("--json", planesJson, "JSON output: the planes X0, X1, Y0, Y1 in m");

  TraceCliOptions traceOptions;
  CLI::App* trace = AddTraceCommand(app, traceOptions);
  // Both trace and envelope use TraceCliOptions. The envelope field is set only at dispatch.
  TraceCliOptions envelopeOptions;
  CLI::App* envelope = AddEnvelopeCommand(app, envelopeOptions);
  OptimiseCliOptions optimiseOptions;
  CLI::App* optimise = AddOptimiseCommand(app, optimiseOptions);
  GenFitCliOptions genfitOptions;
  CLI::App* genfit = AddGenFitCommand(app, genfitOptions);

  bool version = false;
  app.add_flag("--version", version, "print the version and end");
  // This allows zero or one subcommand: none shows the help, and two are refused by the parser.
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help ends with 0; every misuse of the command line is bad input: 1.
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 1;
  }
  if (version) {
    // parts start at zero, and only the first three are printed.
    std::uint16_t parts[4] = {};
    (void)GetVersionInfo(parts);
    out << "pelmora " << parts[0] << "." << parts[1] << "." << parts[2] << "\n";
    return 0;
  }
  if (app.get_subcommands().empty()) {
    // Alone, the program shows what it can do.
    out << app.help();
    return 0;
  }
  if (quadField->parsed()) return QuadField(quad, out, err);
  if (info->parsed()) return Info(file, csv, asJson, out, err);
  if (fields->parsed()) return Fields(file, px, py, pz, element, asJson, out, err);
  if (plot->parsed()) return FieldPlotCommand(file, electric, xy, symmetry, csv, asJson, out, err);
  if (convert->parsed()) return Convert(inFile, outFile, asJson, out, err);
  if (smooth->parsed()) return SmoothFringes(inFile, outFile, asJson, out, err);
  if (example->parsed()) return Example(outFile, exampleKind, tune, asJson, out, err);
  // The console is interactive only when stdin is a terminal and out is std::cout. With any other
  // output stream, stdin is read as a script without prompts.
  if (console->parsed())
    return Console(file, {}, save, force, std::cin, isatty(STDIN_FILENO) && &out == &std::cout, out,
                   err);
  // run never uses line editing. Its commands come from the SCRIPT file.
  if (run->parsed()) return Console(file, script, save, force, std::cin, false, out, err);
  if (trace->parsed()) return TraceCommand(traceOptions, out, err);
  if (envelope->parsed()) {
    envelopeOptions.envelope = true;
    return TraceCommand(envelopeOptions, out, err);
  }
  if (optimise->parsed()) return OptimiseCommand(optimiseOptions, out, err);
  if (genfit->parsed()) return GenFitCommand(genfitOptions, out, err);
  if (matrix->parsed()) return Matrix(file, matrixOptions, out, err);
  if (planes->parsed()) return Planes(file, planesSolver, planesJson, out, err);
  if (ray->parsed()) {
    // Ray reads a maxStep of 0 as "not given". count() shows the option was typed, so an explicit
    // --max-step 0 or a negative value is refused here.
    if (maxStep->count() > 0 && !(rayOptions.maxStep > 0)) {
      err << "pelmora: --max-step must be positive\n";
      return 1;
    }
    return Ray(file, rayOptions, out, err);
  }
  return 0;
}

} // namespace pelmora
