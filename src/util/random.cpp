/*
 * Draws uniform values from one of two sources: a 64-bit Mersenne Twister shared by the process
 * and guarded by gMutex, or per-thread keyed streams. A KeyedRandomStream registers itself in the
 * thread-local gStream while it is alive. UniformR, and U and G built on it, then draw from that
 * stream instead of the shared engine, without taking the lock.
 */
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

// This is the innermost live stream of this thread. Each stream keeps the one it hid in previous_,
// so streams on one thread must end in the reverse order of their creation.
thread_local KeyedRandomStream* gStream = nullptr;

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

} // namespace

KeyedRandomStream::KeyedRandomStream(std::uint64_t seed, std::uint64_t key) : previous_(gStream) {
  // xoshiro256** seeded by SplitMix64 from the seed and the key.
  std::uint64_t x = seed ^ (key * 0xD1B54A32D192ED03ull);
  (void)SplitMix(x);
  for (std::uint64_t& s : state_)
    s = SplitMix(x);
  gStream = this;
}

KeyedRandomStream::~KeyedRandomStream() {
  gStream = previous_;
}

double KeyedRandomStream::Next() {
  // The output is taken from state_[1] before the state advances, and its top 53 bits become the
  // returned value.
  const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return double(result >> 11) * 0x1.0p-53;
}

double UniformR() {
  if (gStream) return gStream->Next();
  std::lock_guard<std::mutex> lock(gMutex);
  // 53 random bits scaled by 2^-53: uniform on [0, 1), never 1.
  return double(Engine()() >> 11) * 0x1.0p-53;
}

void SeedUniform(std::uint64_t seed) {
  std::lock_guard<std::mutex> lock(gMutex);
  Engine().seed(seed);
}

double U(double lo, double hi) {
  // For example, U(2, 5) with a draw of 0.5 gives 3.5.
  return lo + UniformR() * (hi - lo);
}

double G(double fwhm, double mean) {
  // Polar (Marsaglia) method. s = 0 is drawn again as well as s >= 1: ln 0 has no value.
  double c = NAN, s = NAN;
  do {
    c = 2 * UniformR() - 1;
    const double d = 2 * UniformR() - 1;
    s = c * c + d * d;
  } while (s >= 1 || s == 0);
  // c * sqrt(-2 ln s / s) is a standard normal deviate, scaled here to the width and shifted to
  // the mean.
  return mean + (fwhm * 0.4246645150331238) * c * std::sqrt(-2 * std::log(s) / s);
}

} // namespace pelmora
