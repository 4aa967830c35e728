#pragma once
// What a run is asked for, as the front ends give it: typed fields, each one not given leaving the
// settings or the set-up as they are, and the checks that turn them into the engine's records.
// The command line, the desktop program and the Python module fill the same requests. A refusal
// names a field by its identifier in braces ("{source_width} needs two numbers ..."); each front
// end writes the identifiers in its own words (RequestText).

#include "analysis/optimiser.h"
#include "tracing/run.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class TSystem;
class TpmParam;

/// The solver's settings for a run: a settings block instead of the desktop program's backup,
/// the accuracies, the step, the calls per segment and the integrator (an Integrator).
struct SolverRequest {
  std::string settings;
  std::optional<double> absAcc, relAcc, maxStep;
  bool autoStep = false;
  std::optional<int> maxCalls;
  std::optional<int> integrator;
};
/// The request's accuracies, step, calls and integrator over `s`.
void ApplySolverRequest(const SolverRequest& o, RaySettings& s);

/// The rays of a run and the source they start from.
struct RayRequest {
  std::string mode, source, energy; ///< names: single|stepped|random|external,
                                    ///< rect|ellipt|gauss|two-slits, mono|rect|gauss
  std::string rayFile;
  std::string ray; ///< the single ray: one to five numbers x,y,th,ph,de
  bool surface = false, volume = false;
  std::optional<int> n;
  bool convolute = false;
  bool slits = false, noSlits = false, tubes = false, noTubes = false;
  bool ripple = false;
  // The source's phase space for this run (the system file is not changed).
  std::vector<double> width;        ///< full widths X, Y, um
  std::vector<double> divergence;   ///< full angles TH, PH, mr
  std::vector<double> energySpread; ///< fwhm: absolute keV and relative %
  std::optional<int> secondSlit;
};
/// The run's ray settings: the request over `s` (mode, source, fill, energy, N, the single ray,
/// the ray file, slits, tubes, ripple), checked as the ray-set window checks them. The reason,
/// or empty.
std::string RaySettingsFromRequest(const RayRequest& o, RaySettings& s);
/// The source's widths, angles and energy spread of the request into the system. The reason, or
/// empty.
std::string ApplySourceRequest(const RayRequest& o, TSystem& system);

/// An optimiser set-up: goal, condition, targets, screen, parameters, rays, sizes, range,
/// accuracy, sensitivity.
struct OptimRequest {
  std::optional<std::string> descr;
  std::string goal, condition, range, accuracy, sensitivity, select, shape;
  std::optional<int> screen, rays, maxIt;
  std::vector<double> target;
  std::vector<std::string> params;
  std::optional<double> diam, div;
};
/// The set-up of the request over `run`: the dialog's rules; notes on the defaults taken, and
/// whether the ray set took the source's size. The reason, or empty.
std::string OptimRunFromRequest(const OptimRequest& o, TSystem& system, const TpmParam& dictionary,
                                OptimRun& run, std::vector<std::string>& notes,
                                bool& sizeFromSource);

/// The element number of the system's first screen (0: none).
[[nodiscard]] int FirstScreen(const TSystem& system);
/// The index of value among names, or -1.
[[nodiscard]] int NameIndex(const std::string& value, std::initializer_list<const char*> names);

/// The most threads a run takes: four per core.
[[nodiscard]] int MaxRunThreads();
/// The threads of a run: `requested` when positive (at most MaxRunThreads), else every core of
/// the machine shared among the localProcesses that run on it.
[[nodiscard]] int RunThreads(int requested, int localProcesses = 1);
/// Why a thread count is refused ("threads 5000: 0 (every core) to 8 (4 per core)"), or empty.
[[nodiscard]] std::string ThreadsRefusal(int requested, const char* name);

/// How a front end writes a field's identifier.
enum class RequestWords {
  Flags,  ///< "--source-width", as the command line takes it
  Python, ///< "source_width", as the Python module's keywords
};
/// A request's text with every "{identifier}" in the front end's words.
[[nodiscard]] std::string RequestText(const std::string& text, RequestWords words);

} // namespace pelmora
