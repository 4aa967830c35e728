#pragma once
// Example lenses that the command-line program and the tests share.

#include "model/multipole.h"

namespace pelmora {

/// A magnetic quadrupole of a microprobe's probe-forming lens: bore radius 5 mm, pole-tip field
/// 0.3 T (gradient 60 T/m), Enge fringes C0 = 0.2, C1 = 3, C2 = 0.3 over 30 mm at both ends, and
/// edges placed for an effective length of 0.1 m at x = 1 mm.
[[nodiscard]] TMultipole ExampleQuadrupole();

} // namespace pelmora
