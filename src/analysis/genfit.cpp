/*
 * Scans a grid of parameter values, traces one ray per grid point to a chosen screen, and fits a
 * polynomial that maps the parameters to the screen's x, y, th and ph; the polynomial has exactly
 * as many terms as there are rays. ReadGenFitForm and GenFitRows convert between form rows and a
 * GenFitRun, and CheckGenFitRun vets a run. RunGenFit lays out the grid and traces it, either
 * itself or through ParallelScan. It then solves the fit in centred, scaled variables and converts
 * the coefficients back to powers of the raw values. For the scan it switches off the system's
 * slits and tubes and sends tracer hits to the screen collector, restoring both afterwards.
 * EvaluateGenFit, CoefficientGrid and RayGrid read the result, and GridCsv, VeskRecord and
 * WriteVeskFile export it.
 */
#include "analysis/genfit.h"

#include "analysis/rayplot.h"
#include "commands/apply.h"
#include "commands/params.h"
#include "model/system.h"
#include "numerics/kernels.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "tracing/run.h"
#include "util/bytes.h"
#include "util/fileio.h"
#include "util/numtext.h"
#include "util/process_group.h"
#include "util/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pelmora {

namespace {

constexpr int kFirstStartCode = 39; // x, y, th, ph, energy deviation: 39 .. 43
constexpr int kLastStartCode = 43;

// Text of only blanks and tabs gives an empty string.
std::string Trim(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// Trimming comes first because from_chars accepts no leading blanks. The whole trimmed text must
// be consumed, so "12x" and an empty cell both fail.
bool WholeInt(const std::string& text, long& value) {
  const std::string t = Trim(text);
  const char* end = t.data() + t.size();
  const auto r = std::from_chars(t.data(), end, value);
  return !t.empty() && r.ec == std::errc() && r.ptr == end;
}

// Builds C(n, k) one factor at a time, e.g. C(4, 2): 3, then 3 x 4 / 2 = 6; k = 0 gives 1.
long double Binomial(int n, int k) {
  long double c = 1;
  for (int i = 1; i <= k; ++i)
    c = c * (n - k + i) / i;
  return c;
}

} // namespace

// The product of every variable's step count, e.g. 5 x 5 x 3 = 75 rays; a variable with zero or
// negative steps makes it 0. After the early return the value is only a lower bound, but it
// already exceeds any limit.
std::int64_t GenFitRayCount(const GenFitRun& run) {
  if (run.nVar <= 0) return 0;
  std::int64_t t = 1;
  for (int m = 0; m < std::min(run.nVar, kGenFitMaxVars); ++m) {
    t *= std::max(0, GenFitSteps(run.var[m]));
    if (t > (std::int64_t(1) << 40)) return t; // far past any bound: stop before overflowing
  }
  return t;
}

// The run is built locally and copied to out only on success, so a refused form leaves out
// unchanged; nUsed and initVal are carried over from out. Steps must lie in 2..65535, an empty Max
// order cell leaves the order at 0, and any row after the first blank name must also be blank.
bool ReadGenFitForm(const std::string& descr, int screenNo, const std::vector<GenFitRow>& rows,
                    const TpmParam& dictionary, const TSystem& system, GenFitRun& out) {
  GenFitRun run;
  (void)ToNarrow(run.descr, sizeof run.descr, descr, sizeof run.descr, 255);
  run.screenNo = screenNo;
  run.nUsed = out.nUsed;
  std::copy(std::begin(out.initVal), std::end(out.initVal), run.initVal);
  bool ended = false;
  for (const GenFitRow& row : rows) {
    const std::string name = UpperText(Trim(row.name));
    if (name.empty()) {
      ended = true;
      continue;
    }
    if (ended || run.nVar >= kGenFitMaxVars) return false; // a named row after an empty one
    ParsedCommand cmd;
    // The name must parse as an element parameter in the dictionary, or the whole form is refused.
    if (dictionary.Parse(name, system, &cmd) != kParseElement) return false;
    long steps = 0, order = 0;
    double range = 0, mean = 0;
    if (!WholeInt(row.steps, steps) || steps < 2 || steps > 0xFFFF) return false;
    if (!ParseWholeReal(row.range, range) || !ParseWholeReal(row.mean, mean)) return false;
    if (!Trim(row.maxOrder).empty() &&
        (!WholeInt(row.maxOrder, order) || order < 0 || order > 0xFFFF))
      return false;
    GenFitVar& v = run.var[run.nVar++];
    v.pas = cmd;
    v.nRays = GenFitPack(int(steps), int(order));
    v.range = range;
    v.mean = mean;
  }
  out = run;
  return true;
}

// The inverse of ReadGenFitForm: one row per variable, with range and mean written to 5 decimals.
std::vector<GenFitRow> GenFitRows(const GenFitRun& run, const TpmParam& dictionary) {
  std::vector<GenFitRow> rows;
  for (int m = 0; m < std::clamp(run.nVar, 0, kGenFitMaxVars); ++m) {
    const GenFitVar& v = run.var[m];
    rows.push_back({dictionary.ParamLabel(v.pas.code, v.pas.first), std::to_string(GenFitSteps(v)),
                    FormatFixed(5, v.range), FormatFixed(5, v.mean),
                    std::to_string(GenFitMaxOrder(v))});
  }
  return rows;
}

// Returns the first problem found as a message, or an empty string when the run can go ahead.
std::string CheckGenFitRun(const GenFitRun& run, const TSystem& system) {
  if (run.nVar < 0 || run.nVar > kGenFitMaxVars) return "The fit takes 1 to 10 variables";
  for (int m = 0; m < run.nVar; ++m) {
    const GenFitVar& v = run.var[m];
    if (v.pas.code <= 0) return "Variable " + std::to_string(m + 1) + " has no parameter";
    if (GenFitSteps(v) < 2) return "Variable " + std::to_string(m + 1) + " needs at least 2 steps";
    if (!std::isfinite(v.mean) || !std::isfinite(v.range))
      return "Variable " + std::to_string(m + 1) + ": Range and Mean must be numbers";
  }
  // The screen number must name an element of the system whose kind is a screen.
  const TElement* screen = system.ElementByNumber(run.screenNo);
  if (!screen || screen->Kind() != kKindScreen)
    return "Element " + std::to_string(run.screenNo) + " is not a SCREEN of the system";
  const std::int64_t t = GenFitRayCount(run);
  if (t > kGenFitMaxRays)
    return "Too many rays: the Steps multiply to " + std::to_string(t) + ", at most " +
           std::to_string(kGenFitMaxRays) + " fit within memory";
  return {};
}

namespace {

// One scan ray's end on the screen.
struct Outcome {
  // reached is true only when the screen's hit list grew during this ray's trace.
  bool reached = false;
  std::int32_t result = kTraceDone;
  RayRecord hit;
};

// "Ray 3 of 25 did not reach SCR9; no fit", and why when it ended early.
std::string MissedMessage(std::size_t r, std::size_t count, const ScreenPage& page, int result,
                          long maxCalls) {
  // r is zero-based and is printed one-based.
  std::string text = "Ray " + std::to_string(r + 1) + " of " + std::to_string(count) +
                     " did not reach " + page.screen->ElementName();
  text += "; no fit";
  if (result != kTraceDone) text += ": " + RayEndText(result, maxCalls, kRaySetKnobs);
  return text;
}

// The other processes' outcomes of a chunk, into the root's list; false when they cannot be read.
bool GatherOutcomes(ProcessGroup& group, const std::vector<std::size_t>& mine,
                    std::vector<Outcome>& outcomes) {
  // Each process packs its own outcomes in the order of mine: reached as one byte, then the
  // result, then the hit record.
  std::vector<std::uint8_t> bytes;
  for (std::size_t k : mine) {
    const Outcome& o = outcomes[k];
    AppendBytes(bytes, std::uint8_t(o.reached));
    AppendBytes(bytes, o.result);
    AppendRecord(bytes, o.hit);
  }
  const std::vector<std::vector<std::uint8_t>> all = group.Gather(bytes);
  if (!group.IsRoot()) return true;
  if (all.size() != std::size_t(group.Size())) return false;
  // Process r's buffer is read as chunk indices r, r + n, r + 2n and so on, in that order. This
  // relies on Owns handing out indices in exactly that interleaved way.
  for (std::size_t r = 0; r < all.size(); ++r) {
    std::size_t pos = 0;
    for (std::size_t k = r; k < outcomes.size(); k += all.size()) {
      Outcome& o = outcomes[k];
      std::uint8_t reached = 0;
      if (!ReadBytes(all[r], pos, reached) || !ReadBytes(all[r], pos, o.result) ||
          !ReadRecord(all[r], pos, o.hit))
        return false;
      o.reached = reached != 0;
    }
  }
  return true;
}

// The scan on several threads, each with a system, tracer and screens of its own: the grid is
// laid out first, each worker sets its ray's parameters on its own system and traces it, and the
// rays are handed on in order (the stop control, the progress, the first ray that misses the
// screen), so that the fit is the one the single-thread scan gives.
int ParallelScan(const GenFitRun& run, GenFitContext& c, const long double* low,
                 const long double* step, const int* steps, GenFitResult& fit) {
  const int nv = run.nVar;
  const auto t = std::size_t(fit.rays);
  int index[kGenFitMaxVars] = {};
  // All values and exponents are laid out before any tracing. The first variable runs fastest:
  // with steps 3 and 2 the index pairs are (0,0) (1,0) (2,0) (0,1) (1,1) (2,1), the same order as
  // the single-thread loop.
  for (std::size_t r = 0; r < t; ++r) {
    for (int m = 0; m < nv; ++m) {
      fit.values[r * std::size_t(nv) + std::size_t(m)] = double(low[m] + index[m] * step[m]);
      fit.exponents[r * std::size_t(nv) + std::size_t(m)] = index[m];
    }
    for (int m = 0; m < nv; ++m) {
      if (++index[m] < steps[m]) break;
      index[m] = 0;
    }
  }
  struct Worker {
    // Each worker traces on its own copy of the system and tracer, and sends hits to its own
    // rebuilt screens, so no two threads write to the same collector.
    Worker(const TSystem& system, const TpmOptics& tracer)
        : copy(system, tracer), screens(*copy.system) {
      screens.RebuildScreens();
      copy.tracer->SetHits(&screens);
    }
    TracerCopy copy;
    ScreenCollector screens;
  };
  std::vector<std::unique_ptr<Worker>> workers;
  workers.reserve(std::size_t(std::max(0, c.threads)));
  for (int k = 0; k < c.threads; ++k)
    workers.push_back(std::make_unique<Worker>(*c.system, *c.tracer));
  // A group of one process is treated as no group.
  ProcessGroup* group = c.group && c.group->Size() > 1 ? c.group : nullptr;
  const int threads = std::max(1, c.threads);
  WorkerPool pool(threads);
  // Each chunk gives 64 rays to every thread of every process, e.g. 4 threads x 2 processes = 512
  // rays. Stop requests and misses take effect only at the end of a chunk.
  const std::size_t chunk =
      std::size_t(64) * std::size_t(threads) * std::size_t(group ? group->Size() : 1);
  std::vector<Outcome> outcomes;
  std::vector<std::size_t> mine;
  const ScreenPage* page = c.screens->PageOf(run.screenNo);
  for (std::size_t first = 0; first < t; first += chunk) {
    const std::size_t count = std::min(chunk, t - first);
    outcomes.assign(count, Outcome{});
    mine.clear();
    // A process traces only the chunk indices it owns; without a group it owns all of them.
    for (std::size_t k = 0; k < count; ++k)
      if (!group || group->Owns(k)) mine.push_back(k);
    pool.ForEach(mine.size(), [&](int worker, std::size_t m) {
      const std::size_t k = mine[m];
      Worker& w = *workers[std::size_t(worker)];
      const ScreenPage* own = w.screens.PageOf(run.screenNo);
      const std::size_t r = first + k;
      double start[5] = {};
      // Each ray sets every variable again, so values left on a worker's copy by its previous ray
      // never carry over. Start-coordinate codes go into the ray's start and do not touch the
      // system.
      for (int m = 0; m < nv; ++m) {
        const double value = fit.values[r * std::size_t(nv) + std::size_t(m)];
        const ParamRef& p = run.var[m].pas;
        if (p.code >= kFirstStartCode && p.code <= kLastStartCode)
          start[p.code - kFirstStartCode] = value;
        else
          SetParameter(*w.copy.system, *c.dictionary, p, value);
      }
      // The hit count is read on the worker's own page, matching how the sequential loop detects a
      // miss.
      const std::size_t before = own->hits.size();
      outcomes[k].result =
          w.copy.tracer->TraceRay(nullptr, false, -999.0, start[0], start[1], start[2], start[3],
                                  start[4], 0, std::int32_t(r));
      outcomes[k].reached = own->hits.size() != before;
      outcomes[k].hit = own->lastHit;
    });
    int status = kGenFitDone;
    if (group && !GatherOutcomes(*group, mine, outcomes)) {
      fit.message = "The results of another process could not be read";
      status = kGenFitRefused;
    }
    // Only the root replays the chunk, in ray order. It counts the rays, registers hits in the
    // main collector, checks for a stop, reports progress and stops at the first miss, so its
    // result matches the single-thread scan.
    for (std::size_t k = 0; status == kGenFitDone && (!group || group->IsRoot()) && k < count;
         ++k) {
      const std::size_t r = first + k;
      c.tracer->AddRayCounts(1, 0);
      if (outcomes[k].reached) c.screens->RegisterHit(outcomes[k].hit);
      if (c.stop && !c.stop->MonitorRunning()) {
        status = kGenFitStopped;
        break;
      }
      if (c.stop) c.stop->SetProgress(int(r), 2);
      if (!outcomes[k].reached) {
        fit.message = MissedMessage(r, t, *page, outcomes[k].result, c.tracer->settings().maxCalls);
        status = kGenFitMissed;
        break;
      }
      const RayRecord& hit = outcomes[k].hit;
      fit.screen[r] = {hit.x, hit.y, hit.th, hit.ph};
    }
    // Every process ends where the root ends.
    if (group) status = group->Broadcast(status);
    if (status != kGenFitDone) return status;
  }
  return kGenFitDone;
}

} // namespace

GenFitResult RunGenFit(const GenFitRun& run, GenFitContext& c) {
  GenFitResult fit;
  // With no variables the default result comes back without any check or trace.
  if (run.nVar <= 0) return fit;
  TSystem& system = *c.system;
  TpmOptics& tracer = *c.tracer;
  ScreenCollector& screens = *c.screens;
  if (std::string why = CheckGenFitRun(run, system); !why.empty()) {
    fit.status = kGenFitRefused;
    fit.message = std::move(why);
    return fit;
  }
  const int nv = run.nVar;
  const std::int64_t T = GenFitRayCount(run);
  const auto t = std::size_t(T);
  fit.nVar = nv;
  fit.rays = T;
  // Values and exponents are stored row by row, with ray r and variable m at index r x nVar + m.
  fit.values.assign(t * std::size_t(nv), 0.0);
  fit.screen.assign(t, {});
  fit.exponents.assign(t * std::size_t(nv), 0);

  // The slits, tubes and hit registry are saved here and restored after the scan, whichever way it
  // ends.
  const bool slits = system.slitsActive, tubes = system.tubesActive;
  HitRegistry* const hits = tracer.hits();
  system.SetSlitsActive(false);
  system.SetTubesActive(false);
  if (c.plot) {
    c.plot->ClearPlot();
    tracer.SetPlot(c.plot);
  }
  // Screens are rebuilt only when the chosen screen has no page yet.
  if (!screens.PageOf(run.screenNo)) screens.RebuildScreens();
  screens.ClearHits();
  tracer.SetHits(&screens);

  // The grid: value = low + index x step, the first variable fastest.
  long double low[kGenFitMaxVars], step[kGenFitMaxVars];
  int steps[kGenFitMaxVars], index[kGenFitMaxVars] = {};
  // low = mean - range/2 and step = range/(steps - 1); e.g. mean 0, range 0.1 and 5 steps give
  // -0.05, -0.025, 0, 0.025, 0.05.
  for (int m = 0; m < nv; ++m) {
    const GenFitVar& v = run.var[m];
    steps[m] = GenFitSteps(v);
    low[m] = (long double)v.mean - (long double)v.range / 2;
    step[m] = (long double)v.range / (steps[m] - 1);
  }
  if (c.stop) {
    c.stop->StartMonitor();
    c.stop->SetProgressRange(2, 0, int(T));
  }
  const ScreenPage* page = screens.PageOf(run.screenNo);
  int status = kGenFitDone;
  const bool shared = c.group && c.group->Size() > 1;
  // A live plot always takes this single-thread loop, which redraws after every ray. So does a
  // scan of one ray.
  if ((c.threads > 1 || shared) && !(c.plot && c.livePlot) && t > 1) {
    status = ParallelScan(run, c, low, step, steps, fit);
  } else
    for (std::size_t r = 0; r < t; ++r) {
      double start[5] = {};
      for (int m = 0; m < nv; ++m) {
        const auto value = double(low[m] + index[m] * step[m]);
        fit.values[r * std::size_t(nv) + std::size_t(m)] = value;
        fit.exponents[r * std::size_t(nv) + std::size_t(m)] = index[m];
        const ParamRef& p = run.var[m].pas;
        if (p.code >= kFirstStartCode && p.code <= kLastStartCode)
          start[p.code - kFirstStartCode] = value;
        else
          SetParameter(system, *c.dictionary, p, value);
      }
      const std::size_t before = page->hits.size();
      const int result = tracer.TraceRay(nullptr, c.livePlot && c.plot, -999.0, start[0], start[1],
                                         start[2], start[3], start[4], 0, std::int32_t(r));
      if (c.plot && c.livePlot) c.plot->Redraw();
      // The stop check comes after the trace, so the ray that was stopped is not recorded.
      if (c.stop && !c.stop->MonitorRunning()) {
        status = kGenFitStopped;
        break;
      }
      if (c.stop) c.stop->SetProgress(int(r), 2);
      if (page->hits.size() == before) {
        status = kGenFitMissed;
        fit.message = MissedMessage(r, T, *page, result, tracer.settings().maxCalls);
        break;
      }
      const RayRecord& hit = page->lastHit;
      fit.screen[r] = {hit.x, hit.y, hit.th, hit.ph};
      // The grid index advances only after a ray is recorded, first variable fastest.
      for (int m = 0; m < nv; ++m) {
        if (++index[m] < steps[m]) break;
        index[m] = 0;
      }
    }
  if (c.stop) c.stop->StopMonitor();
  system.SetSlitsActive(slits);
  system.SetTubesActive(tubes);
  tracer.SetHits(hits);
  fit.status = status;
  if (status != kGenFitDone) return fit;
  if (shared && !c.group->IsRoot()) return fit; // the root fits

  // The fit in centred, scaled variables u = (v - mean) / (range / 2), which keeps the term
  // matrix well conditioned wherever the grid lies; then the exact conversion to powers of v.
  long double centre[kGenFitMaxVars], half[kGenFitMaxVars];
  for (int m = 0; m < nv; ++m) {
    centre[m] = (long double)run.var[m].mean;
    // A zero range uses a half-width of 1 rather than dividing by zero.
    half[m] = run.var[m].range != 0 ? (long double)run.var[m].range / 2 : 1.0L;
  }
  // A square system with one row per ray and one column per term. The terms' exponents are the
  // rays' grid indices, so the polynomial passes exactly through every ray. For example, steps 3
  // and 2 give the terms 1, u1, u1^2, u2, u1 u2, u1^2 u2.
  NumMatrix<extended> a(t, t);
  {
    // powers[e x nVar + m] holds u_m^e for the current ray, up to the largest step count less one.
    std::vector<extended> powers(std::size_t(nv) *
                                 std::size_t(*std::max_element(steps, steps + nv)));
    for (std::size_t r = 0; r < t; ++r) {
      for (int m = 0; m < nv; ++m) {
        const extended um =
            (fit.values[r * std::size_t(nv) + std::size_t(m)] - centre[m]) / half[m];
        extended p = 1;
        for (int e = 0; e < steps[m]; ++e) {
          powers[std::size_t(e) * std::size_t(nv) + std::size_t(m)] = p; // [power][variable]
          p *= um;
        }
      }
      for (std::size_t term = 0; term < t; ++term) {
        extended product = 1;
        for (int m = 0; m < nv; ++m)
          product *= powers[std::size_t(fit.exponents[term * std::size_t(nv) + std::size_t(m)]) *
                                std::size_t(nv) +
                            std::size_t(m)];
        a[r][term] = product;
      }
    }
  }
  // One factorisation for the four screen coordinates.
  NumVector<extended> b(4 * t), x(4 * t);
  // The four coordinates are stacked as separate right-hand sides, coordinate-major, so a single
  // call solves all of them.
  for (int coord = 0; coord < 4; ++coord)
    for (std::size_t r = 0; r < t; ++r)
      b[std::size_t(coord) * t + r] = fit.screen[r][std::size_t(coord)];
  // A column whose solve fails comes back as zeros.
  (void)NumSolveMany(x.data(), a.data(), b.data(), int(t), 4, c.threads);
  std::vector<std::array<extended, 4>> scaled(t);
  for (int coord = 0; coord < 4; ++coord)
    for (std::size_t r = 0; r < t; ++r)
      scaled[r][std::size_t(coord)] = x[std::size_t(coord) * t + r];
  // u^e = sum over k <= e of C(e, k) v^k (-c)^(e - k) / h^e, variable by variable.
  std::vector<std::array<extended, 4>> coeffs(t, std::array<extended, 4>{});
  std::int64_t stride[kGenFitMaxVars];
  // The term with exponents k sits at index sum k[m] x stride[m], which is the ray index of the
  // grid point with those indices. With steps 3 and 2 the strides are 1 and 3, so exponents (2,1)
  // go to term 5.
  for (int m = 0; m < nv; ++m)
    stride[m] = m == 0 ? 1 : stride[m - 1] * steps[m - 1];
  int k[kGenFitMaxVars];
  // Expands each term's product of u_m^e_m into powers of v over every k <= e. Example with one
  // variable, centre 1, half 2 and term a u^2: the expansion gives a/4 to v^2, -a/2 to v and a/4
  // to the constant.
  for (std::size_t term = 0; term < t; ++term) {
    const int* e = &fit.exponents[term * std::size_t(nv)];
    std::fill(k, k + nv, 0);
    for (;;) {
      extended factor = 1;
      std::int64_t target = 0;
      for (int m = 0; m < nv; ++m) {
        // pow(-centre, 0) is 1 even when the centre is 0, so an uncentred variable keeps only its
        // k = e part.
        factor *= Binomial(e[m], k[m]) * std::pow(-centre[m], (extended)(e[m] - k[m])) /
                  std::pow(half[m], (extended)e[m]);
        target += k[m] * stride[m];
      }
      for (int coord = 0; coord < 4; ++coord)
        coeffs[std::size_t(target)][std::size_t(coord)] +=
            factor * scaled[term][std::size_t(coord)];
      // Advances k like an odometer bounded by e; once every digit has wrapped, all combinations
      // are done.
      int m = 0;
      while (m < nv && ++k[m] > e[m])
        k[m++] = 0;
      if (m == nv) break;
    }
  }
  fit.coeffs.resize(t);
  for (std::size_t term = 0; term < t; ++term)
    for (int coord = 0; coord < 4; ++coord)
      fit.coeffs[term][std::size_t(coord)] = double(coeffs[term][std::size_t(coord)]);
  return fit;
}

// point holds raw parameter values in variable order, one per variable. Products and sums are
// built in long double; an empty fit gives zeros.
std::array<double, 4> EvaluateGenFit(const GenFitResult& fit, const double* point) {
  std::array<long double, 4> sum{};
  for (std::size_t term = 0; term < fit.coeffs.size(); ++term) {
    long double product = 1;
    for (int m = 0; m < fit.nVar; ++m) {
      const int e = fit.exponents[term * std::size_t(fit.nVar) + std::size_t(m)];
      for (int i = 0; i < e; ++i)
        product *= point[m];
    }
    for (int coord = 0; coord < 4; ++coord)
      sum[std::size_t(coord)] += product * fit.coeffs[term][std::size_t(coord)];
  }
  return {double(sum[0]), double(sum[1]), double(sum[2]), double(sum[3])};
}

// Adds up each variable's Max order, capped at steps - 1 and with 0 meaning steps - 1: steps 5
// with order 0 gives 4, and with order 2 gives 2.
int GenFitOrderLimit(const GenFitRun& run) {
  int limit = 0;
  for (int m = 0; m < std::clamp(run.nVar, 0, kGenFitMaxVars); ++m) {
    const int steps = GenFitSteps(run.var[m]), order = GenFitMaxOrder(run.var[m]);
    limit += order == 0 || order >= steps ? steps - 1 : order;
  }
  return limit;
}

// The constant term gets an empty label. A blank follows every variable except the last, so the
// label ends in a blank when later variables have exponent 0, e.g. "TH1 " when a third variable is
// absent.
std::string GenFitTermLabel(const GenFitRun& run, const TpmParam& dictionary,
                            const int* exponents) {
  std::string label;
  for (int m = 0; m < run.nVar; ++m) {
    if (exponents[m] <= 0) continue;
    label += dictionary.ParamShortLabel(run.var[m].pas.code, run.var[m].pas.first);
    if (exponents[m] > 1) label += "^" + std::to_string(exponents[m]);
    if (m != run.nVar - 1) label += " ";
  }
  return label;
}

// Terms are grouped under "Order n" rows by total degree from 0 up to the limit; terms of higher
// degree are left out. A fit that did not finish gives only the header.
TextGrid CoefficientGrid(const GenFitRun& run, const GenFitResult& fit,
                         const TpmParam& dictionary) {
  TextGrid grid{{"", "X", "Y", "th", "ph"}};
  if (fit.status != kGenFitDone || fit.nVar <= 0) return grid;
  const int limit = GenFitOrderLimit(run);
  for (int order = 0; order <= limit; ++order) {
    grid.push_back({"Order " + std::to_string(order), "", "", "", ""});
    for (std::size_t term = 0; term < fit.coeffs.size(); ++term) {
      const int* e = &fit.exponents[term * std::size_t(fit.nVar)];
      int total = 0;
      for (int m = 0; m < fit.nVar; ++m)
        total += e[m];
      if (total != order) continue;
      std::vector<std::string> row{GenFitTermLabel(run, dictionary, e)};
      for (int coord = 0; coord < 4; ++coord)
        row.push_back(FormatGeneral(5, fit.coeffs[term][std::size_t(coord)]));
      grid.push_back(std::move(row));
    }
  }
  return grid;
}

// One row per ray: the parameter values to 3 decimals, then the screen coordinates to 6
// significant digits.
TextGrid RayGrid(const GenFitRun& run, const GenFitResult& fit, const TpmParam& dictionary) {
  std::vector<std::string> header;
  for (int m = 0; m < std::clamp(run.nVar, 0, kGenFitMaxVars); ++m)
    header.push_back(dictionary.ParamLabel(run.var[m].pas.code, run.var[m].pas.first));
  for (const char* h : {"X um", "Y um", "TH mr", "PH mr"})
    header.emplace_back(h);
  TextGrid grid{header};
  if (fit.status != kGenFitDone) return grid;
  for (std::size_t r = 0; r < std::size_t(fit.rays); ++r) {
    std::vector<std::string> row;
    row.reserve(std::size_t(fit.nVar));
    for (int m = 0; m < fit.nVar; ++m)
      row.push_back(FormatFixed(3, fit.values[r * std::size_t(fit.nVar) + std::size_t(m)]));
    for (int coord = 0; coord < 4; ++coord)
      row.push_back(FormatGeneral(6, fit.screen[r][std::size_t(coord)]));
    grid.push_back(std::move(row));
  }
  return grid;
}

// Rows end in CRLF, and each cell passes through CommaTextCell.
std::string GridCsv(const TextGrid& grid) {
  std::string text;
  for (const auto& row : grid) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += CommaTextCell(row[i]);
    }
    text += "\r\n";
  }
  return text;
}

namespace {

// The largest power k in 1..9 of a variable in a label ("TH1" is 1, "TH1^3" is 3); 0 when the
// variable does not occur.
int PowerIn(const std::string& label, const std::string& variable) {
  // The checks are substring matches, so the largest k from 2 to 9 found as "variable^k" wins.
  if (label.find(variable) == std::string::npos) return 0;
  int power = 1;
  for (int k = 2; k <= 9; ++k)
    if (label.find(variable + "^" + std::to_string(k)) != std::string::npos) power = k;
  return power;
}

} // namespace

std::array<std::uint8_t, kVeskRecordSize> VeskRecord(const TextGrid& coefficients,
                                                     const std::string& path,
                                                     const std::string& description,
                                                     const std::string& systemFile) {
  double X[6][6] = {}, Y[6][6] = {}, XD[6][6] = {}, YD[6][6] = {};
  // Reads rows of a coefficient grid. The constant term, Order rows, terms in DE1 to a power and
  // terms with neither TH nor PH are skipped.
  for (std::size_t row = 1; row < coefficients.size(); ++row) {
    const auto& cells = coefficients[row];
    if (cells.size() < 5) continue;
    const std::string& label = cells[0];
    if (label.empty() || label.find("Order") != std::string::npos ||
        label.find("DE1^") != std::string::npos)
      continue;
    const bool th = label.find("TH") != std::string::npos,
               ph = label.find("PH") != std::string::npos;
    const bool de = label.find("DE") != std::string::npos;
    if (!th && !ph) continue;
    // The label must have exactly as many words as TH, PH and DE kinds found in it, so any term
    // with another variable is dropped. "TH1^2 PH1" has two words, TH and PH, and goes to [2][1];
    // "TH1 Q2" is skipped.
    std::size_t blanks = std::size_t(std::count(label.begin(), label.end(), ' '));
    if (label.back() == ' ') --blanks;
    if (blanks + 1 != std::size_t(th) + std::size_t(ph) + std::size_t(de)) continue;
    const int i = PowerIn(label, "TH1"), j = PowerIn(label, "PH1");
    if (i > 5 || j > 5) continue; // beyond the file's 6 x 6 tables
    double value[4];
    for (int c = 0; c < 4; ++c)
      value[c] = std::strtod(cells[std::size_t(c) + 1].c_str(), nullptr);
    const std::string bare = label.back() == ' ' ? label.substr(0, label.size() - 1) : label;
    // The linear TH1 term puts its th coefficient in X[0][0] and the linear PH1 term puts its ph
    // coefficient in Y[0][0]. Those cells are otherwise empty because the constant term is
    // skipped.
    if (bare == "TH1") {
      X[0][0] = value[2];
    } else if (bare == "PH1") {
      Y[0][0] = value[3];
    } else if (de) {
      XD[i][j] = value[0];
      YD[i][j] = value[1];
    } else {
      X[i][j] = value[0];
      Y[i][j] = value[1];
    }
  }
  // The record holds two 256-byte text fields, the four 6 x 6 tables row by row, then four 32-bit
  // integers. The rest of the fixed-size record stays zero.
  ByteWriter w;
  char text[256];
  (void)ToNarrow(text, sizeof text, path, sizeof text, 255);
  w.Text(text, sizeof text);
  (void)ToNarrow(text, sizeof text, description + ": " + systemFile, sizeof text, 255);
  w.Text(text, sizeof text);
  for (const auto* table : {&X, &Y, &XD, &YD})
    for (int i = 0; i < 6; ++i)
      w.F64s((*table)[i], 6);
  for (const std::int32_t v : {5, 5, 3, 3})
    w.I32(v);
  std::array<std::uint8_t, kVeskRecordSize> record{};
  std::copy(w.bytes().begin(), w.bytes().end(), record.begin());
  return record;
}

// SaveTargetRefusal is consulted first. An existing file is opened for update without truncation,
// so the record overwrites its start and any later bytes remain; otherwise the file is created.
// Both the write and the close must succeed.
bool WriteVeskFile(const std::string& path, const std::array<std::uint8_t, kVeskRecordSize>& record,
                   std::string* error) {
  if (std::string why = SaveTargetRefusal(path); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  const bool closed = std::fclose(f) == 0;
  if (!(written && closed) && error) *error = "write failed";
  return written && closed;
}

} // namespace pelmora
