// Tracing costs: a ray through the example microprobe (object slit, collimator, quadrupole
// triplet in tubes, image screen) at the default settings, and the pieces of one derivative
// evaluation (the summed magnetic and electric field and the tube test).

#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "screens/image.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "tracing/run.h"
#include "util/random.h"

#include <benchmark/benchmark.h>

namespace pelmora {
namespace {

struct Example {
  TNucMass table;
  TSystem system{&table};
  Example() {
    BuildExampleSystem(system);
    system.SetSlitsActive(true);
    system.SetTubesActive(true);
  }
};

void BM_TraceRayTriplet(benchmark::State& state) {
  Example ex;
  TpmOptics tracer(ex.system);
  RayRecord out;
  long evaluations = 0, rays = 0;
  int i = 0;
  for (auto _ : state) {
    const double x = 4.0 * ((i % 5) - 2), th = 0.01 * ((i / 5 % 5) - 2);
    ++i;
    benchmark::DoNotOptimize(tracer.TraceRay(&out, false, -9999, x, 0.5 * x, th, -th, 0, 0, i));
    evaluations += tracer.lastEvaluations();
    ++rays;
  }
  state.counters["evals/ray"] = double(evaluations) / double(rays);
}
BENCHMARK(BM_TraceRayTriplet)->Unit(benchmark::kMicrosecond);

void BM_DerivativeFieldsTriplet(benchmark::State& state) {
  Example ex;
  Vector3 p{2e-6, -1e-6, 6.45};
  int i = 0;
  for (auto _ : state) {
    p.z = 6.42 + 0.0004 * (i++ % 1000); // across the triplet
    benchmark::DoNotOptimize(ex.system.TubeStop(p));
    benchmark::DoNotOptimize(ex.system.SystemField(0, p));
    benchmark::DoNotOptimize(ex.system.SystemField(1, p));
  }
}
BENCHMARK(BM_DerivativeFieldsTriplet);

// A whole trace run as the program makes it: 10,000 random rays from the rectangular source
// volume (slits off, tubes on), collected on the image screen, then its x-y image drawn.
// The argument is the number of threads that trace (the run is the same for any).
void BM_TraceRunTriplet10000(benchmark::State& state) {
  Example ex;
  TpmOptics tracer(ex.system);
  TRaySet rays(ex.system);
  ScreenCollector screens(ex.system);
  RunContext run{&ex.system, &tracer, &rays, &screens, nullptr, nullptr, nullptr};
  run.threads = int(state.range(0));
  RaySettings s = DefaultRaySettings();
  s.n = 10000;
  s.volume = 1;
  s.tubes = 1;
  long traced = 0;
  for (auto _ : state) {
    SeedUniform(1);
    benchmark::DoNotOptimize(RunTrace(s, run));
    ScreenImage image;
    benchmark::DoNotOptimize(DrawScreen(screens.pages(), 0, kViewXY, image));
    traced += tracer.rayCount();
  }
  state.counters["rays/s"] = benchmark::Counter(double(traced), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceRunTriplet10000)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The parts of a run around the tracing: making 10,000 random rays, and registering and drawing
// 10,000 hits.
void BM_RunOverheads10000(benchmark::State& state) {
  Example ex;
  TRaySet rays(ex.system);
  ScreenCollector screens(ex.system);
  screens.RebuildScreens();
  for (auto _ : state) {
    screens.ClearHits();
    RayStart r;
    for (int i = 0; i < 10000; ++i) {
      rays.MakeRay(kModeRandom, kSourceRect, true, i, 10000, r);
      screens.RegisterHit(RayRecord{r.x, r.y, r.th, r.ph, r.dpp, 6.95, i});
    }
    ScreenImage image;
    benchmark::DoNotOptimize(DrawScreen(screens.pages(), 0, kViewXY, image));
  }
}
BENCHMARK(BM_RunOverheads10000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace pelmora
