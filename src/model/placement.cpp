#include "model/placement.h"

#include "numerics/kernels.h"

#include <cmath>

namespace pelmora {

void UpdatePlacement(Placement& e) {
  if (!e.placementDirty) return;
  NumIdentity(e.rot, 3);
  NumIdentity(e.rotInv, 3);
  e.rotated = false;
  e.placementDirty = false;
  if (e.deltaR[0] == 0 && e.deltaR[1] == 0 && e.deltaR[2] + e.axialRot == 0) return;
  e.rotated = true;
  const double alpha = e.deltaR[0] * 0.001;
  const double beta = e.deltaR[1] * 0.001;
  const double gamma = (e.deltaR[2] + e.axialRot) * 0.001;
  // e is the angle of the element axis to the laboratory y-z plane: the axis direction
  // (sin e, sin b cos e, cos b cos e) has the slopes tan(alpha) in x and tan(beta) in y.
  const double eps = std::atan(std::tan(alpha) * std::cos(beta));
  const double sb = std::sin(beta), cb = std::cos(beta);
  const double se = std::sin(eps), ce = std::cos(eps);
  const double sg = std::sin(gamma), cg = std::cos(gamma);
  const double rot[9] = {
      ce * cg,
      -sb * se * cg + cb * sg,
      -sb * sg - cb * se * cg, //
      -ce * sg,
      cb * cg + sb * se * sg,
      -sb * cg + cb * se * sg, //
      se,
      sb * ce,
      cb * ce, //
  };
  for (double r : rot) {
    // Angles that are no numbers (a corrupt file, an overflowing command) give no rotation.
    if (!std::isfinite(r)) {
      e.rotated = false;
      return;
    }
  }
  for (int i = 0; i < 9; ++i)
    e.rot[i] = rot[i];
  NumInverse(e.rotInv, e.rot, 3);
}

Vector3 ToElementFrame(const Placement& e, const Vector3& p) {
  Vector3 q = p;
  if (e.rotated) {
    const double in[3] = {p.x, p.y, p.z};
    double out[3];
    NumMatVec(out, e.rot, in, 3, 3);
    q = {out[0], out[1], out[2]};
  }
  q.x -= e.deltaP[0] * 1e-6;
  q.y -= e.deltaP[1] * 1e-6;
  q.z -= e.deltaP[2] * 1e-6;
  q.z -= e.cen;
  return q;
}

Vector3 ToLabFrame(const Placement& e, const Vector3& q) {
  Vector3 w = {q.x + e.deltaP[0] * 1e-6, q.y + e.deltaP[1] * 1e-6, q.z + e.deltaP[2] * 1e-6};
  w.z += e.cen;
  if (!e.rotated) return w;
  const double in[3] = {w.x, w.y, w.z};
  double out[3];
  NumMatVec(out, e.rotInv, in, 3, 3);
  return {out[0], out[1], out[2]};
}

Vector3 RotateToLab(const Placement& e, const Vector3& v) {
  if (!e.rotated) return v;
  const double in[3] = {v.x, v.y, v.z};
  double out[3];
  NumVecMat(out, in, e.rot, 3, 3);
  return {out[0], out[1], out[2]};
}

} // namespace pelmora
