#pragma once
// Example lenses and systems that the command-line program and the tests share.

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

/// The knobs' present values: each knob's first lens, with its sign undone.
void KnobValues(const TSystem& system, const std::vector<FocusKnob>& knobs, double u[2]);

/// Sets the two knobs u so that the image plane zImage is a point-to-point focus in both planes
/// (x of a th ray and y of a ph ray vanish), by Newton steps with forward-difference derivatives
/// and step halving. Returns the number of steps, or -1 when it does not converge (the knobs
/// are then left at their last good values).
int FocusSystem(TSystem& system, const std::vector<FocusKnob>& knobs, double zImage, double u[2]);

/// The first-order magnifications x/x0 and y/y0 at the image plane (slits and tubes off).
bool ImageMagnification(TSystem& system, double zImage, double m[2]);

struct ExampleSystem {
  const char* key;  ///< triplet, quadruplet, doublet
  const char* file; ///< its file in the Examples folder
  void (*build)(TSystem&);
  std::vector<FocusKnob> knobs;
  double zImage;
};
[[nodiscard]] const std::vector<ExampleSystem>& ExampleSystems();

} // namespace pelmora
