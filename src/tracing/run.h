#pragma once
// Trace runs: a whole ray set through the system, collected on the screens, with progress in the
// console and the stop control; and the settings block of the ray-set window with its backup file.

#include "tracing/ray.h"
#include "tracing/raysets.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class ConsoleSink;
class TElement;
class ProcessGroup;
class TRaySet;
class TSystem;
class TpmOptics;

/// The ray-set window's settings; 424 bytes in "RayBackupFile.pmr".
struct RaySettings {
  std::uint16_t sourceKind = 0; ///< 0 rect, 1 ellipt, 2 Gaussian, 3 two slits
  std::uint16_t secondSlit = 0; ///< 0 auto, else the slit's element number
  std::int32_t mode = 0;        ///< 0 single, 1 stepped, 2 random, 3 external
  std::int32_t volume = 0;      ///< 0 surface, 1 volume
  std::uint16_t energy = 0;     ///< 0 monochromatic, 1 rectangular, 2 Gaussian
  std::uint16_t ripple = 0;
  double single[5] = {}; ///< x, y (um), th, ph (mr), dp/p (%)
  std::int32_t n = 0;
  std::int32_t maxRaysPerGraph = 0;
  std::uint8_t slits = 0;
  std::uint8_t tubes = 0;
  double absAcc = 0;
  double relAcc = 0;
  double maxStep = 0; ///< m
  std::uint8_t autoStep = 0;
  /// The integrator (an Integrator), in the byte after autoStep: files written before the choice
  /// have 0 there, the Adams solver.
  std::uint8_t integrator = 0;
  double machEps = 0;
  std::int32_t maxCalls = 0;
  double minZStep = 0; ///< m
  char rayFile[256] = {};
  std::int32_t rayFormat = 0;
  std::int32_t convolute = 0;
  std::int32_t previousN = 0;
  std::int32_t onlyReaching = 0;
};

constexpr std::size_t kRaySettingsSize = 424;
constexpr const char* kRayBackupFile = "RayBackupFile.pmr";

/// Mode 2, 100 rays, 50 per graph, accuracies 1e-9, step 0.1 m with Auto, MACHEPS 1e-15,
/// 50000 calls, 2 mm between plotted points; everything else zero.
[[nodiscard]] RaySettings DefaultRaySettings();
[[nodiscard]] std::array<std::uint8_t, kRaySettingsSize> EncodeRaySettings(const RaySettings& s);
/// Decodes 424 bytes; false (and the defaults) for a shorter block.
bool DecodeRaySettings(const std::uint8_t* data, std::size_t size, RaySettings& s);
/// The backup file: a missing or short file, or one whose settings do not pass
/// CheckRaySettings, gives the defaults (and false).
bool LoadRaySettings(const std::string& path, RaySettings& s);
bool SaveRaySettings(const std::string& path, const RaySettings& s);
/// The solver settings of a run.
[[nodiscard]] TraceSettings TraceSettingsOf(const RaySettings& s);
/// Why the settings cannot run, naming the field, or an empty text: a maximum step that is not
/// a positive number, N < 0, accuracies that are negative, both zero or not below 1, fewer than
/// 14 field calls, a MACHEPS outside 0..1e-6, an unknown mode, source kind, energy distribution
/// or file format, a negative plot limit, a min z step outside 0..1000 m, a single ray that is
/// not finite, an unknown integrator.
[[nodiscard]] std::string CheckRaySettings(const RaySettings& s);
/// Empty when the generator makes rays for the settings' mode, source kind and fill; otherwise
/// what is missing (stepped rays exist only on the elliptical source's volume; the elliptical
/// source has no surface rays).
[[nodiscard]] std::string UnavailableRaySet(const RaySettings& s);
/// The ripple switch follows the settings: on exactly in random mode with "Ripple active".
void ApplyRippleSwitch(const RaySettings& s, TSystem& system);

/// The screens as a run uses them.
class RunScreens : public HitRegistry {
public:
  virtual void RebuildScreens() = 0;
  virtual void ClearHits() = 0;
  virtual void Refresh() {}
  /// The rays of the trace run whose hits the screens now hold (its reference ray included), told
  /// when the run ends: the screens' transmission is counted against them, not against rays
  /// traced later by other runs (an optimiser's evaluations).
  virtual void SetRunRays(long /*rays*/) {}
};

/// Long runs are watched and stopped through this (the sentry process, or Ctrl-C).
class StopControl {
public:
  virtual ~StopControl() = default;
  virtual bool StartMonitor() = 0;
  virtual void SetProgressRange(int kind, int lower, int upper) = 0;
  virtual void SetProgress(int position, int kind) = 0;
  /// False once the user has asked to stop.
  virtual bool MonitorRunning() = 0;
  virtual bool StopMonitor() = 0;
};

/// a x b / c rounded to the nearest integer, halves away from zero.
[[nodiscard]] int MulDiv(int a, int b, int c);

/// What a run needs; the plot and stop control may be absent.
struct RunContext {
  TSystem* system = nullptr;
  TpmOptics* tracer = nullptr;
  TRaySet* rays = nullptr;
  RunScreens* screens = nullptr;
  StopControl* stop = nullptr;
  ConsoleSink* console = nullptr;
  RayPlotSink* plot = nullptr;
  /// When given, receives every ray's start at the object plane by its index (the single ray at
  /// 0); the reference ray starts at 0 and is not in it.
  std::vector<RayStart>* starts = nullptr;
  /// Threads that trace the rays of a stepped, random or external run. The hits, the plot and
  /// the counts are the same for any number: the rays are drawn in order on the run's thread,
  /// ripple from a stream keyed by each ray's number, and the results handed on in ray order.
  int threads = 1;
  /// When given with more than one process, the processes share the rays: every one draws them
  /// all in order and traces its share, and the root hands every ray's results on in ray order,
  /// as one process does. The others feed no screens, plot, console or stop control.
  ProcessGroup* group = nullptr;
};

/// A record's fields as bytes, as the processes of a shared run exchange them, and read back
/// (false, pos past what was read, when the bytes run out).
void AppendRecord(std::vector<std::uint8_t>& out, const RayRecord& r);
bool ReadRecord(const std::vector<std::uint8_t>& in, std::size_t& pos, RayRecord& r);

/// A system copied from another and a tracer on it set up as another (dictionary, settings,
/// solver): what each thread of a run traces with.
struct TracerCopy {
  TracerCopy(const TSystem& system, const TpmOptics& tracer);
  ~TracerCopy();
  std::unique_ptr<TSystem> system;
  std::unique_ptr<TpmOptics> tracer;
};

/// The run's closing note on rays that left a lens's bore: "3 rays passed outside the bore of a
/// lens, where its field model does not hold".
[[nodiscard]] std::string OutsideBoreLine(long rays);
/// Where each front end lets the user change the solver's budget and accuracies, for the words
/// below.
inline constexpr const char* kRaySetKnobs =
    "\"Max field calls per ray\" and the accuracies in the ray set";
inline constexpr const char* kCommandLineKnobs = "--max-calls, --abs-acc, --rel-acc";
inline constexpr const char* kPythonKnobs = "max_calls, abs_acc, rel_acc";
/// "the step became too small or a segment needed more than 50000 field calls (knobs)": why the
/// solver failed.
[[nodiscard]] std::string SolverFailedWords(long maxCalls, const std::string& knobs);
/// "3 rays failed before the last plane (the solver, result 1): " and SolverFailedWords.
[[nodiscard]] std::string SolverFailedLine(long rays, long maxCalls, const std::string& knobs);
/// Why a single ray ended as it did, by its result: "the solver failed (result 1): " and
/// SolverFailedWords, "the ray was stopped by a slit (result 2)", and so on.
[[nodiscard]] std::string RayEndText(int result, long maxCalls, const std::string& knobs);
/// The note on one ray that left a lens's bore: "the ray passed outside the bore of MQU6 (design
/// radius 5 mm), where its field model does not hold".
[[nodiscard]] std::string RayOutsideBoreLine(const TElement& lens);

enum RunOutcome : int { kRunRefused = -1, kRunDone = 0, kRunStopped = 1 };

/// Runs a trace with the settings; -1 when refused (with a message through the prompter),
/// 1 when the user stopped it, 0 otherwise.
int RunTrace(const RaySettings& settings, RunContext& run);

} // namespace pelmora
