#pragma once
// The focusing search: two excitation knobs set so that an image plane is a point-to-point focus.

#include "model/examples.h"

#include <vector>

namespace pelmora {

class TSystem;

/// The knobs' present values: each knob's first lens, with its sign undone.
void KnobValues(const TSystem& system, const std::vector<FocusKnob>& knobs, double u[2]);

/// Sets the two knobs u so that the image plane zImage is a point-to-point focus in both planes
/// (x of a th ray and y of a ph ray vanish), by Newton steps with forward-difference derivatives
/// and step halving. Returns the number of steps, or -1 when it does not converge (the knobs
/// are then left at their last good values).
int FocusSystem(TSystem& system, const std::vector<FocusKnob>& knobs, double zImage, double u[2]);

/// The first-order magnifications x/x0 and y/y0 at the image plane (slits and tubes off).
bool ImageMagnification(TSystem& system, double zImage, double m[2]);

} // namespace pelmora
