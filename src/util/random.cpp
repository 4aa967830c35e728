#include "util/random.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace pelmora {
namespace {

std::mutex gMutex;

std::mt19937_64& Engine() {
  static std::mt19937_64 engine(
      std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  return engine;
}

} // namespace

double UniformR() {
  std::lock_guard<std::mutex> lock(gMutex);
  // 53 random bits scaled by 2^-53: uniform on [0, 1), never 1.
  return double(Engine()() >> 11) * 0x1.0p-53;
}

void SeedUniform(std::uint64_t seed) {
  std::lock_guard<std::mutex> lock(gMutex);
  Engine().seed(seed);
}

double U(double lo, double hi) {
  return lo + UniformR() * (hi - lo);
}

double G(double fwhm, double mean) {
  // Polar (Marsaglia) method. s = 0 is drawn again as well as s >= 1: ln 0 has no value.
  double c, s;
  do {
    c = 2 * UniformR() - 1;
    const double d = 2 * UniformR() - 1;
    s = c * c + d * d;
  } while (s >= 1 || s == 0);
  return mean + (fwhm * 0.4246645150331238) * c * std::sqrt(-2 * std::log(s) / s);
}

} // namespace pelmora
