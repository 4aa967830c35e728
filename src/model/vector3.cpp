/*
 * Converts a vector to cylindrical (r, theta, z) form, with r and theta zero on the axis, and
 * turns vectors about z.
 */
#include "model/vector3.h"

#include <cmath>

namespace pelmora {

Vector3 Cylindrical(const Vector3& v) {
  if (v.x == 0 && v.y == 0) return {0, 0, v.z};
  return {std::hypot(v.x, v.y), std::atan2(v.y, v.x), v.z};
}

Vector3 RotateZ(const Vector3& v, double a) {
  const double c = std::cos(a);
  const double s = std::sin(a);
  return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

} // namespace pelmora
