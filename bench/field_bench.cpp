// Field evaluation costs: a multipole component in its body and in a fringe region, and the
// cubic table interpolation that the fringe factor rests on.

#include "model/examples.h"
#include "numerics/kernels.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace pelmora {
namespace {

void BM_MultipoleFieldBody(benchmark::State& state) {
  TMultipole quad = ExampleQuadrupole();
  Vector3 p{0.001, 0.0005, 0.01};
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(quad.MultipoleField(p));
    p.z += 1e-9;
  }
}
BENCHMARK(BM_MultipoleFieldBody);

void BM_MultipoleFieldFringe(benchmark::State& state) {
  TMultipole quad = ExampleQuadrupole();
  const double z0 = quad.Coefficient(TMultipole::kZ0, TMultipole::kExit);
  Vector3 p{0.001, 0.0005, z0 + 0.004};
  int i = 0;
  for (auto _ : state) {
    p.z = z0 + 0.001 + 0.00002 * (i++ & 1023); // walk across the fringe region
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(quad.MultipoleField(p));
  }
}
BENCHMARK(BM_MultipoleFieldFringe);

void BM_NumPolyInterp4of52(benchmark::State& state) {
  std::vector<double> xt(52), yt(52);
  for (int i = 0; i < 52; ++i) {
    xt[i] = 0.12 * (i - 1);
    yt[i] = 1 / (1 + std::exp(-5 + 3 * xt[i]));
  }
  double x = 0.0, y = 0;
  for (auto _ : state) {
    x = x > 5.9 ? 0.001 : x + 0.0137;
    NumPolyInterp(&y, &x, 1, xt.data(), yt.data(), 52, 4);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_NumPolyInterp4of52);

} // namespace
} // namespace pelmora
