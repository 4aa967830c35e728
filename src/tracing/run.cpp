/*
 * Drives a trace run over a system: it checks the ray settings, stores and loads them as a
 * fixed-size byte block, and makes and traces the run's rays. RunTrace makes each ray with TRaySet
 * and traces it on the run's tracer, either one by one or in chunks through ParallelRays.
 * ParallelRays traces each chunk on per-thread copies of the system and tracer, recording each
 * ray's screen and plot calls. When processes share the rays, the root gathers the other
 * processes' results. It then replays every ray's calls into the real screens and plot in ray
 * order, as a serial run would.
 */
#include "tracing/run.h"

#include "base/console.h"
#include "base/report.h"
#include "model/system.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "util/bytes.h"
#include "util/fileio.h"
#include "util/numtext.h"
#include "util/process_group.h"
#include "util/random.h"
#include "util/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

// Starts from RaySettings' own defaults and sets the run values; the solver values match those of
// TraceSettings.
RaySettings DefaultRaySettings() {
  RaySettings s;
  s.mode = kModeRandom;
  s.n = 100;
  s.maxRaysPerGraph = 50;
  s.absAcc = 1e-9;
  s.relAcc = 1e-9;
  s.maxStep = 0.1;
  s.autoStep = 1;
  s.machEps = 1e-15;
  s.maxCalls = 50000;
  s.minZStep = 0.002;
  return s;
}

// Writes the fields in a fixed order with zero padding; DecodeRaySettings must read exactly the
// same order and widths, or every later field shifts.
std::array<std::uint8_t, kRaySettingsSize> EncodeRaySettings(const RaySettings& s) {
  ByteWriter w;
  w.U16(s.sourceKind);
  w.U16(s.secondSlit);
  w.I32(s.mode);
  w.I32(s.volume);
  w.U16(s.energy);
  w.U16(s.ripple);
  w.F64s(s.single, 5);
  w.I32(s.n);
  w.I32(s.maxRaysPerGraph);
  w.U8(s.slits);
  w.U8(s.tubes);
  w.Zeros(6);
  w.F64(s.absAcc);
  w.F64(s.relAcc);
  w.F64(s.maxStep);
  w.U8(s.autoStep);
  w.U8(s.integrator);
  w.Zeros(6);
  w.F64(s.machEps);
  w.I32(s.maxCalls);
  w.Zeros(4);
  w.F64(s.minZStep);
  w.Text(s.rayFile, sizeof s.rayFile);
  w.I32(s.rayFormat);
  w.I32(s.convolute);
  w.Zeros(24);
  w.I32(s.previousN);
  w.I32(s.onlyReaching);
  // Zero-initialised, so a writer shorter than the block leaves zeros at the end; a longer one is
  // cut to kRaySettingsSize.
  std::array<std::uint8_t, kRaySettingsSize> out{};
  std::memcpy(out.data(), w.bytes().data(), std::min(out.size(), w.size()));
  return out;
}

// Too short or null input yields the defaults and false; bytes beyond kRaySettingsSize are
// ignored.
bool DecodeRaySettings(const std::uint8_t* data, std::size_t size, RaySettings& s) {
  if (!data || size < kRaySettingsSize) {
    s = DefaultRaySettings();
    return false;
  }
  ByteReader r(data, kRaySettingsSize);
  s.sourceKind = r.U16();
  s.secondSlit = r.U16();
  s.mode = r.I32();
  s.volume = r.I32();
  s.energy = r.U16();
  s.ripple = r.U16();
  r.F64s(s.single, 5);
  s.n = r.I32();
  s.maxRaysPerGraph = r.I32();
  s.slits = r.U8();
  s.tubes = r.U8();
  r.Skip(6);
  s.absAcc = r.F64();
  s.relAcc = r.F64();
  s.maxStep = r.F64();
  s.autoStep = r.U8();
  s.integrator = r.U8();
  r.Skip(6);
  s.machEps = r.F64();
  s.maxCalls = r.I32();
  r.Skip(4);
  s.minZStep = r.F64();
  r.Text(s.rayFile, sizeof s.rayFile);
  s.rayFormat = r.I32();
  s.convolute = r.I32();
  r.Skip(24);
  s.previousN = r.I32();
  s.onlyReaching = r.I32();
  return true;
}

bool LoadRaySettings(const std::string& path, RaySettings& s) {
  std::vector<std::uint8_t> bytes;
  // A file that cannot be read (or is larger than the 64 KiB limit given) gives the defaults.
  if (!ReadWholeFile(path, bytes, 1 << 16, nullptr)) {
    s = DefaultRaySettings();
    return false;
  }
  // DecodeRaySettings has already put the defaults in s when it fails.
  if (!DecodeRaySettings(bytes.data(), bytes.size(), s)) return false;
  // A damaged backup is no setting anybody chose.
  if (!CheckRaySettings(s).empty()) {
    s = DefaultRaySettings();
    return false;
  }
  return true;
}

bool SaveRaySettings(const std::string& path, const RaySettings& s) {
  const auto bytes = EncodeRaySettings(s);
  return WriteFileAtomically(path, bytes.data(), bytes.size(), nullptr);
}

TraceSettings TraceSettingsOf(const RaySettings& s) {
  TraceSettings t;
  t.absAcc = s.absAcc;
  t.relAcc = s.relAcc;
  // A MACHEPS of 0 is passed on as 1e-12, not 0.
  t.machEps = s.machEps == 0 ? 1e-12 : s.machEps;
  t.maxStep = s.maxStep;
  t.autoStep = s.autoStep != 0;
  t.maxCalls = s.maxCalls;
  t.plotOnlyReaching = s.onlyReaching != 0;
  t.integrator = s.integrator;
  return t;
}

// Returns the first problem found, in this order, or an empty string when all values pass; the
// maximum step is only checked when automatic stepping is off.
std::string CheckRaySettings(const RaySettings& s) {
  if (!s.autoStep && !(s.maxStep > 1e-10)) return "Maximum step size must be positive";
  if (!s.autoStep && !std::isfinite(s.maxStep)) return "Maximum step size must be a finite number";
  if (s.n < 0) return "The number of rays must not be negative";
  if (!std::isfinite(s.absAcc) || !std::isfinite(s.relAcc))
    return "The accuracies must be finite numbers";
  if (s.absAcc < 0 || s.relAcc < 0 || !(s.absAcc + s.relAcc > 0))
    return "The accuracies must not be negative, nor both zero";
  // An accuracy of 1 or more accepts any step: rays come out wherever the steps take them.
  if (!(s.absAcc < 1) || !(s.relAcc < 1)) return "The accuracies must be numbers below 1";
  if (s.maxCalls < 14) return "Max field calls per ray must be at least 14";
  // Components of the scaled state (of order 1) below MACHEPS count as 0: a large one erases
  // the ray.
  if (!(s.machEps >= 0 && s.machEps <= 1e-6)) return "MACHEPS must be a number from 0 to 1e-6";
  if (s.mode < kModeSingle || s.mode > kModeExternal)
    return "Unknown ray-set mode " + std::to_string(s.mode);
  if (s.sourceKind > kSourceTwoSlits) return "Unknown source kind " + std::to_string(s.sourceKind);
  if (s.energy > 2) return "Unknown energy distribution " + std::to_string(s.energy);
  if (s.maxRaysPerGraph < 0) return "Max rays per graph must not be negative";
  if (!(s.minZStep >= 0 && s.minZStep <= 1e3))
    return "Min z step on graph must be a number from 0 to 1000 m";
  for (const double c : s.single)
    if (!std::isfinite(c)) return "The single ray's start values must be finite numbers";
  if (s.rayFormat < 0 || s.rayFormat > 2)
    return "Unknown ray-set file format " + std::to_string(s.rayFormat);
  if (s.previousN < 0) return "The number of rays before the ray-set file must not be negative";
  if (s.integrator > kIntegratorExtrapolation)
    return "Unknown integrator " + std::to_string(s.integrator);
  return {};
}

// Refuses the same combinations that TRaySet::MakeRay turns down, so a run can be refused before
// any ray is made.
std::string UnavailableRaySet(const RaySettings& s) {
  if (s.mode == kModeStepped && (s.sourceKind != kSourceEllipt || s.volume == 0))
    return "Stepped rays lie on a ring in the elliptical source's volume: they need the elliptical "
           "source with "
           "volume filling";
  if (s.mode == kModeRandom && s.sourceKind == kSourceEllipt && s.volume == 0)
    return "The elliptical source has random rays in its volume only, none on its surface";
  return {};
}

// Ripple is switched on only for random runs; every other mode turns it off even when the setting
// is on.
void ApplyRippleSwitch(const RaySettings& s, TSystem& system) {
  system.SetRippleActive(s.mode == kModeRandom && s.ripple != 0);
}

// Computes a * b / c in 64 bits, rounded to nearest, and -1 when c is 0. Example: MulDiv(12, 5, 8)
// has num 60, q 7, rem 4; 2 * 4 >= 8 gives 8. MulDiv(-12, 5, 8) has q -7, rem -4 and gives -8.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long num = static_cast<long long>(a) * b;
  const long long q = num / c, rem = num % c;
  // Halves away from zero.
  if (2 * std::llabs(rem) >= std::llabs(static_cast<long long>(c)))
    return int(q + ((num < 0) != (c < 0) ? -1 : 1));
  return int(q);
}

namespace {

// Whether the run's rays draw ripple: the switch is on and a link block ripples.
bool RippleDraws(const TSystem& system) {
  // Without the switch nothing ripples, whatever the elements say.
  if (!system.rippleActive) return false;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    if (e.KindBit() == kMaskLink && e.RippleType() >= 1 && e.RippleType() <= 3) return true;
  }
  return false;
}

// What one ray left behind on a worker: its result, its screens calls and its plot calls.
struct RayOutcome {
  int result = 0;
  bool recorded = false; ///< its plot calls were recorded
  bool outsideBore = false;
  // Prepare entries carry an empty record; only the flag matters for them.
  std::vector<std::pair<bool, RayRecord>> hits; ///< (Prepare, record) in order
  struct PlotCall {
    int op; ///< 0 BeginRay, 1 AddPoint, 2 RemoveLastRay, 3 Redraw
    double x, y, z;
  };
  std::vector<PlotCall> plot;
};

// A worker's sinks: they record into the ray being traced.
struct Recorder : HitRegistry, RayPlotSink {
  // Must point at the ray being traced before each TraceRay; ParallelRays::Trace sets it per ray.
  RayOutcome* ray = nullptr;
  void Prepare() override { ray->hits.emplace_back(true, RayRecord{}); }
  void RegisterHit(const RayRecord& r) override { ray->hits.emplace_back(false, r); }
  void BeginRay() override { ray->plot.push_back({0, 0, 0, 0}); }
  void AddPoint(double x, double y, double z) override { ray->plot.push_back({1, x, y, z}); }
  void RemoveLastRay() override { ray->plot.push_back({2, 0, 0, 0}); }
  void Redraw() override { ray->plot.push_back({3, 0, 0, 0}); }
};

// Layout: int32 result, two flag bytes, a 64-bit hit count with a flag byte and a record per hit,
// then a 64-bit plot count with an int32 op and three doubles per call. ReadOutcome reads it back
// in this order.
void AppendOutcome(std::vector<std::uint8_t>& out, const RayOutcome& o) {
  AppendBytes(out, std::int32_t(o.result));
  AppendBytes(out, std::uint8_t(o.recorded));
  AppendBytes(out, std::uint8_t(o.outsideBore));
  AppendBytes(out, std::uint64_t(o.hits.size()));
  for (const auto& [prepare, r] : o.hits) {
    AppendBytes(out, std::uint8_t(prepare));
    AppendRecord(out, r);
  }
  AppendBytes(out, std::uint64_t(o.plot.size()));
  for (const RayOutcome::PlotCall& c : o.plot) {
    AppendBytes(out, std::int32_t(c.op));
    for (double v : {c.x, c.y, c.z})
      AppendBytes(out, v);
  }
}

bool ReadOutcome(const std::vector<std::uint8_t>& in, std::size_t& pos, RayOutcome& o) {
  std::int32_t result = 0;
  std::uint8_t recorded = 0, outside = 0;
  std::uint64_t count = 0;
  if (!ReadBytes(in, pos, result) || !ReadBytes(in, pos, recorded) ||
      !ReadBytes(in, pos, outside) || !ReadBytes(in, pos, count) || count > in.size())
    return false;
  o.result = result;
  o.recorded = recorded != 0;
  o.outsideBore = outside != 0;
  o.hits.resize(std::size_t(count));
  for (auto& [prepare, r] : o.hits) {
    std::uint8_t p = 0;
    if (!ReadBytes(in, pos, p) || !ReadRecord(in, pos, r)) return false;
    prepare = p != 0;
  }
  if (!ReadBytes(in, pos, count) || count > in.size()) return false;
  o.plot.resize(std::size_t(count));
  for (RayOutcome::PlotCall& c : o.plot) {
    std::int32_t op = 0;
    if (!ReadBytes(in, pos, op) || !ReadBytes(in, pos, c.x) || !ReadBytes(in, pos, c.y) ||
        !ReadBytes(in, pos, c.z))
      return false;
    c.op = op;
  }
  return true;
}

} // namespace

// Six doubles in field order, then the int32 index; ReadRecord reads the same sequence.
void AppendRecord(std::vector<std::uint8_t>& out, const RayRecord& r) {
  for (double v : {r.x, r.y, r.th, r.ph, r.dpp, r.z})
    AppendBytes(out, v);
  AppendBytes(out, r.index);
}

bool ReadRecord(const std::vector<std::uint8_t>& in, std::size_t& pos, RayRecord& r) {
  return ReadBytes(in, pos, r.x) && ReadBytes(in, pos, r.y) && ReadBytes(in, pos, r.th) &&
         ReadBytes(in, pos, r.ph) && ReadBytes(in, pos, r.dpp) && ReadBytes(in, pos, r.z) &&
         ReadBytes(in, pos, r.index);
}

// The tracer is built over the copied system, not the caller's, so threads share no system state;
// settings and the lean-solver choice are copied from the given tracer.
TracerCopy::TracerCopy(const TSystem& system, const TpmOptics& tracer)
    : system(CloneSystem(system)),
      tracer(std::make_unique<TpmOptics>(*this->system, tracer.dictionary())) {
  this->tracer->SetSettings(tracer.settings());
  this->tracer->SetLeanSolver(tracer.leanSolver());
}

TracerCopy::~TracerCopy() = default;

// Rays traced on several threads, each on a system and tracer of its own, their results kept
// per ray to be handed on in ray order.
class ParallelRays {
public:
  ParallelRays(const TSystem& system, const TpmOptics& tracer, int threads, bool keyed,
               std::uint64_t seed, ProcessGroup* group)
      : keyed_(keyed), seed_(seed), group_(group && group->Size() > 1 ? group : nullptr),
        pool_(threads) {
    for (int t = 0; t < threads; ++t) {
      auto w = std::make_unique<Worker>(system, tracer);
      // Each worker's tracer reports into its own recorder rather than to the run's screens and
      // plot.
      w->copy.tracer->SetHits(&w->recorder);
      w->copy.tracer->SetPlot(&w->recorder);
      workers_.push_back(std::move(w));
    }
  }

  /// Traces rays first .. first + size - 1 (this process's share of them, when processes share
  /// the rays; the root then receives the others'); record(i) says whether ray i's plot is
  /// recorded. False when another process's results cannot be read.
  bool Trace(const std::vector<RayStart>& rays, int first, const std::function<bool(int)>& record) {
    // Outcomes are indexed by the ray's place in the chunk, k, while i = first + k is its number
    // in the run.
    outcomes_.assign(rays.size(), RayOutcome{});
    mine_.clear();
    for (std::size_t k = 0; k < rays.size(); ++k)
      if (!group_ || group_->Owns(k)) mine_.push_back(k);
    pool_.ForEach(mine_.size(), [&](int worker, std::size_t m) {
      const std::size_t k = mine_[m];
      Worker& w = *workers_[std::size_t(worker)];
      RayOutcome& o = outcomes_[k];
      const int i = first + int(k);
      w.recorder.ray = &o;
      o.recorded = record(i);
      std::optional<KeyedRandomStream> stream;
      if (keyed_) stream.emplace(seed_, std::uint64_t(i));
      TpmOptics& tracer = *w.copy.tracer;
      // The tracer's outside-bore counter only grows, so a rise during this ray means this ray
      // left a bore.
      const long before = tracer.raysOutsideBore();
      const RayStart& r = rays[k];
      o.result = tracer.TraceRay(nullptr, o.recorded, -999, r.x, r.y, r.th, r.ph, r.dpp, 0, i);
      o.outsideBore = tracer.raysOutsideBore() > before;
    });
    // Only the root needs the results; other processes return after sending theirs.
    if (!group_) return true;
    std::vector<std::uint8_t> bytes;
    for (std::size_t k : mine_)
      AppendOutcome(bytes, outcomes_[k]);
    const std::vector<std::vector<std::uint8_t>> all = group_->Gather(bytes);
    if (!group_->IsRoot()) return true;
    bool read = all.size() == std::size_t(group_->Size());
    for (std::size_t r = 0; read && r < all.size(); ++r) {
      std::size_t pos = 0;
      // Process r's buffer holds rays r, r + size, r + 2 size and so on, in the order it appended
      // them; any short or missing buffer marks the chunk as lost.
      for (std::size_t k = r; read && k < rays.size(); k += all.size())
        read = ReadOutcome(all[r], pos, outcomes_[k]);
    }
    return read;
  }

  /// Hands ray k's calls on: its hits to the screens, its plot calls when it is plotted (a ray
  /// to plot whose calls were not recorded is traced again by `retrace`). Returns its result.
  int Replay(int k, bool plot, HitRegistry* screens, RayPlotSink* sink,
             const std::function<void()>& retrace) {
    // The plot calls are handed on before the hits, as the tracer made them on the worker.
    const RayOutcome& o = outcomes_[std::size_t(k)];
    if (plot && sink) {
      if (o.recorded) {
        for (const RayOutcome::PlotCall& c : o.plot)
          switch (c.op) {
          case 0:
            sink->BeginRay();
            break;
          case 1:
            sink->AddPoint(c.x, c.y, c.z);
            break;
          case 2:
            sink->RemoveLastRay();
            break;
          // Op 3 and any other code become a Redraw.
          default:
            sink->Redraw();
            break;
          }
      } else {
        // A retrace produces only plot calls; the hits still come from the worker's record below.
        retrace();
      }
    }
    if (screens)
      for (const auto& [prepare, record] : o.hits) {
        if (prepare)
          screens->Prepare();
        else
          screens->RegisterHit(record);
      }
    return o.result;
  }

  /// Whether ray k left a lens's bore.
  [[nodiscard]] bool OutsideBore(int k) const { return outcomes_[std::size_t(k)].outsideBore; }

private:
  struct Worker {
    Worker(const TSystem& system, const TpmOptics& tracer) : copy(system, tracer) {}
    TracerCopy copy;
    Recorder recorder;
  };
  bool keyed_;
  std::uint64_t seed_;
  ProcessGroup* group_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<RayOutcome> outcomes_;
  std::vector<std::size_t> mine_;
  WorkerPool pool_;
};

int RunTrace(const RaySettings& settings, RunContext& run) {
  TSystem& system = *run.system;
  TpmOptics& tracer = *run.tracer;
  auto error = [](const std::string& text) { ShowMessage(MessageKind::Error, "Error", text); };
  // The counters are reset even when the run is then refused.
  tracer.ResetRayCount();
  system.RefreshExcitations();
  if (const std::string why = CheckRaySettings(settings); !why.empty()) {
    error(why);
    return kRunRefused;
  }
  if (!(system.SourceValue(9) > 0)) {
    error("Source energy must be positive");
    return kRunRefused;
  }
  ApplyRippleSwitch(settings, system);
  if (settings.sourceKind == kSourceTwoSlits) {
    if (!run.rays->FindTwoSlits(settings.secondSlit)) {
      error("Can't find two slits");
      return kRunRefused;
    }
    const TElement* a = run.rays->objectSlit();
    const TElement* b = run.rays->secondSlit();
    // An object slit away from z = 0 is allowed only when the user answers Yes.
    if (a->cen != 0 &&
        ShowMessage(MessageKind::Warning, "Warning", "Object slit is not at z=0...  Continue?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
      return kRunRefused;
    if (a->cen == b->cen) {
      error("Slits are in the same place!");
      return kRunRefused;
    }
  }
  if (run.screens) {
    // Screens are rebuilt and cleared before any ray, so hits from an earlier run are not mixed
    // in.
    run.screens->RebuildScreens();
    run.screens->ClearHits();
    tracer.SetHits(run.screens);
  }
  tracer.SetPlot(run.plot);
  system.SetSlitsActive(settings.slits != 0);
  system.SetTubesActive(settings.tubes != 0);
  tracer.SetSettings(TraceSettingsOf(settings));

  // What the link blocks set for the rays, ripple included, is put back at the end.
  SystemValues stored(system);
  // Single-ray runs always end as kRunDone; only a stop in a multi-ray run changes the outcome.
  int outcome = kRunDone;
  bool noRay = false;
  if (run.starts) run.starts->clear();
  if (settings.mode == kModeSingle) {
    if (run.starts)
      run.starts->push_back({settings.single[0], settings.single[1], settings.single[2],
                             settings.single[3], settings.single[4]});
    (void)tracer.TraceRay(nullptr, true, -9999, settings.single[0], settings.single[1],
                          settings.single[2], settings.single[3], settings.single[4], 0, 0);
  } else {
    const int n = settings.n;
    // "0: all" means every ray: the N rays and the reference ray, which takes a place too.
    const int limit = settings.maxRaysPerGraph > 0 ? settings.maxRaysPerGraph : n + 1;
    // With ripple on, each ray draws from a stream of its own keyed by its number, so that the
    // rays draw the same whether one thread traces them or several.
    const bool keyed = RippleDraws(system);
    const std::uint64_t seed = keyed ? std::uint64_t(UniformR() * 9007199254740992.0) : 0;
    int plotted = 0;
    // A ray counts towards the limit only if it was plotted and, with onlyReaching on, it reached
    // its end, since a lost ray is removed from the plot again.
    auto trace = [&](const RayStart& r, double target, int index) {
      const bool plot = plotted < limit;
      std::optional<KeyedRandomStream> stream;
      if (keyed) stream.emplace(seed, std::uint64_t(std::int64_t(index)));
      const int result =
          tracer.TraceRay(nullptr, plot, target, r.x, r.y, r.th, r.ph, r.dpp, 0, index);
      if (plot && !(result != kTraceDone && settings.onlyReaching)) ++plotted;
    };
    // The reference ray takes part in the count of plotted rays, which is why "all" allows n + 1.
    trace(RayStart{}, -9999, -1); // the reference ray: the filters' centre
    if (run.stop) {
      run.stop->StartMonitor();
      run.stop->SetProgressRange(0, 0, n);
    }
    RayStart ray;
    int last = 0;
    bool stopped = false;
    // After a ray is traced: the stop control, the progress; false when the user has stopped.
    auto after = [&](int i) {
      if (run.stop && !run.stop->MonitorRunning()) {
        stopped = true;
        return false;
      }
      if (run.stop) run.stop->SetProgress(i, 0);
      // Gives about twelve console lines per run. With n = 100, ray 4 gives MulDiv(12, 4, 100) = 0
      // and ray 5 gives 1, so "5 rays (5 %)" is printed.
      const int p = MulDiv(12, i, n);
      if (p > last && run.console) {
        run.console->AddLine(std::to_string(i) + " rays (" + std::to_string(MulDiv(100, i, n)) +
                             " %)");
        last = p;
      }
      return true;
    };
    auto make = [&](int i, RayStart& r) {
      bool made = false;
      if (settings.mode == kModeExternal) {
        made = run.rays->MakeExternalRay(i, settings.convolute != 0, r);
      } else {
        made = run.rays->MakeRay(settings.mode, settings.sourceKind, settings.volume != 0, i, n, r);
        if (made) run.rays->ApplyEnergyDistribution(settings.energy, r);
      }
      return made;
    };
    ProcessGroup* group = run.group && run.group->Size() > 1 ? run.group : nullptr;
    const bool root = !group || group->IsRoot();
    if (run.threads <= 1 && !group) {
      for (int i = 0; i < n; ++i) {
        if (!make(i, ray)) {
          // Only a failure at the first ray is reported; a later failure just ends the run there.
          noRay = i == 0;
          break;
        }
        if (run.starts) run.starts->push_back(ray);
        trace(ray, -999, i);
        if (!after(i)) break;
      }
    } else {
      const int threads = std::max(1, run.threads);
      ParallelRays parallel(system, tracer, threads, keyed, seed, group);
      // 64 rays per thread and per process in each chunk; the rays are made here, on one thread,
      // so the source's random draws stay in run order.
      const int chunk = 64 * threads * (group ? group->Size() : 1);
      std::vector<RayStart> rays;
      bool lost = false;
      for (int first = 0; first < n && !stopped && !noRay && !lost;) {
        // The chunk's rays drawn here, in order, as one thread draws them.
        rays.clear();
        for (int i = first; i < std::min(n, first + chunk); ++i) {
          if (!make(i, ray)) {
            noRay = i == 0;
            break;
          }
          rays.push_back(ray);
        }
        // After make failed part-way through a chunk, the next pass starts at that ray, finds none
        // and ends the loop here.
        if (rays.empty()) break;
        // Workers record plot calls for rays numbered below the limit. plotted is at most i + 1
        // before ray i, so a ray at or beyond the limit is plotted only when onlyReaching dropped
        // earlier rays; such a ray is traced again through the retrace lambda.
        lost = !parallel.Trace(rays, first, [&](int i) { return i < limit; });
        // Their results in ray order, as one thread leaves them.
        for (int k = 0; root && !lost && k < int(rays.size()); ++k) {
          const int i = first + k;
          if (run.starts) run.starts->push_back(rays[std::size_t(k)]);
          const bool plot = plotted < limit;
          const int result = parallel.Replay(k, plot, run.screens, run.plot, [&] {
            // A ray to plot that the workers did not record: traced again here, unseen.
            HitRegistry* hits = tracer.hits();
            // Hits are detached so the screens do not get this ray twice; Replay delivers the
            // worker's recorded hits.
            tracer.SetHits(nullptr);
            std::optional<KeyedRandomStream> stream;
            if (keyed) stream.emplace(seed, std::uint64_t(i));
            const RayStart& r = rays[std::size_t(k)];
            const long outside = tracer.raysOutsideBore(), failed = tracer.raysFailed();
            (void)tracer.TraceRay(nullptr, true, -999, r.x, r.y, r.th, r.ph, r.dpp, 0, i);
            tracer.SetHits(hits);
            // Counted once, below, from the worker's outcome.
            tracer.AddRayCounts(-1, outside - tracer.raysOutsideBore(),
                                failed - tracer.raysFailed());
          });
          // The workers' tracers count on their own copies, so the run's tracer takes each ray's
          // counts here, from its outcome.
          tracer.AddRayCounts(1, parallel.OutsideBore(k) ? 1 : 0,
                              result == kTraceSolverFailed ? 1 : 0);
          if (plot && !(result != kTraceDone && settings.onlyReaching)) ++plotted;
          if (!after(i)) break;
        }
        // Every process ends where the root ends.
        if (group) stopped = group->Broadcast(stopped || lost ? 1 : 0) != 0;
        // Advances by the rays actually made, which may be fewer than a chunk.
        first += int(rays.size());
      }
      if (lost) error("The results of another process could not be read");
    }
    // A stopped run leaves the monitor as the stop left it; a finished run closes it.
    if (stopped)
      outcome = kRunStopped;
    else if (run.stop)
      run.stop->StopMonitor();
  }
  // Restored after every path through the run, including a stopped one.
  stored.Restore();
  if (run.screens) {
    run.screens->SetRunRays(tracer.rayCount());
    run.screens->Refresh();
  }
  if (run.console && tracer.raysOutsideBore() > 0)
    run.console->AddLine(OutsideBoreLine(tracer.raysOutsideBore()));
  if (run.console && tracer.raysFailed() > 0)
    run.console->AddLine("? " +
                         SolverFailedLine(tracer.raysFailed(), settings.maxCalls, kRaySetKnobs));
  // Reported after the run has been cleaned up, so the system is already restored when the message
  // shows.
  if (noRay) error("Rayset option not yet implemented");
  return outcome;
}

// The knobs text goes inside the parentheses as given.
std::string SolverFailedWords(long maxCalls, const std::string& knobs) {
  return "the step became too small or a segment needed more than " + std::to_string(maxCalls) +
         " field calls (" + knobs + ")";
}

std::string SolverFailedLine(long rays, long maxCalls, const std::string& knobs) {
  return std::to_string(rays) + (rays == 1 ? " ray" : " rays") +
         " failed before the last plane (the solver, result 1): " +
         SolverFailedWords(maxCalls, knobs);
}

// Codes other than the five known results are reported by number.
std::string RayEndText(int result, long maxCalls, const std::string& knobs) {
  switch (result) {
  case kTraceDone:
    return "the ray reached its last plane";
  case kTraceSolverFailed:
    return "the solver failed (result 1): " + SolverFailedWords(maxCalls, knobs);
  case kTraceSlitStop:
    return "the ray was stopped by a slit (result 2)";
  case kTraceTubeHit:
    return "the ray hit the wall of a beam tube (result 3)";
  case kTraceSpeedOfLight:
    return "the ray reached the speed of light (result 4)";
  default:
    return "the ray ended with result " + std::to_string(result);
  }
}

// The radius is printed with six significant digits by FormatGeneral.
std::string RayOutsideBoreLine(const TElement& lens) {
  return "the ray passed outside the bore of " + lens.ElementName() + " (design radius " +
         FormatGeneral(6, lens.data.Radius) + " mm), where its field model does not hold";
}

std::string OutsideBoreLine(long rays) {
  return std::to_string(rays) + (rays == 1 ? " ray" : " rays") +
         " passed outside the bore of a lens, where its field model does not hold";
}

} // namespace pelmora
