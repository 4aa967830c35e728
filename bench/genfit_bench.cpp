// The aberration fit over 1000 rays (TH1, PH1 and DE1, ten steps each) through the example
// triplet: the scan and the fit, on one thread and on two (the fit is the same for both).

#include "analysis/genfit.h"
#include "commands/params.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "util/folders.h"

#include <benchmark/benchmark.h>

namespace pelmora {
namespace {

void BM_GenFit1000Rays(benchmark::State& state) {
  TNucMass table;
  TSystem system(&table);
  BuildExampleSystem(system);
  const TpmParam dictionary(ProgramFolder() + "Parameters.CSV", ProgramFolder());
  TpmOptics tracer(system, &dictionary);
  ScreenCollector screens(system);
  screens.RebuildScreens();
  GenFitRun run;
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindScreen) run.screenNo = system.ElementAt(i)->Number();
  const char* names[3] = {"TH1", "PH1", "DE1"};
  const double ranges[3] = {0.1, 0.1, 0.02};
  for (int m = 0; m < 3; ++m) {
    ParsedCommand cmd;
    (void)dictionary.Parse(names[m], system, &cmd);
    run.var[m].pas = cmd;
    run.var[m].nRays = GenFitPack(10, 0);
    run.var[m].range = ranges[m];
  }
  run.nVar = 3;
  GenFitContext context{&system, &tracer, &dictionary, &screens, nullptr, nullptr, false};
  context.threads = int(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(RunGenFit(run, context));
}
BENCHMARK(BM_GenFit1000Rays)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
} // namespace pelmora
