#pragma once
// An element's frame: its z axis runs along the element's (tilted and rolled) axis and its origin
// sits at the element's centre, shifted by the translation misalignment.
//
// The rotation acts on laboratory coordinates as they are, with z measured from the source, so a
// tilted element's axis passes through the source: with alpha = 1 mr a point on the laboratory
// axis at z = 2 m lies 2 mm off the element axis.

#include "model/vector3.h"

namespace pelmora {

struct Placement {
  double cen = 0;        ///< centre on the laboratory axis, m
  double deltaP[3] = {}; ///< translation misalignment x, y, z, um
  double deltaR[3] = {}; ///< rotation misalignment alpha (x slope), beta (y slope), rho (roll), mr
  double axialRot = 0;   ///< axial rotation (roll) added to rho, mr

  // Derived, rebuilt by UpdatePlacement while placementDirty is set.
  double rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};    ///< laboratory to element axes, row-major
  double rotInv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; ///< element to laboratory axes
  bool rotated = false;
  bool placementDirty = true;
};

/// Rebuilds rot, rotInv and rotated when placementDirty is set, and clears it.
void UpdatePlacement(Placement& e);

/// Laboratory point to element frame.
[[nodiscard]] Vector3 ToElementFrame(const Placement& e, const Vector3& p);

/// Whether an element-frame z lies in the field region [fieldStart, fieldEnd] (laboratory z of
/// its ends), ends included.
[[nodiscard]] inline bool InFieldRegion(const Placement& e, double zLocal, double fieldStart,
                                        double fieldEnd) {
  return fieldStart - e.cen <= zLocal && zLocal <= fieldEnd - e.cen;
}

/// Element-frame point to laboratory frame: the exact inverse of ToElementFrame.
[[nodiscard]] Vector3 ToLabFrame(const Placement& e, const Vector3& q);

/// Element-frame vector (a field) turned to laboratory axes.
[[nodiscard]] Vector3 RotateToLab(const Placement& e, const Vector3& v);

} // namespace pelmora
