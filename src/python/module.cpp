// The engine seen from Python: systems, fields, rays, trace runs, matrices and aberration fits,
// with numpy arrays. Long calls release the interpreter and can be stopped with Ctrl-C; the
// engine's own messages become Python exceptions.

#include "analysis/fringe_smoothing.h"
#include "analysis/genfit.h"
#include "analysis/matrix.h"
#include "analysis/optimiser.h"
#include "app/run_requests.h"
#include "app/session.h"
#include "base/console.h"
#include "base/report.h"
#include "commands/apply.h"
#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "util/numtext.h"
#include "util/random.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace pelmora {
namespace {

/// A failure the program reports in its own words.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A command that the command language refuses ("? ...").
class CommandError : public Error {
public:
  using Error::Error;
};

// Empty until the package calls _set_data_folder, which always leaves a trailing slash on a
// non-empty folder, so DataFolder() + a file name forms a path directly.
std::string gDataFolder; // the package folder: nuclide table, dictionary, examples

/// pelmora.PhysicsWarning (a UserWarning): what the command line prints as a note, such as rays
/// that left a lens's bore, where the field model does not hold.
PyObject* gPhysicsWarning = nullptr;

// PyErr_WarnEx returns a negative value when the warning filters turn this warning into an error;
// the Python exception is then already set and error_already_set hands it on to the caller. The
// stack level of 2 attributes the warning to one Python frame above the innermost one.
void WarnPhysics(const std::string& text) {
  if (PyErr_WarnEx(gPhysicsWarning, text.c_str(), 2) < 0) throw py::error_already_set();
}

// Every file the engine reads is named relative to this folder, so a System can't be built until
// the folder is set; an empty folder counts as not set.
std::string DataFolder() {
  if (gDataFolder.empty())
    throw Error("pelmora: the data folder is not set (import the pelmora package)");
  return gDataFolder;
}

/// While alive, the engine's messages are collected instead of printed; questions get the safe
/// answer (a run that asks is refused, with its question as the reason).
class CollectingPrompter : public Prompter {
public:
  // Registers itself as the engine's one prompter for its lifetime; the destructor installs no
  // prompter at all, not whatever was set before, so only one CollectingPrompter may be alive at a
  // time.
  CollectingPrompter() { SetPrompter(this); }
  ~CollectingPrompter() override { SetPrompter(nullptr); }
  // A copy would unregister the global prompter when it died while the original still expects to
  // receive the messages.
  CollectingPrompter(const CollectingPrompter&) = delete;
  CollectingPrompter& operator=(const CollectingPrompter&) = delete;
  // Records the message and answers at once with SafeAnswer for its buttons, so a run on a thread
  // without the interpreter never waits for a user.
  MessageAnswer Ask(const Message& m) override {
    texts.push_back(m.text);
    return SafeAnswer(m.buttons);
  }
  // Messages are joined with "; " in arrival order: {"a", "b"} gives "a; b"; no messages give an
  // empty string, so an Error raised from it then has an empty text.
  [[nodiscard]] std::string Joined() const {
    std::string all;
    for (const std::string& t : texts)
      all += (all.empty() ? "" : "; ") + t;
    return all;
  }
  std::vector<std::string> texts;
};

/// Ctrl-C for a run that has released the interpreter: at most every 50 ms the run's thread takes
/// the interpreter back for a moment and lets Python look at its signals. A KeyboardInterrupt
/// stays pending and ends the run after the rays in progress.
class InterruptStop : public StopControl {
public:
  // Start, stop and the progress calls do nothing: only MonitorRunning matters to a run from
  // Python.
  bool StartMonitor() override { return true; }
  void SetProgressRange(int, int, int) override {}
  void SetProgress(int, int) override {}
  // Once a signal has ended the run, every later call returns false without touching the
  // interpreter. Otherwise calls within 50 ms of the last check return true at once, so the
  // interpreter lock is taken at most about 20 times a second. PyErr_CheckSignals runs Python's
  // signal handlers under the lock; a non-zero return means an exception such as KeyboardInterrupt
  // is now set, and it stays set after the lock is given back, for the caller to raise once the
  // run is over.
  bool MonitorRunning() override {
    if (interrupted) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return true;
    last_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) interrupted = true;
    return !interrupted;
  }
  bool StopMonitor() override { return true; }
  bool interrupted = false;

private:
  // Starts at construction, so the first signal check happens no sooner than 50 ms after the stop
  // control was made.
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Only these exact spellings are taken: "abm" and "ABM" pick the Adams integrator, "gbs" and "GBS"
// the extrapolation one; a mixed case such as "Abm" is refused with a ValueError.
int IntegratorOf(const std::string& name) {
  if (name == "abm" || name == "ABM") return kIntegratorAdams;
  if (name == "gbs" || name == "GBS") return kIntegratorExtrapolation;
  throw py::value_error("integrator must be \"abm\" or \"gbs\", not \"" + name + "\"");
}

// Refuses NaN and both infinities with a ValueError that names the argument.
void CheckFinite(double v, const char* name) {
  if (!std::isfinite(v)) throw py::value_error(std::string(name) + " must be a finite number");
}

/// A system with its nuclide table and dictionary; the last trace run stays with it.
class PySystem {
public:
  // Members are built in declaration order, which the initialiser list relies on: system_ receives
  // nuclides_.get(), so nuclides_ must be declared before it. DataFolder() throws before anything
  // is read if the folder is unset.
  explicit PySystem(const std::string& path)
      : nuclides_(std::make_unique<TNucMass>(DataFolder() + "NuclideMasses(2).csv")),
        system_(std::make_unique<TSystem>(nuclides_.get())),
        dictionary_(std::make_unique<TpmParam>(DataFolder() + "Parameters.CSV", DataFolder())) {
    std::string why;
    // A file that can't be read raises Error with the loader's own reason, and the half-built
    // members are released by their unique_ptrs.
    if (!LoadSystem(*system_, path, &why)) throw Error(why);
    // With the error_code form, absolute() throws nothing; on failure it returns an empty path, so
    // the stored file name is then empty.
    std::error_code ec;
    system_->SetFilename(std::filesystem::absolute(path, ec).string());
    system_->RefreshExcitations();
  }

  // The system's reference is handed to the free functions below; it is valid only while this
  // PySystem lives.
  TSystem& system() { return *system_; }
  const TpmParam& dictionary() const { return *dictionary_; }
  // None until the first trace run; Trace stores its result dictionary here, also when Ctrl-C ends
  // the run.
  py::object lastTrace = py::none();

  void Save(const std::string& path) {
    std::string why;
    // A failed write raises Error with SaveSystem's reason.
    if (!SaveSystem(*system_, path, &why, WriteFailure::Report)) throw Error(why);
  }

  std::string Command(const std::string& raw) {
    // A line that reduces to nothing does nothing and returns an empty string.
    const std::string text = CommandText(raw);
    if (text.empty()) return {};
    ParsedCommand cmd;
    const DictionaryEntry* entry = nullptr;
    // Only element commands are carried out: console commands and every other parse outcome raise
    // CommandError, the latter with ParseRefusal's text or "? Parameter error" when that text is
    // empty.
    const int parsed = dictionary_->Parse(text, *system_, &cmd, &entry);
    if (parsed == kParseGlobal)
      throw CommandError("? " + text +
                         " is a console command: the System's methods do what it does");
    if (parsed != kParseElement) {
      const std::string refusal = ParseRefusal(parsed, *system_, cmd, entry);
      throw CommandError(refusal.empty() ? "? Parameter error" : refusal);
    }
    // Collects every line the command prints, joined by newlines, so the return value and any
    // error carry the full output.
    struct Lines : ConsoleSink {
      void AddLine(const std::string& t) override { text += (text.empty() ? "" : "\n") + t; }
      std::string text;
    } lines;
    // Alive until the function ends, so messages from ApplyToRange and from the refresh are caught
    // even when a CommandError is thrown.
    CollectingPrompter quiet; // the engine says nothing on stderr; the lines carry its words
    // Parse may leave entry null; the dictionary entry is then found by the parsed code.
    if (!entry) entry = dictionary_->EntryByCode(cmd.code);
    // Elements of the range that don't exist are counted, not applied; the excitations are
    // refreshed first, so the elements that did change are up to date even when the count then
    // raises "? Undefined element".
    const int missing = ApplyToRange(*system_, *dictionary_, entry, cmd, nullptr, false, &lines);
    system_->RefreshExcitations();
    if (missing > 0) throw CommandError("? Undefined element");
    // A refusal of any element of the range ("? ... nothing changed") is an error; what the
    // others took stays, as in the console, and the message holds every line.
    if (lines.text.rfind("? ", 0) == 0 || lines.text.find("\n? ") != std::string::npos)
      throw CommandError(lines.text);
    return lines.text;
  }

private:
  // Declaration order matters here too: members are destroyed in reverse, so the system goes
  // before the nuclide table it points to.
  std::unique_ptr<TNucMass> nuclides_;
  std::unique_ptr<TSystem> system_;
  std::unique_ptr<TpmParam> dictionary_;
};

/// A live view of one element of a system; it keeps the system alive.
struct PyElement {
  // Holding the Python System keeps the PySystem, and with it the TSystem, alive for as long as
  // this view exists.
  py::object owner; ///< the Python System
  int number;
  // The element is looked up by number on each access, not kept as a pointer, so a view whose
  // element has since gone raises Error instead of reaching freed memory.
  TElement& element() const {
    TElement* e = owner.cast<PySystem&>().system().ElementByNumber(number);
    if (!e) throw Error("element " + std::to_string(number) + " is no longer in the system");
    return *e;
  }
};

// A multipole with MagElec equal to 1 is named electrostatic, any other value magnetic; a kind not
// listed is "undefined".
const char* KindName(const TElement& e) {
  switch (e.Kind()) {
  case kKindSource:
    return "source";
  case kKindSlit:
    return "slit";
  case kKindMultipole:
    return e.data.MagElec == 1 ? "electrostatic multipole" : "magnetic multipole";
  case kKindScreen:
    return "screen";
  case kKindTube:
    return "tube";
  case kKindLink:
    return "link";
  default:
    return "undefined";
  }
}

// The forcecast array is already a C-ordered array of doubles, so only the shape is checked here;
// N = 0 passes and yields empty results.
py::array_t<double>
Points3(const py::array_t<double, py::array::c_style | py::array::forcecast>& points) {
  if (points.ndim() != 2 || points.shape(1) != 3)
    throw py::value_error("points must be an (N, 3) array of x, y, z in m");
  return points;
}

// Field names match the RayRecord members registered as the numpy dtype at module init.
py::dict RecordDict(const RayRecord& r) {
  py::dict d;
  d["x"] = r.x;
  d["y"] = r.y;
  d["th"] = r.th;
  d["ph"] = r.ph;
  d["dpp"] = r.dpp;
  d["z"] = r.z;
  d["index"] = r.index;
  return d;
}

// With no hits the dictionary stays empty and ComputeScreenSummary is never called.
py::dict SummaryDict(const ScreenPage& page) {
  py::dict d;
  if (page.hits.empty()) return d;
  ScreenSummary s;
  ComputeScreenSummary(page, s);
  // The order of the names must follow the order of s.coord: entry 0 is x and entry 4 is dpp.
  const char* names[5] = {"x", "y", "th", "ph", "dpp"};
  for (int c = 0; c < 5; ++c) {
    const CoordSummary& v = s.coord[c];
    py::dict coord;
    coord["mean"] = double(v.mean);
    coord["fwhm"] = double(v.fwhm);
    coord["max"] = double(v.max);
    coord["min"] = double(v.min);
    coord["range"] = double(v.range);
    d[names[c]] = coord;
  }
  d["ratioSpan_um_per_mr"] = s.ratioSpan;
  d["withinSquare_pct"] = py::make_tuple(s.within[0], s.within[1], s.within[2]);
  return d;
}

/// Solver options as the command line takes them.
SolverRequest Solver(std::optional<double> absAcc, std::optional<double> relAcc,
                     std::optional<double> maxStep, std::optional<int> maxCalls,
                     const std::string& integrator) {
  // Options left as None stay unset here, so the program's defaults apply to them when the request
  // is applied; the integrator name is checked now, before any tracing.
  SolverRequest s;
  s.absAcc = absAcc;
  s.relAcc = relAcc;
  s.maxStep = maxStep;
  s.maxCalls = maxCalls;
  s.integrator = IntegratorOf(integrator);
  return s;
}

/// The tracer of a system with the solver options over the program's default settings (not the
/// desktop program's backup: a script means the same wherever it runs).
std::unique_ptr<TpmOptics> Tracer(PySystem& s, const SolverRequest& solver, RaySettings& settings) {
  // The settings passed in are overwritten from the defaults each time, then the solver request is
  // applied and checked; an invalid combination raises ValueError before a tracer exists. The
  // tracer keeps references to the system and dictionary, so it must not outlive the PySystem.
  settings = DefaultRaySettings();
  ApplySolverRequest(solver, settings);
  if (const std::string why = CheckRaySettings(settings); !why.empty()) throw py::value_error(why);
  auto tracer = std::make_unique<TpmOptics>(s.system(), &s.dictionary());
  tracer->SetSettings(TraceSettingsOf(settings));
  return tracer;
}

// A path as a str, bytes or os.PathLike (pathlib.Path).
std::string PathArg(const py::handle& path) {
  // os.fspath accepts str, bytes and os.PathLike and raises TypeError for anything else.
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

// Numbers given to the engine are real: a complex array is refused, not cut to its real part.
void RefuseComplex(const py::handle& values, const char* name) {
  // numpy.iscomplexobj goes by type, so a complex array is refused even when every imaginary part
  // is zero; the forcecast to double would otherwise discard the imaginary parts.
  if (py::module_::import("numpy").attr("iscomplexobj")(values).cast<bool>())
    throw py::value_error(std::string(name) + " must be real numbers, not complex");
}

// Checks the input before converting it, so complex values are refused rather than cut to their
// real parts.
py::tuple Field(PySystem& s, const py::object& given) {
  RefuseComplex(given, "points");
  const auto input = given.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  const auto points = Points3(input);
  const py::ssize_t n = points.shape(0);
  py::array_t<double> b({n, py::ssize_t(3)}), e({n, py::ssize_t(3)});
  const double* p = points.data();
  // The points are checked flat, three values a row: a NaN at flat index 7 is reported as row 7 /
  // 3 = 2.
  for (py::ssize_t i = 0; i < 3 * n; ++i)
    if (!std::isfinite(p[i]))
      throw py::value_error("points must be finite numbers (row " + std::to_string(i / 3) + ")");
  // The output arrays are made and their pointers taken while the interpreter is held; the loop
  // below then writes through plain pointers without it, and the local array objects keep that
  // memory alive.
  double* bo = b.mutable_data();
  double* eo = e.mutable_data();
  {
    py::gil_scoped_release release;
    for (py::ssize_t i = 0; i < n; ++i) {
      const Vector3 at{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
      // Kind 0 of SystemField gives B and kind 1 gives E, per the method's documented results.
      const Vector3 fb = s.system().SystemField(0, at);
      const Vector3 fe = s.system().SystemField(1, at);
      bo[3 * i] = fb.x, bo[3 * i + 1] = fb.y, bo[3 * i + 2] = fb.z;
      eo[3 * i] = fe.x, eo[3 * i + 1] = fe.y, eo[3 * i + 2] = fe.z;
    }
  }
  return py::make_tuple(b, e);
}

py::tuple Ray(PySystem& s, double x, double y, double th, double ph, double dpp,
              std::optional<double> target, std::optional<double> absAcc,
              std::optional<double> relAcc, std::optional<double> maxStep,
              std::optional<int> maxCalls, const std::string& integrator, bool slits, bool tubes) {
  // All five coordinates must be finite before the plausibility test and the trace see them.
  for (auto [v, name] : {std::pair{x, "x"}, {y, "y"}, {th, "th"}, {ph, "ph"}, {dpp, "dpp"}})
    CheckFinite(v, name);
  if (target) CheckFinite(*target, "target");
  // The plausibility test scales the source energy by 1 + 0.02 dpp: dpp = 1 % gives 1.02 times the
  // source energy, the same scale the trace run uses for an array of rays (dpp / 50).
  if (const char* why =
          ImplausibleRay({s.system().SourceValue(9) * (1 + 0.02 * dpp), x, y, th, ph}))
    throw py::value_error(std::string("the ray has ") + why);
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  // These switches are set on the system and stay set after the call; each ray call sets both
  // again from its arguments.
  s.system().SetSlitsActive(slits);
  s.system().SetTubesActive(tubes);
  RayRecord out;
  int result;
  {
    // The trace runs without the interpreter so other Python threads can proceed; the record is
    // turned into Python objects only after the lock is back.
    py::gil_scoped_release release;
    result = tracer->TraceRay(&out, false, target ? *target : -9999, x, y, th, ph, dpp, 0, 0);
  }
  py::dict record = RecordDict(out);
  record["calls"] = tracer->lastEvaluations();
  // A ray that left a lens's bore still returns its record; the element's name goes into the
  // record and a PhysicsWarning is issued as well.
  const TElement* outside = tracer->lastOutsideBore();
  record["outsideBore"] = outside ? py::cast(outside->ElementName()) : py::none();
  if (outside) WarnPhysics(RayOutsideBoreLine(*outside));
  // A solver failure is not an exception: the warning names the limit on field calls and the
  // result code is returned with the record.
  if (result == kTraceSolverFailed)
    WarnPhysics(RayEndText(result, tracer->settings().maxCalls, kPythonKnobs));
  return py::make_tuple(record, result);
}

/// One screen's part of a trace run.
struct PyScreen {
  // Element number of the screen, also used as this screen's key in the trace result.
  int number = 0;
  std::string name;
  double z = 0;
  py::array hits;
  py::dict summary;
};

/// Keeps the source's phase space of a system and puts it back.
class SourceKept {
public:
  // All ten source values are read, but the destructor puts back only 3 through 8; the ion (0 to
  // 2) and the energy (9) are not restored.
  explicit SourceKept(TSystem& system) : system_(system) {
    for (int i = 0; i < 10; ++i)
      values_[i] = system.SourceValue(i);
  }
  // Runs on every exit from the scope, including exceptions, so the phase space a trace request
  // sets is undone when Trace returns or throws.
  ~SourceKept() {
    for (int i = 3; i <= 8; ++i)
      system_.SetSourceValue(i, values_[i]);
  }
  SourceKept(const SourceKept&) = delete;
  SourceKept& operator=(const SourceKept&) = delete;

private:
  TSystem& system_;
  double values_[10];
};

// An absent pair becomes an empty vector, which the request takes as not given.
std::vector<double> Pair(const std::optional<std::pair<double, double>>& v) {
  return v ? std::vector<double>{v->first, v->second} : std::vector<double>{};
}

py::dict
Trace(PySystem& s,
      const std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>>& given,
      const std::string& mode, const std::optional<std::string>& source, std::optional<bool> volume,
      const std::string& energy, int n, const std::optional<std::vector<double>>& ray,
      bool convolute, std::optional<int> secondSlit, bool slits, bool tubes, bool ripple,
      const std::optional<std::pair<double, double>>& sourceWidth,
      const std::optional<std::pair<double, double>>& sourceDivergence,
      const std::optional<std::pair<double, double>>& energySpread,
      std::optional<std::uint64_t> seed, int threads, std::optional<double> absAcc,
      std::optional<double> relAcc, std::optional<double> maxStep, std::optional<int> maxCalls,
      const std::string& integrator) {
  TSystem& system = s.system();
  RayRequest o;
  // Giving an array of rays overrides whatever mode was named.
  o.mode = given ? "external" : mode;
  // A source or fill not given is not set, as on the command line: a stepped run then takes the
  // elliptical source's volume.
  o.source = source.value_or("");
  o.energy = energy;
  // volume None sets neither flag; True sets volume; False sets surface only, so each of the three
  // choices is distinct.
  o.volume = volume.value_or(false);
  o.surface = volume.has_value() && !*volume;
  o.n = n;
  if (ray) {
    // One to five values are taken; the ones not given are left at 0 when copied into the single
    // ray.
    if (ray->empty() || ray->size() > 5)
      throw py::value_error("ray must be one to five numbers x, y, th, ph, dpp");
    for (double v : *ray)
      CheckFinite(v, "ray");
  }
  o.convolute = convolute;
  o.secondSlit = secondSlit;
  // Both flags are set so the request is explicit either way, not left to a default.
  o.slits = slits;
  o.noSlits = !slits;
  o.tubes = tubes;
  o.noTubes = !tubes;
  o.ripple = ripple;
  o.width = Pair(sourceWidth);
  o.divergence = Pair(sourceDivergence);
  o.energySpread = Pair(energySpread);
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  TRaySet rays(system);
  if (given) {
    const auto& a = *given;
    // The array must have at least one row; an empty one is refused here rather than making an
    // empty run.
    if (a.ndim() != 2 || a.shape(1) != 5 || a.shape(0) < 1)
      throw py::value_error(
          "rays must be an (N, 5) array of x, y (um), th, ph (mr), dpp (%) with N >= 1");
    const double e0 = system.SourceValue(9);
    for (py::ssize_t i = 0; i < a.shape(0); ++i) {
      const double* r = a.data(i, 0);
      for (int c = 0; c < 5; ++c)
        CheckFinite(r[c], "rays");
      // Energy per ray is the source energy times 1 + dpp / 50: dpp = 2 % gives 1.04 times the
      // source energy.
      rays.external.push_back({e0 * (1 + r[4] / 50), r[0], r[1], r[2], r[3]});
    }
    // The row count replaces n, so n is ignored when rays are given.
    o.n = int(a.shape(0));
  }
  // Comes after the array is read so the request sees the row count.
  if (const std::string why = RaySettingsFromRequest(o, settings); !why.empty())
    throw py::value_error(RequestText(why, RequestWords::Python));
  // The single ray as given (the values not given stay 0).
  if (ray) std::copy(ray->begin(), ray->end(), settings.single);
  // Made after all the earlier checks and just before the source is changed, so any path out of
  // Trace from here on puts the phase space back.
  SourceKept kept(system);
  if (const std::string why = ApplySourceRequest(o, system); !why.empty())
    throw py::value_error(RequestText(why, RequestWords::Python));
  // Seeding the shared uniform generator makes a random run repeatable; without a seed it
  // continues its current sequence.
  if (seed) SeedUniform(*seed);
  ScreenCollector screens(system);
  InterruptStop stop;
  RunContext run{&system, tracer.get(), &rays, &screens, &stop, nullptr, nullptr, nullptr};
  // The thread count is checked only after the tracer and collectors are built, but still before
  // anything is traced.
  if (const std::string why = ThreadsRefusal(threads, "threads"); !why.empty())
    throw py::value_error(why);
  run.threads = RunThreads(threads);
  // Made before the run so questions the engine asks during it get safe answers; a run refused
  // that way raises Error with the questions joined as its text.
  CollectingPrompter prompter;
  int outcome;
  {
    py::gil_scoped_release release;
    outcome = RunTrace(settings, run);
  }
  if (outcome == kRunRefused) throw Error(prompter.Joined());
  py::dict result;
  for (const ScreenPage& page : screens.pages()) {
    PyScreen screen;
    screen.number = page.screen->Number();
    screen.name = page.screen->ElementName();
    screen.z = page.screen->cen;
    screen.hits = py::array_t<RayRecord>(py::ssize_t(page.hits.size()), page.hits.data());
    screen.summary = SummaryDict(page);
    // Keys are Python ints of element numbers; "messages", "raysOutsideBore" and "raysFailed" are
    // added to the same dictionary as string keys.
    result[py::int_(screen.number)] = screen;
  }
  // Stored before the interrupt check below, which is what keeps the hits of an interrupted run
  // reachable.
  s.lastTrace = result;
  // Ctrl-C: the hits traced so far stay in System.last_trace.
  if (stop.interrupted || PyErr_Occurred()) throw py::error_already_set();
  if (!prompter.texts.empty()) result["messages"] = prompter.texts;
  // Counts of lost rays are reported both as keys of the result and as a PhysicsWarning.
  if (const long outside = tracer->raysOutsideBore(); outside > 0) {
    result["raysOutsideBore"] = outside;
    WarnPhysics(OutsideBoreLine(outside));
  }
  if (const long failed = tracer->raysFailed(); failed > 0) {
    result["raysFailed"] = failed;
    WarnPhysics(SolverFailedLine(failed, settings.maxCalls, kPythonKnobs));
  }
  return result;
}

py::dict Matrix(PySystem& s, double z1, double z2, const std::string& units,
                std::optional<double> absAcc, std::optional<double> relAcc,
                std::optional<double> maxStep, std::optional<int> maxCalls,
                const std::string& integrator) {
  // Only these two exact strings are accepted; anything else maps to -1 and is refused.
  const int u = units == "um-mr"   ? kUnitsMicronMilliradian
                : units == "m-rad" ? kUnitsMetreRadian
                                   : -1;
  if (u < 0) throw py::value_error("units must be \"um-mr\" or \"m-rad\"");
  // Positions before the source are refused; z1 greater than z2 is not checked here.
  if (!std::isfinite(z1) || !std::isfinite(z2) || z1 < 0 || z2 < 0)
    throw py::value_error("z1 and z2 must be positions at or after the source (m)");
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  TransferMatrix m;
  int status;
  {
    py::gil_scoped_release release;
    status = ComputeTransferMatrix(s.system(), *tracer, z1, z2, u, m);
  }
  // The principal planes are always worked out from the matrix in micron and milliradian units,
  // whatever units were asked for.
  const TransferMatrix micro = InMicronsAndMilliradians(m, u);
  double planes[2][2] = {};
  // planes stays all zeros unless the matrix computed cleanly and the planes exist; valid tells
  // which.
  const bool valid = status == kMatrixOk && PrincipalPlanesOf(micro, z1, z2, planes);
  // A lost reference ray is a warning, not an exception: the dictionary is still returned, with
  // the status so that it can be checked.
  if (status == kMatrixRayLost)
    WarnPhysics(
        std::string(
            "the reference ray did not reach both planes (status -5): the matrix is not known; ") +
        SolverFailedWords(tracer->settings().maxCalls, kPythonKnobs));
  py::dict d;
  d["status"] = status;
  d["units"] = units;
  // m.m holds x then y, four values each in row order A, B, C, D: the x matrix is m[0..3] and y is
  // m[4..7], reported in the units asked for.
  for (int axis = 0; axis < 2; ++axis) {
    py::array_t<double> a({2, 2});
    auto w = a.mutable_unchecked<2>();
    w(0, 0) = m.m[4 * axis];
    w(0, 1) = m.m[4 * axis + 1];
    w(1, 0) = m.m[4 * axis + 2];
    w(1, 1) = m.m[4 * axis + 3];
    d[axis == 0 ? "x" : "y"] = a;
  }
  d["detX"] = m.DetX();
  d["detY"] = m.DetY();
  py::dict p;
  p["valid"] = valid;
  // The first index of planes is the plane (first or second), the second the axis (0 for x, 1 for
  // y).
  p["Hx1"] = planes[0][0];
  p["Hx2"] = planes[1][0];
  p["Hy1"] = planes[0][1];
  p["Hy2"] = planes[1][1];
  d["planes"] = p;
  return d;
}

py::list FringeJoinsPy(PySystem& s) {
  std::vector<FringeJoin> joins;
  {
    py::gil_scoped_release release;
    // Uses default trace settings, not the solver options the other methods take.
    joins = FringeJoinsOf(s.system(), TraceSettings());
  }
  py::list list;
  for (const FringeJoin& j : joins) {
    py::dict d;
    d["element"] = j.element;
    d["name"] = j.name;
    d["component"] = j.component;
    d["slope"] = py::make_tuple(j.slope[0], j.slope[1]);
    // Only component 1 of an electrostatic lens has an edge energy; every other join reports None.
    d["edge_ray_energy_eV"] =
        j.electrostatic && j.component == 1 ? py::cast(j.edgeEnergy_eV) : py::none();
    list.append(d);
  }
  return list;
}

py::dict SmoothFringesPy(PySystem& s) {
  TraceSettings settings;
  // The before and after summaries use a tight accuracy and the extrapolation integrator, so the
  // reported changes come from the refit and not from tracing error.
  settings.absAcc = settings.relAcc = 1e-12;
  settings.integrator = kIntegratorExtrapolation;
  TSystem& system = s.system();
  int screen = 0;
  // Picks the screen with the largest centre; for equal centres the first in element order is
  // kept, and with no screen 0 is passed on.
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindScreen &&
        (screen == 0 || system.ElementAt(i)->cen > system.ElementByNumber(screen)->cen))
      screen = system.ElementAt(i)->Number();
  std::vector<std::string> done, changes;
  int smoothed = 0;
  {
    // The whole refit, including the changes to the system, runs without the interpreter, so
    // Python code must not use the system at the same time.
    py::gil_scoped_release release;
    system.RefreshExcitations();
    const OpticsSummary before = SummariseOptics(system, s.dictionary(), settings, screen);
    done = SmoothFringeJoins(system, &smoothed);
    const OpticsSummary after = SummariseOptics(system, s.dictionary(), settings, screen);
    changes = OpticsChangeLines(before, after);
  }
  py::dict d;
  d["smoothed"] = smoothed;
  d["joins"] = done;
  d["changes"] = changes;
  return d;
}

py::dict Planes(PySystem& s, std::optional<double> absAcc, std::optional<double> relAcc,
                std::optional<double> maxStep, std::optional<int> maxCalls,
                const std::string& integrator) {
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  bool valid;
  {
    py::gil_scoped_release release;
    valid = ComputePrincipalPlanes(s.system(), *tracer);
  }
  // The planes are read from the system, where ComputePrincipalPlanes leaves them; a false result
  // raises Error instead of returning stale values.
  if (!valid)
    throw Error(std::string("the lens section has no principal planes (no focusing in a plane, or "
                            "the reference ray did "
                            "not reach the end of the lenses: ") +
                kPythonKnobs + ")");
  const auto& h = s.system().planes;
  py::dict d;
  d["X0"] = h[0][0];
  d["X1"] = h[1][0];
  d["Y0"] = h[0][1];
  d["Y1"] = h[1][1];
  return d;
}

py::dict GenFit(PySystem& s, const std::vector<py::tuple>& variables, std::optional<int> screen,
                const std::string& descr, int threads, std::optional<double> absAcc,
                std::optional<double> relAcc, std::optional<double> maxStep,
                std::optional<int> maxCalls, const std::string& integrator) {
  TSystem& system = s.system();
  const TpmParam& dictionary = s.dictionary();
  std::vector<GenFitRow> rows;
  for (const py::tuple& v : variables) {
    if (v.size() < 4 || v.size() > 5)
      throw py::value_error("each variable is (name, steps, range, mean[, max_order])");
    GenFitRow row;
    // The name and steps are passed on as str() text; range and mean go through float, so repr
    // gives full precision and an int such as 1 becomes "1.0". Checking the values is left to
    // ReadGenFitForm.
    row.name = py::str(v[0]);
    row.steps = py::str(v[1]);
    row.range = py::repr(py::float_(v[2]));
    row.mean = py::repr(py::float_(v[3]));
    if (v.size() == 5) row.maxOrder = py::str(v[4]);
    rows.push_back(row);
  }
  if (rows.empty())
    throw py::value_error("no variables: give them as (name, steps, range, mean[, max_order])");
  if (rows.size() > std::size_t(kGenFitMaxVars)) throw py::value_error("at most 10 variables");
  int screenNo = 0;
  // An explicit screen must be a screen element; without one the first screen in element order is
  // used, or 0 when the system has none.
  if (screen) {
    const TElement* e = system.ElementByNumber(*screen);
    if (!e || e->Kind() != kKindScreen)
      throw py::value_error("element " + std::to_string(*screen) + " is not a screen");
    screenNo = *screen;
  } else {
    for (int i = 0; i < system.Count() && screenNo == 0; ++i)
      if (system.ElementAt(i)->Kind() == kKindScreen) screenNo = system.ElementAt(i)->Number();
  }
  GenFitRun run;
  if (!ReadGenFitForm(descr, screenNo, rows, dictionary, system, run))
    throw py::value_error("every variable needs a parameter name, steps of at least 2, a range, a "
                          "mean and an integer "
                          "max order");
  if (const std::string why = CheckGenFitRun(run, system); !why.empty()) throw Error(why);
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  ScreenCollector screens(system);
  screens.RebuildScreens();
  InterruptStop stop;
  GenFitContext context{&system, tracer.get(), &dictionary, &screens, &stop, nullptr, false};
  if (const std::string why = ThreadsRefusal(threads, "threads"); !why.empty())
    throw py::value_error(why);
  context.threads = RunThreads(threads);
  // The system's values are saved before the run and restored inside the released block right
  // after it, so the system is left as it was even when Ctrl-C or a failed fit ends the run.
  SystemValues stored(system);
  GenFitResult fit;
  {
    py::gil_scoped_release release;
    fit = RunGenFit(run, context);
    stored.Restore();
  }
  // The interrupt check comes before the status check, so Ctrl-C surfaces as KeyboardInterrupt,
  // not as Error.
  if (stop.interrupted || PyErr_Occurred()) throw py::error_already_set();
  if (fit.status != kGenFitDone) throw Error(fit.message.empty() ? "no fit" : fit.message);
  const py::ssize_t terms = py::ssize_t(fit.coeffs.size()), nv = fit.nVar;
  py::array_t<double> coefficients({terms, py::ssize_t(4)});
  py::array_t<int> exponents({terms, nv});
  py::list labels;
  for (py::ssize_t t = 0; t < terms; ++t) {
    for (int c = 0; c < 4; ++c)
      coefficients.mutable_at(t, c) = fit.coeffs[std::size_t(t)][std::size_t(c)];
    // fit.exponents is flat with nVar entries per term: term t starts at index t times nVar.
    const int* e = &fit.exponents[std::size_t(t) * std::size_t(nv)];
    for (py::ssize_t m = 0; m < nv; ++m)
      exponents.mutable_at(t, m) = e[m];
    labels.append(GenFitTermLabel(run, dictionary, e));
  }
  py::dict d;
  d["rays"] = fit.rays;
  d["order_limit"] = GenFitOrderLimit(run);
  d["labels"] = labels;
  d["exponents"] = exponents;
  d["coefficients"] = coefficients;
  return d;
}

py::dict Optimise(PySystem& s, const std::vector<std::string>& params, const std::string& goal,
                  std::optional<int> screen, const std::string& condition,
                  const std::vector<double>& target, std::optional<int> rays,
                  const std::string& select, const std::string& shape, std::optional<double> diam,
                  std::optional<double> div, const std::string& range, const std::string& accuracy,
                  const std::string& sensitivity, std::optional<int> maxIt,
                  std::optional<std::string> descr, std::optional<std::uint64_t> seed, int threads,
                  std::optional<double> absAcc, std::optional<double> relAcc,
                  std::optional<double> maxStep, std::optional<int> maxCalls,
                  const std::string& integrator) {
  TSystem& system = s.system();
  const TpmParam& dictionary = s.dictionary();
  OptimRequest o;
  o.params = params;
  o.goal = goal;
  o.screen = screen;
  o.condition = condition;
  o.target = target;
  o.rays = rays;
  o.select = select;
  o.shape = shape;
  o.diam = diam;
  o.div = div;
  o.range = range;
  o.accuracy = accuracy;
  o.sensitivity = sensitivity;
  o.maxIt = maxIt;
  o.descr = descr;
  // The target length is checked after the request is filled but before the system is touched.
  if (target.size() > 2) throw py::value_error("target takes one or two values");
  // The run starts from the system's current optimiser set-up, so options not given carry over
  // from the last run on this system.
  OptimRun run = system.optimCurrent;
  std::vector<std::string> notes;
  bool sizeFromSource = false;
  if (std::string why = OptimRunFromRequest(o, system, dictionary, run, notes, sizeFromSource);
      !why.empty())
    throw py::value_error(RequestText(why, RequestWords::Python));
  if (const std::string refusal = CheckOptimRun(run, system, dictionary); !refusal.empty())
    throw Error(refusal);
  // The set-up and history are updated before the run starts, so they keep this request even if
  // the run is refused or interrupted.
  system.optimCurrent = run;
  system.HistoryPush(run);
  RaySettings settings;
  auto tracer = Tracer(s, Solver(absAcc, relAcc, maxStep, maxCalls, integrator), settings);
  if (seed) SeedUniform(*seed);
  ScreenCollector screens(system);
  screens.RebuildScreens();
  InterruptStop stop;
  OptimContext context{&system, tracer.get(), &dictionary, &screens, &stop,
                       nullptr, nullptr,      nullptr,     false};
  if (const std::string why = ThreadsRefusal(threads, "threads"); !why.empty())
    throw py::value_error(why);
  context.threads = RunThreads(threads);
  CollectingPrompter prompter;
  OptimResult result;
  {
    py::gil_scoped_release release;
    result = RunOptimiser(run, context);
  }
  // A refused run raises Error with the questions the engine asked; the system has not been
  // optimised then.
  if (result.outcome == kRunRefused) throw Error(prompter.Joined());
  py::list parameters;
  std::size_t k = 0;
  // Entries with a code of 0 or less are skipped, and k counts only the entries kept, so
  // result.best is indexed by position among the used parameters.
  for (const ParamRef& p : run.params) {
    if (p.code <= 0) continue;
    py::dict d;
    d["name"] = OptimParamName(dictionary, p);
    d["start"] = p.value;
    d["value"] = result.best[k++];
    parameters.append(d);
  }
  py::dict d;
  d["outcome"] = OptimEndingText(result.minimiserResult, result.outcome == kRunStopped);
  d["goal"] = OptimGoalText(run.goal);
  d["condition"] = OptimConditionText(run.condition);
  d["screen"] = run.screenNo;
  d["calls"] = result.calls;
  d["finalValue"] = result.finalValue;
  d["parameters"] = parameters;
  d["raySet"] = py::dict(py::arg("diam_um") = run.diam, py::arg("div_mr") = run.div,
                         py::arg("fromSource") = sizeFromSource);
  d["notes"] = notes;
  // Ctrl-C: the system stays at the best point found, as the program leaves it.
  if (stop.interrupted || PyErr_Occurred()) throw py::error_already_set();
  return d;
}

} // namespace
} // namespace pelmora

PYBIND11_MODULE(_pelmora, m) {
  using namespace pelmora;
  // Registers RayRecord as a numpy structured dtype, which py::array_t<RayRecord> in Trace
  // requires.
  PYBIND11_NUMPY_DTYPE(RayRecord, x, y, th, ph, dpp, z, index);
  m.doc() = "The Pelmora engine: ion-optical systems, their fields, rays, trace runs, matrices and "
            "aberration fits.";
  // The engine's fatal conditions (a missing data file) become exceptions, not an exit.
  SetFatalHandler([](const std::string& message) { throw Error(message); });
  // Static so the Python exception types outlive this function; CommandError derives from
  // pelmora.Error, which derives from RuntimeError, so an except clause for Error also catches
  // refused commands.
  static py::exception<Error> error(m, "Error", PyExc_RuntimeError);
  static py::exception<CommandError> commandError(m, "CommandError", error.ptr());
  // A new Python class that derives from UserWarning, so the usual warning filters can silence it
  // or turn it into errors.
  gPhysicsWarning = PyErr_NewException("pelmora.PhysicsWarning", PyExc_UserWarning, nullptr);
  m.add_object("PhysicsWarning", py::handle(gPhysicsWarning));
  // CommandError must be caught before Error because it derives from it; other exception types
  // leave this translator uncaught and go on to pybind11's other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const CommandError& e) {
      commandError(e.what());
    } catch (const Error& e) {
      error(e.what());
    }
  });

  // A trailing slash is added when missing, so "data" becomes "data/"; an empty folder stays empty
  // and DataFolder then throws.
  m.def("_set_data_folder", [](const std::string& folder) {
    gDataFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  });
  m.def(
      "example_path",
      [](const std::string& key) {
        // The key must match an example's key exactly; the path is built without checking that the
        // file exists.
        for (const ExampleSystem& e : ExampleSystems())
          if (key == e.key) return DataFolder() + "Examples/" + e.file;
        throw py::value_error("the examples are triplet, quadruplet and doublet, not \"" + key +
                              "\"");
      },
      py::arg("name") = "triplet",
      "The path of an example system shipped with the module: triplet, quadruplet or doublet.");

  py::class_<PyScreen>(m, "Screen", "One screen's hits and statistics from a trace run.")
      .def_readonly("number", &PyScreen::number, "element number")
      .def_readonly("name", &PyScreen::name, "element name, e.g. SCR9")
      .def_readonly("z", &PyScreen::z, "position, m")
      .def_readonly("hits", &PyScreen::hits,
                    "structured array of the hits in ray order: x, y (um), th, ph (mr), dpp (%), z "
                    "(m), index (the "
                    "ray's number, -1 for the reference ray)")
      .def_readonly("summary", &PyScreen::summary,
                    "per coordinate mean, fwhm, max, min, range (x, y um; th, ph mr; dpp %), "
                    "ratioSpan_um_per_mr "
                    "and withinSquare_pct; empty without hits")
      .def("__repr__", [](const PyScreen& s) {
        // std::to_string prints six decimals, so z = 1.5 shows as "1.500000 m".
        return "<pelmora.Screen " + s.name + " at " + std::to_string(s.z) + " m, " +
               std::to_string(s.hits.size()) + " hits>";
      });

  py::class_<PyElement>(m, "Element", "A live view of one element of a system.")
      .def_property_readonly("number", [](const PyElement& e) { return e.number; })
      .def_property_readonly(
          "name", [](const PyElement& e) { return e.element().ElementName(); }, "e.g. MQU5")
      .def_property_readonly("kind",
                             [](const PyElement& e) { return std::string(KindName(e.element())); })
      .def_property_readonly(
          "centre", [](const PyElement& e) { return e.element().cen; }, "centre on the axis, m")
      .def_property_readonly(
          "length", [](const PyElement& e) { return e.element().data.DesignLength; },
          "design length, m")
      .def_property_readonly(
          "radius", [](const PyElement& e) { return e.element().data.Radius; }, "design radius, mm")
      .def_property_readonly(
          "excitation", [](const PyElement& e) { return e.element().Excitation(); },
          "pole-tip field (T) or voltage (kV) of a multipole; 0 for other kinds")
      .def_property_readonly(
          "strength", [](const PyElement& e) { return e.element().Strength(); },
          "focusing strength k of a multipole, 1/m^2 for a quadrupole")
      .def_property_readonly("description",
                             [](const PyElement& e) {
                               // strnlen is bounded by the array size, so a description that fills
                               // the whole field without a terminating zero is still read within
                               // bounds.
                               const char* d = e.element().data.Descr;
                               return TextAsUtf8(
                                   std::string_view(d, strnlen(d, sizeof e.element().data.Descr)));
                             })
      .def("__repr__", [](const PyElement& e) {
        return "<pelmora.Element " + e.element().ElementName() + " at " +
               std::to_string(e.element().cen) + " m>";
      });

  using Opt = std::optional<double>;
  py::class_<PySystem>(m, "System", "An ion-optical system read from a file of any generation.")
      .def(py::init(
               [](const py::object& path) { return std::make_unique<PySystem>(PathArg(path)); }),
           py::arg("path"))
      .def(
          "save", [](PySystem& s, const py::object& path) { s.Save(PathArg(path)); },
          py::arg("path"), "Writes the system as XML (a str or os.PathLike path).")
      .def("__repr__",
           [](PySystem& s) {
             // Only the file name part of the stored path is shown; a system whose absolute path
             // could not be made shows an empty name.
             return "<pelmora.System " +
                    std::filesystem::path(s.system().Filename()).filename().string() + ", " +
                    std::to_string(s.system().Count()) + " elements>";
           })
      .def_property_readonly("path", [](PySystem& s) { return TextAsUtf8(s.system().Filename()); })
      .def_property_readonly("description",
                             [](PySystem& s) { return TextAsUtf8(s.system().Description()); })
      .def_property_readonly(
          "elements",
          [](py::object self) {
            // Each view holds the Python System object itself, so the list keeps the system alive.
            PySystem& s = self.cast<PySystem&>();
            std::vector<PyElement> list;
            for (int i = 0; i < s.system().Count(); ++i)
              list.push_back({self, s.system().ElementAt(i)->Number()});
            // Sorted by number because the system's own order of elements need not be number
            // order.
            std::sort(list.begin(), list.end(),
                      [](const PyElement& a, const PyElement& b) { return a.number < b.number; });
            return list;
          },
          "the elements in number order")
      .def(
          "element",
          [](py::object self, int number) {
            // Checked once here and raised as KeyError; later accesses on the view check again and
            // raise Error if the element has gone.
            if (!self.cast<PySystem&>().system().ElementByNumber(number))
              throw py::key_error("no element " + std::to_string(number));
            return PyElement{self, number};
          },
          py::arg("number"))
      .def("command", &PySystem::Command, py::arg("text"),
           "Carries out one line of the command language on the system's elements (EXC3=0.25, "
           "Z2+0.01) and returns "
           "what it prints; raises CommandError with the program's \"? ...\" text.")
      .def_property_readonly(
          "ion",
          [](PySystem& s) {
            py::dict d;
            // Source values 0, 1 and 2 are A, Z and Q; the energy property reads value 9.
            d["A"] = s.system().SourceValue(0);
            d["Z"] = s.system().SourceValue(1);
            d["Q"] = s.system().SourceValue(2);
            d["mass_kg"] = s.system().Mass();
            return d;
          },
          "mass number A, atomic number Z, charge state Q and the mass (kg)")
      .def_property_readonly(
          "energy", [](PySystem& s) { return s.system().SourceValue(9); }, "source energy, MeV")
      .def_property_readonly(
          "last_trace", [](PySystem& s) { return s.lastTrace; },
          "the last trace run's screens (kept when Ctrl-C ends a run)")
      .def("field", &Field, py::arg("points"),
           "B (T) and E (V/m) as (N, 3) arrays at an (N, 3) array of laboratory points x, y, z in "
           "m.")
      .def("ray", &Ray, py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("th") = 0.0,
           py::arg("ph") = 0.0, py::arg("dpp") = 0.0, py::kw_only(), py::arg("target") = py::none(),
           py::arg("abs_acc") = Opt(), py::arg("rel_acc") = Opt(), py::arg("max_step") = Opt(),
           py::arg("max_calls") = std::optional<int>(), py::arg("integrator") = "abm",
           py::arg("slits") = false, py::arg("tubes") = false,
           "Traces one ray (x, y um; th, ph mr; dpp %) and returns (record, result): the record at "
           "the last stop it "
           "reached (with its field calls) and the result code (0 done, 1 solver failed, 2 slit, 3 "
           "tube, 4 speed of "
           "light).")
      .def("trace", &Trace, py::arg("rays") = py::none(), py::kw_only(), py::arg("mode") = "random",
           py::arg("source") = py::none(), py::arg("volume") = py::none(),
           py::arg("energy") = "mono", py::arg("n") = 100, py::arg("ray") = py::none(),
           py::arg("convolute") = false, py::arg("second_slit") = py::none(),
           py::arg("slits") = false, py::arg("tubes") = false, py::arg("ripple") = false,
           py::arg("source_width") = py::none(), py::arg("source_divergence") = py::none(),
           py::arg("energy_spread") = py::none(), py::arg("seed") = py::none(),
           py::arg("threads") = 0, py::arg("abs_acc") = Opt(), py::arg("rel_acc") = Opt(),
           py::arg("max_step") = Opt(), py::arg("max_calls") = std::optional<int>(),
           py::arg("integrator") = "abm",
           "A trace run, as `pelmora trace` makes it: returns {element number: Screen}. rays, an "
           "(N, 5) array of x, y "
           "(um), th, ph (mr), dpp (%), traces those rays; otherwise mode, source, volume, energy "
           "and n choose them. "
           "Ctrl-C ends the run after the rays in progress and raises KeyboardInterrupt; "
           "last_trace keeps the hits.")
      .def("matrix", &Matrix, py::arg("z1"), py::arg("z2"), py::kw_only(),
           py::arg("units") = "um-mr", py::arg("abs_acc") = Opt(), py::arg("rel_acc") = Opt(),
           py::arg("max_step") = Opt(), py::arg("max_calls") = std::optional<int>(),
           py::arg("integrator") = "abm",
           "First-order transfer matrices of x and y from z1 to z2 (m): x and y as [[A, B], [C, "
           "D]] (B um/mr, C mr/um "
           "in um-mr units), their determinants and the principal planes.")
      .def("fringe_joins", &FringeJoinsPy,
           "Each multipole component's joins with its lens's body: element, name, component, slope "
           "(entrance, exit: "
           "the fringe factor's slope per bore radius, 0 when smooth) and, for electrostatic "
           "lenses, "
           "edge_ray_energy_eV (the energy a ray at 0.9 R gains across the lens alone; 0 for a "
           "conservative field).")
      .def("smooth_fringes", &SmoothFringesPy,
           "Refits every join that is not smooth (keeping each end's field integral and first "
           "moment), as pelmora "
           "smooth-fringes does: smoothed (ends refitted), joins (what was done) and changes (the "
           "first-order matrix and "
           "third-order aberrations at the last screen before and after).")
      .def("planes", &Planes, py::kw_only(), py::arg("abs_acc") = Opt(), py::arg("rel_acc") = Opt(),
           py::arg("max_step") = Opt(), py::arg("max_calls") = std::optional<int>(),
           py::arg("integrator") = "abm",
           "The principal planes of the lens section: X0, X1, Y0, Y1 in m.")
      .def("genfit", &GenFit, py::arg("variables"), py::kw_only(), py::arg("screen") = py::none(),
           py::arg("descr") = "", py::arg("threads") = 0, py::arg("abs_acc") = Opt(),
           py::arg("rel_acc") = Opt(), py::arg("max_step") = Opt(),
           py::arg("max_calls") = std::optional<int>(), py::arg("integrator") = "abm",
           "Aberration coefficients by an exact fit over a grid of rays. variables: (name, steps, "
           "range, mean[, "
           "max_order]) such as (\"TH1\", 5, 0.2, 0.0). Returns rays, order_limit, labels, "
           "exponents (terms x "
           "variables) and coefficients (terms x 4: x, y um; th, ph mr). The system is left as it "
           "was.")
      .def("optimise", &Optimise, py::arg("params") = std::vector<std::string>(),
           py::arg("goal") = "", py::kw_only(), py::arg("screen") = py::none(),
           py::arg("condition") = "", py::arg("target") = std::vector<double>(),
           py::arg("rays") = py::none(), py::arg("select") = "", py::arg("shape") = "",
           py::arg("diam") = Opt(), py::arg("div") = Opt(), py::arg("range") = "",
           py::arg("accuracy") = "", py::arg("sensitivity") = "", py::arg("max_it") = py::none(),
           py::arg("descr") = py::none(), py::arg("seed") = py::none(), py::arg("threads") = 0,
           py::arg("abs_acc") = Opt(), py::arg("rel_acc") = Opt(), py::arg("max_step") = Opt(),
           py::arg("max_calls") = std::optional<int>(), py::arg("integrator") = "abm",
           "Varies parameters (names such as \"EXC6\") until the goal (\"X fwhm\" or its index) on "
           "a screen is met, "
           "as `pelmora optimise` does, from the system's current set-up; leaves the system at the "
           "optimum. Returns "
           "outcome, goal, condition, screen, calls, finalValue, parameters (name, start, value), "
           "raySet and notes.");

  // The names users see in tracebacks and help: pelmora.System, not pelmora._pelmora.System.
  for (const char* name : {"System", "Element", "Screen", "Error", "CommandError"})
    m.attr(name).attr("__module__") = "pelmora";
}
