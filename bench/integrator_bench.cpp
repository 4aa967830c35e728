// The two integrators on the example triplet at the same accuracy of the result: 10,000 random
// rays up to 50 um and 0.5 mr (wider rays leave the lenses' 5 mm bores), each integrator at the
// loosest accuracy of a ladder at which its worst ray of a 200-ray sample lies within 1 nm (and
// 1e-6 mr) of the converged path. The converged path is the extrapolation's at 1e-13, which the
// tests hold against an independent fixed-step integration to 1e-12 m.
//
// Counters: evals/ray, rays/s, the accuracy chosen, the worst error of the sample there (nm).

#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "tracing/optics.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace pelmora {
namespace {

struct Ray {
  double x, y, th, ph;
};

std::vector<Ray> RandomRays(int n) {
  std::mt19937_64 engine(20261213);
  std::uniform_real_distribution<double> position(-50, 50), angle(-0.5, 0.5);
  std::vector<Ray> rays(static_cast<std::size_t>(n));
  for (Ray& r : rays)
    r = {position(engine), position(engine), angle(engine), angle(engine)};
  return rays;
}

TraceSettings Settings(int integrator, double accuracy) {
  TraceSettings s;
  s.absAcc = s.relAcc = accuracy;
  s.integrator = integrator;
  s.maxCalls = 1000000;
  return s;
}

std::vector<RayRecord> TraceAll(TpmOptics& tracer, const std::vector<Ray>& rays,
                                long* evaluations = nullptr) {
  std::vector<RayRecord> out(rays.size());
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray& r = rays[i];
    (void)tracer.TraceRay(&out[i], false, -9999, r.x, r.y, r.th, r.ph, 0, 0, std::int32_t(i));
    if (evaluations) *evaluations += tracer.lastEvaluations();
  }
  return out;
}

// The timed part: 10,000 random rays with the settings.
void TimeTenThousandRays(benchmark::State& state, TpmOptics& tracer,
                         const TraceSettings& settings) {
  tracer.SetSettings(settings);
  const std::vector<Ray> rays = RandomRays(10000);
  long evaluations = 0, traced = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TraceAll(tracer, rays, &evaluations));
    traced += long(rays.size());
  }
  state.counters["evals/ray"] = double(evaluations) / double(traced);
  state.counters["rays/s"] = benchmark::Counter(double(traced), benchmark::Counter::kIsRate);
}

// The example triplet and a tracer on it.
struct Triplet {
  Triplet() { BuildExampleSystem(system); }
  TNucMass table;
  TSystem system{&table};
  TpmOptics tracer{system};
};

// Both integrators, each timed once over the 10,000 rays.
void BothIntegrators(benchmark::internal::Benchmark* b) {
  b->ArgName("gbs")->Arg(kIntegratorAdams)->Arg(kIntegratorExtrapolation);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

void BM_IntegratorAtOneNanometre(benchmark::State& state) {
  const int integrator = int(state.range(0));
  Triplet triplet;
  TpmOptics& tracer = triplet.tracer;
  const std::vector<Ray> sample = RandomRays(200);
  tracer.SetSettings(Settings(kIntegratorExtrapolation, 1e-13));
  const std::vector<RayRecord> truth = TraceAll(tracer, sample);
  double accuracy = 0, worst = 0;
  for (double a : {1e-5, 3e-6, 1e-6, 3e-7, 1e-7, 3e-8, 1e-8, 3e-9, 1e-9, 3e-10, 1e-10, 3e-11, 1e-11,
                   3e-12, 1e-12}) {
    tracer.SetSettings(Settings(integrator, a));
    const std::vector<RayRecord> got = TraceAll(tracer, sample);
    double position = 0, angle = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      position =
          std::max({position, std::fabs(got[i].x - truth[i].x), std::fabs(got[i].y - truth[i].y)});
      angle =
          std::max({angle, std::fabs(got[i].th - truth[i].th), std::fabs(got[i].ph - truth[i].ph)});
    }
    if (position <= 1e-3 && angle <= 1e-6) {
      accuracy = a;
      worst = position * 1000;
      break;
    }
  }
  if (accuracy == 0) {
    state.SkipWithError("no accuracy of the ladder reaches 1 nm");
    return;
  }
  TimeTenThousandRays(state, tracer, Settings(integrator, accuracy));
  state.counters["accuracy"] = accuracy;
  state.counters["worst_nm"] = worst;
}
BENCHMARK(BM_IntegratorAtOneNanometre)->Apply(BothIntegrators);

// Both at the default accuracy (1e-9), where the Adams solver is some 100 nm off on these rays.
void BM_IntegratorAtTheDefaultAccuracy(benchmark::State& state) {
  Triplet triplet;
  TimeTenThousandRays(state, triplet.tracer, Settings(int(state.range(0)), 1e-9));
}
BENCHMARK(BM_IntegratorAtTheDefaultAccuracy)->Apply(BothIntegrators);

} // namespace
} // namespace pelmora
