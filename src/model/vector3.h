#pragma once
// The 3-vector of the model: points in metres and field vectors (T or V/m).

namespace pelmora {

struct Vector3 {
  double x = 0;
  double y = 0;
  double z = 0;

  /// Component by index 0, 1, 2 (x, y, z).
  [[nodiscard]] double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

  void Zero() { x = y = z = 0; }

  Vector3& operator+=(const Vector3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  friend Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
  friend Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend Vector3 operator*(const Vector3& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
  friend Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

/// (r, theta, z): r = sqrt(x^2 + y^2), theta = atan2(y, x); r = theta = 0 on the axis.
[[nodiscard]] Vector3 Cylindrical(const Vector3& v);

/// Turns (x, y) about the z axis by a radians: (x cos a - y sin a, x sin a + y cos a, z).
[[nodiscard]] Vector3 RotateZ(const Vector3& v, double a);

} // namespace pelmora
