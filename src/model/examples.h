#pragma once
// Example lenses and systems that the front ends, the tests and the benchmarks share, and the
// focusing knobs of each (the search itself is in analysis/focusing.h).

#include "model/multipole.h"

#include <string>
#include <utility>
#include <vector>

namespace pelmora {

class TSystem;

/// A magnetic quadrupole of a microprobe's probe-forming lens: bore radius 5 mm, pole-tip field
/// 0.3 T (gradient 60 T/m), Enge fringes C0 = 0.2, C1 = 3, C2 = 0.3 over 30 mm at both ends, and
/// edges placed for an effective length of 0.1 m at x = 1 mm.
[[nodiscard]] TMultipole ExampleQuadrupole();

// The excitations that focus the examples (T at the pole tip; kV for the electrostatic doublet),
// as FocusSystem finds them from a rough start.
constexpr double kTripletExcitation[2] = {0.1903445, 0.1962415};     // Q1 = Q3, -Q2
constexpr double kQuadrupletExcitation[2] = {0.04668452, 0.1139844}; // a, b
constexpr double kDoubletExcitation[2] = {9.722248, 14.51912};       // Q1, -Q2

/// A 3 MeV proton microprobe: source, object slit, collimator slit 5 m downstream, a magnetic
/// quadrupole triplet (0.1 m effective length, 5 mm bore) in beam tubes, and a screen at the
/// image plane. Replaces the system's elements and description.
void BuildExampleSystem(TSystem& system);
/// A 3 MeV proton microprobe with an antisymmetric quadruplet.
void BuildQuadrupletSystem(TSystem& system);
/// A 2 MeV He+ microprobe with an electrostatic quadrupole doublet.
void BuildDoubletSystem(TSystem& system);

/// File name of the example system in the Examples folder.
constexpr const char* kExampleSystemFile = "MicroprobeTriplet.pvsx";

/// One excitation knob of a focusing search: multipoles (counted in z order from 0) with the
/// sign each takes of the knob's value.
struct FocusKnob {
  std::vector<std::pair<int, double>> members;
};

struct ExampleSystem {
  const char* key;  ///< triplet, quadruplet, doublet
  const char* file; ///< its file in the Examples folder
  void (*build)(TSystem&);
  std::vector<FocusKnob> knobs;
  double zImage;
};
[[nodiscard]] const std::vector<ExampleSystem>& ExampleSystems();

} // namespace pelmora
