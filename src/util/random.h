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

/// lo + R * (hi - lo), in [lo, hi).
[[nodiscard]] double U(double lo, double hi);

/// A normal deviate with the given full width at half maximum and mean (standard deviation
/// fwhm / 2.3548), by the polar method.
[[nodiscard]] double G(double fwhm, double mean);

} // namespace pelmora
