#pragma once
// Where a lens's fringe meets its body. The Enge factor f(s) = (1 + e^C0) / (1 + e^P(s)), with
// P = C0 + C1 s + ... + C4 s^4 and s in bore radii beyond the edge, is 1 at the edge with the slope
// f'(0) = -C1 e^C0 / (1 + e^C0). In the body f is 1 with no slope, so unless C1 = 0 the slope of
// the factor jumps at the join, and with it the field's second-order terms: there the model field
// is neither curl- nor divergence-free, an electrostatic lens does not conserve energy and the
// aberrations differ from those of a smooth fringe of the same field integral.
//
// The model stays as it is (stored systems rely on it). These functions measure the jump and, on
// request, refit an end to a smooth factor exp(-C3 s^3) (C0 large, C1 = C2 = C4 = 0), whose f'
// and f'' vanish at the edge as in the body, so that the potential joins continuously. The end
// keeps its field integral (so the effective length) and its first moment about the centre (so
// the first-order optics, to the fringe length's first order). Such a factor falls more steeply
// than one with a linear term, so the same moments need a longer fringe: the edge Z0 moves in,
// and ZL grows by as much, so that the field region ends where it did.
// Both moments are those of the factor as the field model evaluates it: its 52-point table with
// cubic interpolation, which is what the rays see (for short fringes it differs from the Enge
// function itself by up to a few parts in a thousand of the integral).

#include <array>
#include <string>

namespace pelmora {

class TMultipole;

/// f'(0) of an end's Enge factor, per bore radius: 0 for a flat start. end 0 entrance, 1 exit.
[[nodiscard]] double FringeJoinSlope(const TMultipole& m, int end);
/// Whether an end joins the body smoothly: C1 = C2 = 0, so that f' and f'' are 0 at the edge.
[[nodiscard]] bool FringeJoinIsSmooth(const TMultipole& m, int end);

/// The integral and the first moment of an end's factor, as the field model evaluates it, over
/// its fringe region in bore radii: (integral of f ds, integral of s f ds) from 0 to ZL / R.
/// Exact: the factor is a cubic between the table's nodes, and Gauss-Legendre on each is exact.
[[nodiscard]] std::array<double, 2> FringeMoments(const TMultipole& m, int end);

/// The field integral of one end from the centre outwards, in m (Z0 + R times the fringe's
/// integral), and its first moment about the centre, in m^2, of the factor as the model evaluates
/// it.
[[nodiscard]] std::array<double, 2> EndMoments(const TMultipole& m, int end);

/// Refits one end to a smooth factor (Z0, ZL and C0..C4), keeping EndMoments. Returns false,
/// changing nothing, when the end has no fringe, is smooth already, or the lens is too short for
/// the longer smooth fringe (the reason in *why).
bool SmoothFringeJoin(TMultipole& m, int end, std::string* why);

} // namespace pelmora
