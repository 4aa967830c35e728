#pragma once
// Example lenses and systems that the command-line program and the tests share.

#include "model/multipole.h"

namespace pelmora {

class TSystem;

/// A magnetic quadrupole of a microprobe's probe-forming lens: bore radius 5 mm, pole-tip field
/// 0.3 T (gradient 60 T/m), Enge fringes C0 = 0.2, C1 = 3, C2 = 0.3 over 30 mm at both ends, and
/// edges placed for an effective length of 0.1 m at x = 1 mm.
[[nodiscard]] TMultipole ExampleQuadrupole();

/// A 3 MeV proton microprobe: source, object slit, collimator slit 5 m downstream, a magnetic
/// quadrupole triplet (0.1 m effective length, 5 mm bore) in beam tubes, and a screen at the
/// image plane. Replaces the system's elements and description.
void BuildExampleSystem(TSystem& system);

/// File name of the example system in the Examples folder.
constexpr const char* kExampleSystemFile = "MicroprobeTriplet.pvsx";

} // namespace pelmora
