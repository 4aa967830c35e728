/*
 * Turns the front ends' typed requests into the engine's records: ray settings, the source's phase
 * space, an optimiser set-up and solver settings. Each function writes over the settings or set-up
 * it is given, and a field that was not given leaves its target as it was. The functions return a
 * refusal text that names the field as "{identifier}", or empty when the request is accepted.
 * RequestText later rewrites those identifiers in each front end's words. The thread helpers size
 * a run from the machine's core count.
 */
#include "app/run_requests.h"

#include "app/session.h"
#include "commands/params.h"
#include "model/element.h"
#include "model/system.h"
#include "util/numtext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <thread>

namespace pelmora {

std::string RaySettingsFromRequest(const RayRequest& o, RaySettings& s) {
  // A named choice: its index, -1 when not given, -2 when not one of the names.
  auto choice = [](const std::string& value, std::initializer_list<const char*> names) {
    const int index = NameIndex(value, names);
    // "stepped" gives 1, "" gives -1 and "Stepped" gives -2, because NameIndex compares exactly.
    return value.empty() ? -1 : index < 0 ? -2 : index;
  };
  const int mode = choice(o.mode, {"single", "stepped", "random", "external"});
  const int source = choice(o.source, {"rect", "ellipt", "gauss", "two-slits"});
  const int energy = choice(o.energy, {"mono", "rect", "gauss"});
  if (mode == -2) return "{mode} must be single, stepped, random or external";
  if (source == -2) return "{source} must be rect, ellipt, gauss or two-slits";
  if (energy == -2) return "{energy} must be mono, rect or gauss";
  // All three names are checked before any of them is written, so a bad name leaves mode, source
  // and energy untouched.
  if (mode >= 0) s.mode = mode;
  if (source >= 0) s.sourceKind = std::uint16_t(source);
  if (energy >= 0) s.energy = std::uint16_t(energy);
  if (o.surface) s.volume = 0;
  // Volume is applied after surface, so it wins when both are given.
  if (o.volume) s.volume = 1;
  if (o.n) s.n = *o.n;
  // ParseRayText fills all five coordinates. Any non-finite value (inf, nan) refuses the ray as
  // well.
  if (!o.ray.empty() &&
      (!ParseRayText(o.ray, s.single) || !std::all_of(std::begin(s.single), std::end(s.single),
                                                      [](double c) { return std::isfinite(c); })))
    return "{ray}: the coordinates must be one to five numbers x,y,th,ph,de (um, um, mr, mr, %), "
           "not \"" +
           o.ray + "\"";
  if (!o.rayFile.empty()) {
    // The stored path needs one byte to spare for the terminating zero, which the fill before the
    // copy leaves in place.
    if (o.rayFile.size() >= sizeof s.rayFile)
      return "{ray_file}: the path is longer than 255 characters";
    std::fill(std::begin(s.rayFile), std::end(s.rayFile), '\0');
    std::copy(o.rayFile.begin(), o.rayFile.end(), s.rayFile);
  }
  if (o.convolute) s.convolute = 1;
  // The element number must fit the 16-bit field it is stored in.
  if (o.secondSlit) {
    if (*o.secondSlit < 0 || *o.secondSlit > 65535)
      return "{second_slit} must be an element number (0: the next slit)";
    s.secondSlit = std::uint16_t(*o.secondSlit);
  }
  if (o.slits) s.slits = 1;
  // Each "no" flag is applied after its positive flag, so it wins when both are given.
  if (o.noSlits) s.slits = 0;
  if (o.tubes) s.tubes = 1;
  if (o.noTubes) s.tubes = 0;
  if (o.ripple) s.ripple = 1;
  // The stepped ring exists only in the elliptical source's volume: asked for without a source,
  // it takes that one.
  if (mode == kModeStepped && source < 0 && !o.surface) {
    s.sourceKind = kSourceEllipt;
    s.volume = 1;
  }
  // The settings' own checks come first. Then comes the check of whether this mode, source and
  // fill make an available combination.
  if (std::string why = CheckRaySettings(s); !why.empty()) return why;
  if (const std::string why = UnavailableRaySet(s); !why.empty())
    return why +
           " ({mode} stepped goes with {source} ellipt {volume}; {mode} random takes every source, "
           "ellipt with {volume})";
  return {};
}

std::string ApplySourceRequest(const RayRequest& o, TSystem& system) {
  // The source's phase space from the options: widths v[3], v[4], angles v[5], v[6], energy
  // spread v[7] (keV) and v[8] (%).
  struct SourceOption {
    const std::vector<double>& values;
    int slot;
    const char* name;
  } sourceOptions[] = {{o.width, 3, "{source_width}"},
                       {o.divergence, 5, "{source_divergence}"},
                       {o.energySpread, 7, "{energy_spread}"}};
  // Each option fills two neighbouring slots: width gives slots 3 and 4, divergence 5 and 6,
  // energy spread 7 and 8.
  for (const SourceOption& option : sourceOptions) {
    if (option.values.empty()) continue;
    // The negated test also refuses NaN, which fails every comparison.
    for (const double v : option.values)
      if (!(v >= 0 && v <= 1e9))
        return std::string(option.name) + " needs two numbers that are not negative";
    system.SetSourceValue(option.slot, option.values[0]);
    system.SetSourceValue(option.slot + 1, option.values[1]);
  }
  return {};
}

std::string OptimRunFromRequest(const OptimRequest& o, TSystem& system, const TpmParam& dictionary,
                                OptimRun& run, std::vector<std::string>& notes,
                                bool& sizeFromSource) {
  // A system that never had a set-up holds the all-zero record, whose range "Wide" and accuracy
  // "Low" move a parameter by ten times its value per unit step and stop within one such unit:
  // nothing a user would want refocused. Such a blank set-up starts from Narrow and High.
  if (IsBlankOptimRun(run)) {
    SetNewOptimRunSteps(run);
    // The note is given only when the request chooses neither range nor accuracy, since otherwise
    // those choices override the new steps below.
    if (o.range.empty() && o.accuracy.empty())
      notes.emplace_back(
          "a new set-up: range narrow, accuracy high (set {range} and {accuracy} to choose)");
  }
  if (o.descr) {
    // The description is zero-filled before the copy, so a shorter text leaves no tail of the old
    // one.
    if (o.descr->size() > 255) return "{descr}: at most 255 characters";
    std::fill(std::begin(run.descr), std::end(run.descr), '\0');
    std::copy(o.descr->begin(), o.descr->end(), run.descr);
  }
  if (!o.goal.empty()) {
    int goal = -1;
    // The loop does not stop at a match, so the last goal that matches wins. A goal can be given
    // by its text or by its index as digits, such as "3".
    for (int g = 0; g < kOptimGoalCount; ++g)
      if (o.goal == OptimGoalText(g) || o.goal == std::to_string(g)) goal = g;
    if (goal < 0) return "{goal} must be an index 0..14 or a goal text such as \"X fwhm\"";
    run.goal = goal;
  }
  // A named choice into its field; false when the value is not one of the names.
  auto choice = [](const std::string& value, std::initializer_list<const char*> names,
                   std::int32_t& field) {
    const int k = NameIndex(value, names);
    if (!value.empty() && k >= 0) field = k;
    return value.empty() || k >= 0;
  };
  if (!choice(o.condition, {"minimised", "maximised", "equal"}, run.condition))
    return "{condition} must be minimised, maximised or equal";
  if (!choice(o.range, {"wide", "normal", "narrow"}, run.range))
    return "{range} must be wide, normal or narrow";
  if (!choice(o.accuracy, {"low", "normal", "high"}, run.accuracy))
    return "{accuracy} must be low, normal or high";
  if (!choice(o.select, {"step", "rand"}, run.Selection)) return "{select} must be step or rand";
  if (!choice(o.shape, {"rect", "ellipt"}, run.Shape)) return "{shape} must be rect or ellipt";
  if (!o.sensitivity.empty()) {
    const int k = NameIndex(o.sensitivity, {"low", "normal", "high"});
    if (k < 0) return "{sensitivity} must be low, normal or high";
    // low becomes 1, normal 1e3, high 1e6.
    run.GoalScale = k == 0 ? 1 : k == 1 ? 1e3 : 1e6;
  }
  // As the dialog shows a set-up: a multiplier of 0 is Normal, fewer than 4 rays are 4, a screen
  // number that names no screen selects the first screen.
  if (run.GoalScale == 0) run.GoalScale = 1e3;
  // Any stored multiplier snaps to one of the three levels: 5 becomes 1, 500 becomes 1e3 and 2e5
  // becomes 1e6.
  run.GoalScale = run.GoalScale < 10 ? 1 : run.GoalScale < 1e4 ? 1e3 : 1e6;
  if (run.nRays < 4) run.nRays = 4;
  // A screen given in the request must be a screen. A stored one that is not falls back to
  // FirstScreen, which yields 0 when the system has none.
  if (o.screen) {
    const TElement* e = system.ElementByNumber(*o.screen);
    if (!e || e->Kind() != kKindScreen)
      return "{screen}: element " + std::to_string(*o.screen) + " is not a screen";
    run.screenNo = *o.screen;
  } else if (const TElement* e = system.ElementByNumber(run.screenNo);
             !e || e->Kind() != kKindScreen) {
    run.screenNo = FirstScreen(system);
  }
  for (std::size_t k = 0; k < o.target.size(); ++k) {
    if (!std::isfinite(o.target[k])) return "{target} values must be numbers";
    // Targets are copied by position, and later entries of run.target are left as they were.
    run.target[k] = o.target[k];
  }
  if (o.rays) {
    if (*o.rays < 4 || *o.rays > 1000000) return "{rays} must be 4 to 1000000";
    run.nRays = *o.rays;
  }
  if (o.diam) run.diam = *o.diam;
  if (o.div) run.div = *o.div;
  // Checked after both values are applied, so a non-finite value from the request or from the
  // stored set-up is refused.
  if (!std::isfinite(run.diam) || !std::isfinite(run.div))
    return "{diam} and {div} must be numbers";
  // A set-up without a ray size takes the source's: half its widest width and angle.
  sizeFromSource = false;
  // The source's size is taken only when the request sets neither size and TakeSourceRaySize
  // accepts it.
  if (!o.diam && !o.div && TakeSourceRaySize(run, system)) {
    sizeFromSource = true;
    notes.push_back("the ray set takes the source's size: Diam " + FormatGeneral(6, run.diam) +
                    " um, Div " + FormatGeneral(6, run.div) +
                    " mr (half its widths and angles; set {diam} and {div} to choose)");
  }
  if (o.maxIt) run.maxIt = *o.maxIt;
  // Recomputed on every call, so the step scale follows a range chosen just above.
  run.ScaleFactor = OptimStepScale(run.range);

  // The variables, read again from the system as the dialog's Start does.
  std::vector<std::string> names = o.params.empty() ? OptimParamNames(dictionary, run) : o.params;
  for (std::string& name : names) {
    // Names are upper-cased before parsing, so "btip" and "BTIP" name the same parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return char(std::toupper(ch)); });
    ParsedCommand cmd;
    // Only names given in the request are checked here. They must parse as an element parameter;
    // the default names come from the dictionary itself.
    if (!o.params.empty() && dictionary.Parse(name, system, &cmd) != kParseElement)
      return "{param} " + name + ": Parameter error";
  }
  std::string why;
  // FillOptimParams reads the variables' current values from the system; its reason is returned
  // unchanged.
  if (!FillOptimParams(run, names, dictionary, system, &why)) return why;
  return {};
}

void ApplySolverRequest(const SolverRequest& o, RaySettings& s) {
  if (o.absAcc) s.absAcc = *o.absAcc;
  if (o.relAcc) s.relAcc = *o.relAcc;
  if (o.maxStep) {
    s.maxStep = *o.maxStep;
    // A fixed step turns automatic stepping off. If autoStep is also requested, the next line
    // turns it back on and the step stays stored.
    s.autoStep = 0;
  }
  if (o.autoStep) s.autoStep = 1;
  if (o.maxCalls) s.maxCalls = *o.maxCalls;
  if (o.integrator) s.integrator = std::uint8_t(*o.integrator);
}

int MaxRunThreads() {
  // hardware_concurrency may report 0, which is counted as one core: that gives at least 4, and 8
  // on two cores.
  return 4 * int(std::max(1u, std::thread::hardware_concurrency()));
}

std::string ThreadsRefusal(int requested, const char* name) {
  // 0 is accepted (every core). Negative counts and counts above four per core are refused.
  if (requested >= 0 && requested <= MaxRunThreads()) return {};
  return std::string(name) + " " + std::to_string(requested) + ": 0 (every core) to " +
         std::to_string(MaxRunThreads()) + " (4 per core)";
}

int RunThreads(int requested, int localProcesses) {
  if (requested > 0) return std::min(requested, MaxRunThreads());
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // Integer division shares the cores: 8 cores among 3 processes gives 2 each, and 1 core among 4
  // processes gives 0, which is raised to 1.
  return std::max(1, cores / std::max(1, localProcesses));
}

int FirstScreen(const TSystem& system) {
  // Returns the element's number, not its position in the system.
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindScreen) return system.ElementAt(i)->Number();
  return 0;
}

int NameIndex(const std::string& value, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* n : names) {
    // The comparison is exact and case-sensitive. "gauss" among {"mono", "rect", "gauss"} gives 2.
    if (value == n) return i;
    ++i;
  }
  return -1;
}

std::string RequestText(const std::string& text, RequestWords words) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at + 1;
    // An identifier is one or more lowercase letters, digits or underscores.
    if (text[at] == '{')
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) ||
              std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    // Anything else is copied one character at a time: a lone "{", "{}", an uppercase "{Width}" or
    // an identifier with no closing brace all stay as they are.
    if (text[at] != '{' || end == at + 1 || end >= text.size() || text[end] != '}') {
      out += text[at++];
      continue;
    }
    std::string name = text.substr(at + 1, end - at - 1);
    // With Flags, "{source_width}" becomes "--source-width". With Python it becomes
    // "source_width".
    if (words == RequestWords::Flags) {
      std::replace(name.begin(), name.end(), '_', '-');
      name = "--" + name;
    }
    out += name;
    at = end + 1;
  }
  return out;
}

} // namespace pelmora
