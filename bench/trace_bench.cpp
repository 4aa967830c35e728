// Tracing costs: a ray through the example microprobe (object slit, collimator, quadrupole
// triplet in tubes, image screen) at the default settings, and the pieces of one derivative
// evaluation (the summed magnetic and electric field and the tube test).

#include <benchmark/benchmark.h>

#include "cli/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "tracing/optics.h"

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

} // namespace
} // namespace pelmora
