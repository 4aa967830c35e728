// System files of thousands of elements: saving and loading take time in proportion to the
// number of elements (a long line of repeated lens sections).

#include "files/system_file.h"
#include "model/element.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

namespace pelmora {
namespace {

// The example line with its elements after the source repeated every half metre up to n.
std::string WriteLongLine(int n) {
  TNucMass table;
  TSystem example(&table), line(&table);
  BuildExampleSystem(example);
  for (int i = 0; i < n; ++i) {
    const TElement& from = *example.ElementAt(i == 0 ? 0 : 1 + (i - 1) % (example.Count() - 1));
    auto e = std::make_unique<TElement>(from);
    e->SetNumber(i + 1);
    if (i > 0) e->cen = 0.5 * i;
    (void)line.AddElement(e);
  }
  const std::string path = "/tmp/pelmora_bench_line_" + std::to_string(n) + ".pvsx";
  (void)SaveSystem(line, path);
  return path;
}

void BM_LoadSystemOfN(benchmark::State& state) {
  const std::string path = WriteLongLine(int(state.range(0)));
  TNucMass table;
  for (auto _ : state) {
    TSystem system(&table);
    std::string why;
    if (!LoadSystem(system, path, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(system.Count());
  }
  std::remove(path.c_str());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadSystemOfN)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_SaveSystemOfN(benchmark::State& state) {
  const std::string path = WriteLongLine(int(state.range(0)));
  TNucMass table;
  TSystem system(&table);
  (void)LoadSystem(system, path, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(SaveSystem(system, path));
  std::remove(path.c_str());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveSystemOfN)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
} // namespace pelmora
