/*
 * Defines the trace and envelope subcommands, which share one set of run options, and
 * TraceCommand, which serves both. TraceCommand checks every option, makes the output folders and
 * loads the settings, the system and any external rays before the long run starts, then runs
 * RunTrace under an InterruptGuard. Only the root of a process group writes results: the envelope
 * branch writes an SVG and/or a beam-size CSV, the trace branch draws each screen's views to PNG,
 * per-screen CSV and text or JSON. The exit status is 0, 1 on failure, or 130 for a run stopped by
 * Ctrl-C.
 */
#include "cli/trace_cli.h"

#include "analysis/envelope.h"
#include "analysis/matrix.h"
#include "analysis/rayplot.h"
#include "app/session.h"
#include "app/system_grid.h"
#include "base/report.h"
#include "cli/cli_support.h"
#include "commands/params.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/image.h"
#include "screens/spot_plot.h"
#include "screens/table.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "util/fileio.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/random.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace pelmora {
namespace {

using nlohmann::json;

// Says how many rays of the run failed (result 1) and why; true when every ray failed, so that the
// run has no result at all.
bool FailedRays(const TpmOptics& tracer, long maxCalls, std::ostream& err) {
  // No failed rays: nothing is said and the run keeps its result.
  if (tracer.raysFailed() <= 0) return false;
  err << "pelmora: " << SolverFailedLine(tracer.raysFailed(), maxCalls, kCommandLineKnobs) << "\n";
  // 3 failed of 100 prints the line but returns false, so the caller keeps its own status; 100 of
  // 100 returns true.
  return tracer.raysFailed() >= tracer.rayCount();
}

// Shortest text that reads back to the same double.
std::string Exact(double v) {
  // to_chars without a format writes the shortest round-trip form, which fits well within 32
  // characters.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  // to_chars writes no terminating zero; the string is built from the start up to r.ptr.
  return std::string(text, r.ptr);
}

json SummaryJson(const ScreenPage& page) {
  // A screen no ray reached gets JSON null rather than a summary of nothing.
  if (page.hits.empty()) return nullptr;
  ScreenSummary s;
  ComputeScreenSummary(page, s);
  json j;
  // The five names follow the order of s.coord.
  const char* names[5] = {"x", "y", "th", "ph", "dpp"};
  for (int c = 0; c < 5; ++c) {
    const CoordSummary& v = s.coord[c];
    j[names[c]] = {
        {"mean", v.mean}, {"fwhm", v.fwhm}, {"max", v.max}, {"min", v.min}, {"range", v.range}};
  }
  // |largest| + |smallest| of the ratios x/th and y/ph: 0 for a point focus.
  j["ratioSpan_um_per_mr"] = s.ratioSpan;
  // The share of hits inside squares of half-side 0.05, 0.5 and 5 um.
  j["withinSquare_pct"] = {{"halfSide0.05um", s.within[0]},
                           {"halfSide0.5um", s.within[1]},
                           {"halfSide5um", s.within[2]}};
  return j;
}

// Every hit, with the start of its ray at the object plane (the reference ray starts at 0).
std::string ScreenCsv(const ScreenPage& page, const std::vector<RayStart>& starts) {
  // Units as the header says: positions um, angles mr, momentum spread %, z in m.
  std::string text = "index,x_um,y_um,th_mr,ph_mr,dpp_pct,z_m,x0_um,y0_um,th0_mr,ph0_mr,dpp0_pct\n";
  for (const RayRecord& r : page.hits) {
    // An index that is negative or past the end of starts takes the all-zero start, as the
    // reference ray does.
    const RayStart s = r.index >= 0 && std::size_t(r.index) < starts.size()
                           ? starts[std::size_t(r.index)]
                           : RayStart{};
    // Every value goes through Exact, so a reader gets back the same doubles.
    text += std::to_string(r.index) + "," + Exact(r.x) + "," + Exact(r.y) + "," + Exact(r.th) +
            "," + Exact(r.ph) + "," + Exact(r.dpp) + "," + Exact(r.z) + "," + Exact(s.x) + "," +
            Exact(s.y) + "," + Exact(s.th) + "," + Exact(s.ph) + "," + Exact(s.dpp) + "\n";
  }
  return text;
}

} // namespace

namespace {

// The options of a run, shared by trace and envelope.
void AddRunOptions(CLI::App* t, TraceCliOptions& o) {
  // The system file is the one required positional argument.
  t->add_option("FILE", o.file, "system file")->required();
  t->add_option("--mode", o.mode, "single, stepped, random or external");
  t->add_option("--source", o.source, "rect, ellipt, gauss or two-slits");
  // --surface and --volume exclude each other, as do --slits and --no-slits and --tubes and
  // --no-tubes.
  auto* surface =
      t->add_flag("--surface", o.surface, "rays on the surface of the source's phase space");
  t->add_flag("--volume", o.volume, "rays filling the source's phase space")->excludes(surface);
  t->add_option("--energy", o.energy, "mono, rect or gauss");
  t->add_option("-n", o.n, "number of rays (stepped: rays in the ring)");
  t->add_option("--ray", o.ray, "the single ray: x,y,th,ph,de (um, um, mr, mr, %)");
  t->add_option("--ray-file", o.rayFile, "external ray set (CSV or TRIM)");
  t->add_flag("--convolute", o.convolute, "convolve external rays with the source size");
  t->add_option("--second-slit", o.secondSlit,
                "two slits: the element number of the second slit (0: the next)");
  auto* slits = t->add_flag("--slits", o.slits, "slits stop rays");
  t->add_flag("--no-slits", o.noSlits, "slits do not stop rays")->excludes(slits);
  auto* tubes = t->add_flag("--tubes", o.tubes, "beam tubes stop rays");
  t->add_flag("--no-tubes", o.noTubes, "beam tubes do not stop rays")->excludes(tubes);
  t->add_flag("--ripple", o.ripple, "excitation ripple (random mode)");
  // Each of these three takes exactly two values.
  t->add_option("--source-width", o.width, "the source's full widths X Y, um (this run only)")
      ->expected(2);
  t->add_option("--source-divergence", o.divergence,
                "the source's full angles TH PH, mr (this run only)")
      ->expected(2);
  t->add_option("--energy-spread", o.energySpread,
                "the source's energy spread (fwhm): absolute keV and relative % (this run only)")
      ->expected(2);
  AddSolverOptions(t, o.solver);
  t->add_option("--seed", o.seed, "seed of the random rays (a repeatable run)");
  // 0 leaves the choice to CliRunThreads, which takes a positive request as it is and otherwise
  // shares the machine's cores.
  t->add_option(
       "--threads", o.threads,
       "threads that trace the rays (default: every core); the results are the same for any number")
      ->check(CLI::Range(0, MaxRunThreads()));
  t->add_flag("--yes", o.yes, "answer yes to the run's questions (an object slit away from z = 0)");
  // The flag has no variable of its own; its callback clears o.progress.
  t->add_flag_callback(
      "--no-progress", [&o] { o.progress = false; }, "no progress bar");
}

} // namespace

// The run options plus the image, CSV and JSON outputs of a trace; returns the subcommand.
CLI::App* AddTraceCommand(CLI::App& app, TraceCliOptions& o) {
  CLI::App* t = app.add_subcommand(
      "trace", "A trace run: many rays through the system, collected on the screens");
  AddRunOptions(t, o);
  t->add_option("--png", o.pngDir, "write DIR/<screen>_<view>.png for the views of --view");
  t->add_option("--view", o.views, "x-y, x-th, y-ph, th-de, ph-de (default x-y)");
  t->add_option("--pixels", o.pixels, "image side: 32, 64, 128, 256 or 512");
  t->add_option("--colour-map", o.colourMap,
                "Rainbow, Thermal, \"Grey +\", \"Grey -\" or \"ZnS phosphor\"");
  t->add_flag("--show-all", o.showAll, "show all pixels with at least 1 ray");
  auto* equal = t->add_flag(
      "--equal-scales", o.equalScales,
      "x-y images: the same range (the larger) on both axes, so that the spot keeps its shape");
  t->add_flag("--raw-png", o.rawPng,
              "write the bare pixel image, without axes, colour bar and labels");
  // A manual range and --equal-scales cannot be given together.
  t->add_option(
       "--range", o.range,
       "manual full ranges H V of the image in the view's units (x, y um; th, ph mr; de %)")
      ->expected(2)
      ->excludes(equal);
  t->add_option("--offset", o.offset, "axial offset of the image, m");
  t->add_option("--filter", o.filterScreen, "show only rays that hit this screen (element number)");
  t->add_option("--filter-shape", o.filterShape, "square or circle");
  t->add_option("--filter-width", o.filterWidth, "filter width or diameter, um");
  t->add_option("--csv", o.csvDir, "write DIR/<screen>.csv with every hit");
  t->add_flag("--json", o.json, "JSON output");
  return t;
}

// The envelope reuses the run options and TraceCommand; that function takes its envelope branch on
// o.envelope, which none of these options sets.
CLI::App* AddEnvelopeCommand(CLI::App& app, TraceCliOptions& o) {
  CLI::App* t =
      app.add_subcommand("envelope", "Beam envelopes of a trace run: x and y against z over the "
                                     "elements as SVG, the beam's size along z as CSV");
  AddRunOptions(t, o);
  t->add_option("--svg", o.svg, "the picture to write");
  t->add_option("--csv", o.sizeCsv,
                "write the beam's size along z: z (m), rays reaching it, mean, rms about the mean "
                "and largest |x| and |y| "
                "(um); every ray of the run is used");
  // capture_default_str puts the default value into the help text.
  t->add_option("--csv-rows", o.sizeRows, "rows of the table, evenly spaced over the z range")
      ->capture_default_str()
      ->check(CLI::Range(2, 1000000));
  t->add_option("--style", o.svgStyle,
                "figure: white, with axes, names and a legend; window: the desktop window's look "
                "in the system's colours")
      ->capture_default_str()
      ->check(CLI::IsMember({"figure", "window"}));
  t->add_option("--width", o.svgWidth, "width in pixels")
      ->capture_default_str()
      ->check(CLI::Range(100, 20000));
  t->add_option("--height", o.svgHeight, "height in pixels")
      ->capture_default_str()
      ->check(CLI::Range(100, 20000));
  t->add_option("--z-range", o.zRange, "manual z range ZMIN ZMAX, m (default: Auto)")->expected(2);
  t->add_option("--y-range", o.yRange, "manual full height of both panels, um (default: Auto)");
  t->add_flag("--no-planes", o.noPlanes, "do not compute and draw the principal planes");
  t->add_flag("--json", o.json, "JSON output: the settings, the rays and the files written");
  return t;
}

// Order matters: every check that can fail quickly comes before the output folders, the system
// load and the run, so a bad option costs no tracing time.
int TraceCommand(TraceCliOptions o, std::ostream& out, std::ostream& err) {
  // Prints the reason and returns 1, so each check ends with return bad(...).
  auto bad = [&err](const std::string& text) {
    err << "pelmora: " << text << "\n";
    return 1;
  };
  // The settings: the backup of the desktop program, or a given block; then the options.
  RaySettings s;
  if (std::string why; !LoadSolverSettings(o.solver, s, &why)) return bad(why);
  // An empty reason means the request was applied to s.
  if (const std::string why = RaySettingsFromRequest(o, s); !why.empty())
    return bad(RequestText(why, RequestWords::Flags));

  // The image settings.
  std::vector<int> views;
  // With no --view, only the x-y view is drawn.
  for (const std::string& v : o.views.empty() ? std::vector<std::string>{"x-y"} : o.views) {
    const int view = ViewOfName(v);
    if (view < 0) return bad("--view must be x-y, x-th, y-ph, th-de or ph-de, not \"" + v + "\"");
    views.push_back(view);
  }
  // Index into 32, 64, 128, 256, 512: the default 1 is 64; --pixels 128 gives index 2, and 100
  // gives -1 and an error.
  int pixelIndex = 1;
  if (o.pixels) {
    pixelIndex = NameIndex(std::to_string(*o.pixels), {"32", "64", "128", "256", "512"});
    if (pixelIndex < 0) return bad("--pixels must be 32, 64, 128, 256 or 512");
  }
  // A map is picked by name or by its number, e.g. "2" picks map 2; the default is map 0.
  int map = 0;
  if (!o.colourMap.empty()) {
    map = -1;
    for (int k = 0; k < kColourMapCount; ++k)
      if (o.colourMap == ColourMapName(k) || o.colourMap == std::to_string(k)) map = k;
    if (map < 0)
      return bad(
          "--colour-map must be Rainbow, Thermal, \"Grey +\", \"Grey -\" or \"ZnS phosphor\"");
  }
  const int shape = NameIndex(o.filterShape, {"square", "circle"});
  if (shape < 0) return bad("--filter-shape must be square or circle");
  // Written as !(w > 0) so a NaN width is refused too.
  if (!(o.filterWidth > 0)) return bad("--filter-width must be positive");
  if (!std::isfinite(o.offset)) return bad("--offset must be a number");
  // Both widths must lie strictly between 0 and 1e12.
  if (!o.range.empty() &&
      !(o.range[0] > 0 && o.range[1] > 0 && o.range[0] < 1e12 && o.range[1] < 1e12))
    return bad("--range needs two positive widths");

  // An envelope run with no file to write would trace for nothing.
  if (o.envelope && o.svg.empty() && o.sizeCsv.empty())
    return bad("envelope needs --svg FILE, --csv FILE or both");
  // The output folders, before a long run rather than after it.
  if (!MakeOutputFolders(o.pngDir, true, err) || !MakeOutputFolders(o.csvDir, true, err) ||
      !MakeOutputFolders(o.svg, false, err) || !MakeOutputFolders(o.sizeCsv, false, err))
    return 1;

  // The system, its dictionary (for link blocks) and the run's parts.
  TNucMass nuclides;
  // nuclides is declared first, so it outlives the system that holds its address.
  TSystem system(&nuclides);
  std::string why;
  if (!LoadSystem(system, o.file, &why)) return bad(why);
  std::error_code ec;
  // The error-code form does not throw; when it fails the path is empty.
  system.SetFilename(std::filesystem::absolute(o.file, ec).string());
  // The source overrides are applied to the loaded system, after LoadSystem.
  if (const std::string why = ApplySourceRequest(o, system); !why.empty())
    return bad(RequestText(why, RequestWords::Flags));
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", UserDataFolder());
  TpmOptics tracer(system, &dictionary);
  TRaySet rays(system);
  ScreenCollector screens(system);
  // The filter screen is checked now, before the run: it must exist and be a screen.
  if (o.filterScreen != 0) {
    const TElement* e = system.ElementByNumber(o.filterScreen);
    if (!e || e->Kind() != kKindScreen)
      return bad("--filter: element " + std::to_string(o.filterScreen) + " is not a screen");
  }
  // Refused lines are reported but end the command only when no ray at all was read.
  if (s.mode == kModeExternal) {
    RaySetStats stats;
    int format = 0;
    RefusedRayLines refused;
    const int count = ReadRaySet(s.rayFile, rays.external, stats, &format, &refused);
    if (!refused.empty()) err << "pelmora: " << s.rayFile << ": " << RefusedLines(refused) << "\n";
    if (count <= 0) return bad(std::string(s.rayFile) + ": " + RaySetMessage(count));
    // A file of 500 rays: -n 100 takes 100, -n 1000 takes 500, no -n or -n 0 takes all 500.
    s.n = o.n && *o.n > 0 ? std::min(*o.n, count) : count;
    s.rayFormat = format;
  }
  // Seeded before any random ray is drawn, so a seeded run repeats.
  if (o.seed) SeedUniform(*o.seed);
  // What the run uses, said before it starts.
  static const char* const kModes[] = {"single", "stepped", "random", "external"};
  static const char* const kSources[] = {"rect", "ellipt", "gauss", "two-slits"};
  static const char* const kEnergies[] = {"mono", "rect", "gauss"};
  // Ripple is reported on only in random mode, the only mode the ripple option is for.
  json settingsJson{{"mode", kModes[s.mode]},
                    {"source", kSources[s.sourceKind]},
                    {"fill", s.volume ? "volume" : "surface"},
                    {"energy", kEnergies[s.energy]},
                    {"n", s.n},
                    {"slits", s.slits != 0},
                    {"tubes", s.tubes != 0},
                    {"ripple", s.ripple != 0 && s.mode == kModeRandom},
                    {"absAcc", s.absAcc},
                    {"relAcc", s.relAcc},
                    {"maxStep_m", s.autoStep ? json("auto") : json(s.maxStep)},
                    {"maxCalls", s.maxCalls},
                    {"machEps", s.machEps},
                    {"integrator", IntegratorName(s.integrator)},
                    {"sourceWidth_um", {system.SourceValue(3), system.SourceValue(4)}},
                    {"sourceDivergence_mr", {system.SourceValue(5), system.SourceValue(6)}},
                    {"energySpread_keV_pct", {system.SourceValue(7), system.SourceValue(8)}}};
  if (o.seed) settingsJson["seed"] = *o.seed;
  if (s.mode == kModeExternal) settingsJson["rayFile"] = s.rayFile;
  if (!o.json) {
    out << "Settings: mode " << kModes[s.mode] << ", source " << kSources[s.sourceKind] << " ("
        << (s.volume ? "volume" : "surface") << "), energy " << kEnergies[s.energy] << ", N " << s.n
        << ", slits " << (s.slits ? "on" : "off") << ", tubes " << (s.tubes ? "on" : "off")
        << ", ripple " << (s.ripple && s.mode == kModeRandom ? "on" : "off") << "; accuracy "
        << FormatGeneral(3, s.absAcc) << " abs, " << FormatGeneral(3, s.relAcc) << " rel, max step "
        << (s.autoStep ? std::string("auto") : FormatGeneral(6, s.maxStep) + " m") << ", "
        << s.maxCalls << " calls"
        << (s.integrator != kIntegratorAdams
                ? std::string(", integrator ") + IntegratorName(s.integrator)
                : "")
        << "; source " << FormatGeneral(6, system.SourceValue(3)) << " x "
        << FormatGeneral(6, system.SourceValue(4)) << " um, "
        << FormatGeneral(6, system.SourceValue(5)) << " x "
        << FormatGeneral(6, system.SourceValue(6)) << " mr"
        << (o.seed ? "; seed " + std::to_string(*o.seed) : std::string()) << "\n";
  }

  // The envelope picture: its plot data fed by the tracer, the principal planes first.
  const bool envelope = o.envelope;
  RayPlotData plot;
  RayPlotConfig plotConfig = system.plotStyle;
  // Kept before the CSV branch sets maxRaysPerGraph to 0, so the picture can still be cut back to
  // it.
  const int drawLimit = s.maxRaysPerGraph;
  if (envelope) {
    // A manual z range needs 0 <= ZMIN < ZMAX, e.g. 0 7 is taken and 7 7 is not.
    if (!o.zRange.empty() && !(o.zRange[0] >= 0 && o.zRange[1] > o.zRange[0]))
      return bad("--z-range needs 0 <= ZMIN < ZMAX");
    if (o.yRange && !(*o.yRange > 0 && *o.yRange < 1e9))
      return bad("--y-range must be a positive width in um");
    plot.SetMinZStep(s.minZStep);
    if (!o.sizeCsv.empty()) {
      // The table follows every ray, lost ones up to where they stop, at every point.
      plot.SetMinZStep(0);
      s.maxRaysPerGraph = 0;
      s.onlyReaching = 0;
    }
    plotConfig.zAuto = o.zRange.empty() ? 1 : 0;
    if (!o.zRange.empty()) {
      plotConfig.zMin = o.zRange[0];
      plotConfig.zMax = o.zRange[1];
    }
    plotConfig.yAuto = o.yRange ? 0 : 1;
    // 500 um is stored as 0.5.
    if (o.yRange) plotConfig.yMax = *o.yRange / 1000; // the plot's height is kept in mm
    if (!o.noPlanes) {
      // Excitations are refreshed first so the principal planes use the present ones; their result
      // is not checked.
      system.RefreshExcitations();
      (void)ComputePrincipalPlanes(system, tracer);
    }
  }

  // In a job of several processes the others answer as the root does: a root that says no ends
  // the job.
  const bool root = CliIsRoot();
  StreamPrompter prompter(err, o.yes || !root);
  // The bar only at the root, with progress wanted, without JSON, and when the error stream is a
  // terminal.
  TerminalStop stop(err, root && o.progress && !o.json && isatty(STDERR_FILENO) != 0);
  std::vector<RayStart> starts;
  // Only the root gets the stop control; starts collects each ray's start for the screen CSV.
  RunContext run{&system,
                 &tracer,
                 &rays,
                 &screens,
                 root ? &stop : nullptr,
                 nullptr,
                 envelope ? &plot : nullptr,
                 &starts};
  run.threads = CliRunThreads(o.threads);
  run.group = CliProcessGroup();
  int outcome = 0;
  {
    // The guard lives only around RunTrace, so Ctrl-C after the run ends the program as usual.
    InterruptGuard guard;
    outcome = RunTrace(s, run);
  }
  // Ends the bar's line before anything else is written.
  stop.Finish();
  // The root writes every output.
  if (!root) return outcome == kRunRefused ? 1 : outcome == kRunStopped ? 130 : 0;
  // An error shown by the prompter counts as a refused run.
  if (outcome == kRunRefused || prompter.errors > 0) return 1;
  // A stopped run still writes what its rays so far produced, then ends with 130.
  if (outcome == kRunStopped) err << "pelmora: stopped after " << tracer.rayCount() << " rays\n";
  if (envelope) {
    json envelopeJson{{"settings", settingsJson},
                      {"rays", tracer.rayCount()},
                      {"raysOutsideBore", tracer.raysOutsideBore()},
                      {"raysFailed", tracer.raysFailed()}};
    // The JSON is printed even when every ray failed; every ray failed gives 1, a stop 130, else
    // 0.
    auto finish = [&] {
      if (o.json) out << DumpJson(envelopeJson) << "\n";
      if (FailedRays(tracer, s.maxCalls, err)) return 1;
      return outcome == kRunStopped ? 130 : 0;
    };
    if (!o.sizeCsv.empty()) {
      // The table spans the manual z range, or the bounds the rays reached.
      const double zLo = o.zRange.empty() ? plot.bounds().zMin : o.zRange[0];
      const double zHi = o.zRange.empty() ? plot.bounds().zMax : o.zRange[1];
      const std::vector<BeamSizeRow> table = BeamSizeTable(plot, zLo, zHi, o.sizeRows);
      if (table.empty()) return bad("no ray went far enough for a beam-size table");
      const std::string text = BeamSizeCsv(table);
      if (std::string why; !WriteFileAtomically(o.sizeCsv, text.data(), text.size(), &why))
        return bad("cannot write " + o.sizeCsv + ": " + why);
      if (!o.json)
        out << "Beam size of " << plot.rays().size() << " rays at " << table.size() << " z from "
            << FormatGeneral(6, zLo) << " to " << FormatGeneral(6, zHi) << " m written to "
            << o.sizeCsv << "\n";
      envelopeJson["csv"] = {{"file", o.sizeCsv},
                             {"rays", plot.rays().size()},
                             {"rows", table.size()},
                             {"zFrom_m", zLo},
                             {"zTo_m", zHi}};
      // The table used every ray; the picture is cut back to the drawing limit set before.
      if (drawLimit > 0)
        plot.KeepFirst(std::size_t(drawLimit)); // the picture draws as many as before
    }
    // Without --svg the CSV was the only output.
    if (o.svg.empty()) return finish();
    // "window" draws the desktop window's look; the default "figure" draws the figure.
    const std::string picture =
        o.svgStyle == "window"
            ? EnvelopeSvg(system, plot, plotConfig, o.svgWidth, o.svgHeight)
            : EnvelopeFigureSvg(system, plot, plotConfig, o.svgWidth, o.svgHeight);
    if (std::string why; !WriteFileAtomically(o.svg, picture.data(), picture.size(), &why))
      return bad("cannot write " + o.svg + ": " + why);
    if (!o.json) out << plot.rays().size() << " rays drawn to " << o.svg << "\n";
    envelopeJson["svg"] = {{"file", o.svg}, {"raysDrawn", plot.rays().size()}};
    return finish();
  }

  // The screens in z order.
  std::vector<ScreenPage>& pages = screens.pages();
  // The filter screen's position among the pages; 0 when no filter is on, where filterOn is false.
  int filterPosition = 0;
  for (std::size_t k = 0; k < pages.size(); ++k)
    if (pages[k].screen->Number() == o.filterScreen) filterPosition = int(k);
  json screensJson = json::array();
  // A stopped run starts at 130; a failed write below sets 1 only while the status is 0, so 130
  // survives.
  int status = outcome == kRunStopped ? 130 : 0;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    ScreenPage& page = pages[k];
    page.offset = o.offset;
    const std::string name = page.screen->ElementName();
    // The hit count, replaced by the first view's count of rays in view once that view is drawn.
    long passing = long(page.hits.size());
    json imagesJson = json::array();
    std::string imageLines;
    for (const int view : views) {
      ViewSettings& v = page.views[view];
      v.pixels = pixelIndex;
      v.colourMap = map;
      v.showAllPixels = o.showAll;
      v.filterOn = o.filterScreen != 0;
      v.filterScreen = filterPosition;
      v.filterShape = shape;
      v.filterWidth = o.filterWidth;
      if (!o.range.empty()) {
        v.manualScale = true;
        v.rangeH = o.range[0];
        v.rangeV = o.range[1];
      }
      ScreenImage image;
      // A view that cannot be drawn is skipped: no file, no JSON entry, no text line.
      if (!DrawScreen(pages, k, view, image)) continue;
      // Equal scales where both axes have one unit: the x-y view.
      if (o.equalScales && view == kViewXY && image.rangeH != image.rangeV) {
        v.manualScale = true;
        v.rangeH = v.rangeV = std::max(image.rangeH, image.rangeV);
        (void)DrawScreen(pages, k, view, image);
      }
      if (view == views.front()) passing = image.passing;
      json imageJson{{"view", ViewName(view)},
                     {"centre", {image.meanH, image.meanV}},
                     {"range", {image.rangeH, image.rangeV}},
                     {"units", {ViewAxisCaption(view, false), ViewAxisCaption(view, true)}},
                     {"raysInView", image.passing}};
      // Each axis runs from mean - range/2 to mean + range/2: mean 3 and range 10 give -2 to 8.
      std::string line = name + " " + ViewName(view) + ": " + ViewAxisCaption(view, false) +
                         " from " + FormatGeneral(6, image.meanH - image.rangeH / 2) + " to " +
                         FormatGeneral(6, image.meanH + image.rangeH / 2) + ", " +
                         ViewAxisCaption(view, true) + " from " +
                         FormatGeneral(6, image.meanV - image.rangeV / 2) + " to " +
                         FormatGeneral(6, image.meanV + image.rangeV / 2);
      if (!o.pngDir.empty()) {
        const std::string path =
            (std::filesystem::path(o.pngDir) / (name + "_" + ViewName(view) + ".png")).string();
        // The caption gives the screen's z with the --offset added.
        SpotPlotInfo info{view, map, o.showAll,
                          "z = " + FormatFixed(6, page.screen->cen + page.offset) + " m",
                          tracer.rayCount()};
        // --raw-png writes only the image's pixels; otherwise the plot with axes and labels.
        const bool written = o.rawPng
                                 ? WritePng(path, image.side, image.side, image.rgb.data(), &why)
                                 : WriteSpotPlot(path, image, info, &why);
        // A failed PNG is reported and the other views and screens still go on.
        if (!written) {
          err << "pelmora: " << why << "\n";
          status = status == 0 ? 1 : status;
        } else {
          imageJson["file"] = path;
          line += " -> " + path;
        }
      }
      imagesJson.push_back(imageJson);
      imageLines += line + "\n";
    }
    // One CSV per screen, named after the screen.
    if (!o.csvDir.empty()) {
      const std::string text = ScreenCsv(page, starts);
      const std::string path = (std::filesystem::path(o.csvDir) / (name + ".csv")).string();
      if (!WriteFileAtomically(path, text.data(), text.size(), &why)) {
        err << "pelmora: cannot write " << path << ": " << why << "\n";
        status = status == 0 ? 1 : status;
      }
    }
    if (o.json) {
      screensJson.push_back({{"number", page.screen->Number()},
                             {"z", page.screen->cen},
                             {"label", name},
                             {"hits", page.hits.size()},
                             {"summary", SummaryJson(page)},
                             {"images", imagesJson}});
    } else {
      // The text table counts in view by the first view's passing count.
      out << ScreenCaption(page) << "\n"
          << GridText(ScreenTable(page, passing, tracer.rayCount())) << "\n";
      // The windows of the images, when any were asked for.
      if (!o.pngDir.empty() || !o.views.empty() || o.equalScales || !o.range.empty())
        out << imageLines;
    }
  }
  if (o.json)
    out << DumpJson(json{{"settings", settingsJson},
                         {"rays", tracer.rayCount()},
                         {"raysOutsideBore", tracer.raysOutsideBore()},
                         {"raysFailed", tracer.raysFailed()},
                         {"screens", screensJson}})
        << "\n";
  else if (tracer.raysOutsideBore() > 0)
    out << "Note: " << OutsideBoreLine(tracer.raysOutsideBore()) << "\n";
  // Every ray failed gives 1; otherwise the status from above, 0, 1 or 130.
  return FailedRays(tracer, s.maxCalls, err) ? 1 : status;
}

} // namespace pelmora
