#pragma once
// The program-wide uniform generator and the deviates drawn from it (ray sets, link-block ripple,
// the optimiser's random ray placement). Seeded from the clock at start, so that runs differ;
// tests seed it to make a draw repeatable.

#include <cstdint>

namespace pelmora {

/// A uniform value in [0, 1) from the program-wide generator.
[[nodiscard]] double UniformR();

/// Reseeds the program-wide generator (tests); the first use otherwise seeds it from the clock.
void SeedUniform(std::uint64_t seed);

/// While alive, the draws of its thread come from a stream of their own, fixed by a seed and a
/// key (a run's seed and a ray's number): the same key gives the same draws on any thread, so
/// that rays traced on several threads draw what they would draw on one.
class KeyedRandomStream {
public:
  KeyedRandomStream(std::uint64_t seed, std::uint64_t key);
  ~KeyedRandomStream();
  KeyedRandomStream(const KeyedRandomStream&) = delete;
  KeyedRandomStream& operator=(const KeyedRandomStream&) = delete;
  [[nodiscard]] double Next();

private:
  std::uint64_t state_[4]{};
  KeyedRandomStream* previous_;
};

/// lo + R * (hi - lo), in [lo, hi).
[[nodiscard]] double U(double lo, double hi);

/// A normal deviate with the given full width at half maximum and mean (standard deviation
/// fwhm / 2.3548), by the polar method.
[[nodiscard]] double G(double fwhm, double mean);

} // namespace pelmora
