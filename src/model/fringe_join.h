#pragma once
// Where a lens's fringe meets its body. The Enge factor f(s) = (1 + e^C0) / (1 + e^P(s)), with
// P = C0 + C1 s + ... + C4 s^4 and s in bore radii beyond the edge, is 1 at the edge with the slope
// f'(0) = -C1 e^C0 / (1 + e^C0). In the body f is 1 with no slope, so unless C1 = 0 the slope of
// the factor jumps at the join, and with it the field's second-order terms: there the model field
// is neither curl- nor divergence-free, an electrostatic lens does not conserve energy and the
// aberrations differ from those of a smooth fringe of the same field integral.
//
// The model stays as it is (stored systems rely on it). These functions measure the jump and, on
// request, refit an end's coefficients to a flat start (C1 = 0) that keeps the fringe's integral
// (so the effective length) and its first moment (so the first-order optics, to the fringe
// length's first order), and follows the old factor otherwise as closely as a quartic allows.
// Both moments are those of the factor as the field model evaluates it: its 52-point table with
// cubic interpolation, which is what the rays see (for short fringes it differs from the Enge
// function itself by up to a few parts in a thousand of the integral).

#include <array>
#include <string>

namespace pelmora {

class TMultipole;

/// f'(0) of an end's Enge factor, per bore radius: 0 for a smooth join. end 0 entrance, 1 exit.
[[nodiscard]] double FringeJoinSlope(const TMultipole& m, int end);

/// The normalised Enge factor at s (bore radii beyond the edge) for coefficients C0..C4; 0 where
/// |P| >= 80, as the field model takes it.
[[nodiscard]] double EngeFactor(const std::array<double, 5>& c, double s);

/// The integral and the first moment of an end's factor, as the field model evaluates it, over
/// its fringe region in bore radii: (integral of f ds, integral of s f ds) from 0 to ZL / R.
/// Exact: the factor is a cubic between the table's nodes, and Gauss-Legendre on each is exact.
[[nodiscard]] std::array<double, 2> FringeMoments(const TMultipole& m, int end);

/// Refits one end's C0..C4 to a flat start, keeping the integral and the first moment of its
/// factor over the same fringe region (length ZL / R bore radii). Returns false, changing
/// nothing, when the end has no fringe, is already flat, or no flat quartic meets both (the
/// reason in *why).
bool SmoothFringeJoin(TMultipole& m, int end, std::string* why);

} // namespace pelmora
