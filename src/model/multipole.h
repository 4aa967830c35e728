#pragma once
// One harmonic component of a multipole lens: order n (1 dipole .. 6 twelve-pole), magnetic or
// electrostatic, with its bore radius, relative strength, phase angle and Enge fringe fields at
// both ends.
//
// MultipoleField is G = -grad V of the scalar potential
//     V = coef r^n sin(n theta - rho) (f(z) - f''(z) r^2 / (4 (n + 1)))
// kept to second order off the axis, with f the fringe factor (1 in the body, falling through the
// fringe regions). In the body (f = 1) it is the pure two-dimensional harmonic; a phase angle rho
// turns that field pattern about z. An electrostatic lens's field is E = G. A magnetic lens's
// field is B = -G = +grad V: a quadrupole of positive pole-tip value then has By = +tip at (R, 0),
// as a Hall probe in the magnet reads, and the Lorentz force q (E + v x B) focuses positive ions
// moving along +z in x. LensField gives the field of either kind.
// Because rho enters the harmonic itself, the fringe field of a turned component stays a gradient
// field (curl-free), as the field of a real lens is.
//
// Units: points in metres; coef in T/m^(n-1) (magnetic) or V/m^n (electrostatic); fields in T or
// V/m; radius in mm; rho in degrees; Z0, ZL in m; s (the Enge variable) in bore radii.

#include "model/vector3.h"

#include <cstdint>

namespace pelmora {

class TMultipole {
public:
  static constexpr std::uint32_t kVersion = 0x0F0F0002;
  static constexpr int kTableSize = 52;

  /// Indices of the seven fringe coefficients; ffCoeff[2 * k + end] with end 0 entrance, 1 exit.
  enum FringeIndex : int { kZ0 = 0, kZL = 1, kC0 = 2, kC1 = 3, kC2 = 4, kC3 = 5, kC4 = 6 };
  enum End : int { kEntrance = 0, kExit = 1 };
  enum Zone : std::int32_t { kOutside = 0, kEntranceFringe = 1, kExitFringe = 2, kBody = 3 };

  TMultipole() = default;

  // Stored fields, in record order.
  std::uint32_t version = kVersion;
  std::int32_t order = 0;   ///< harmonic order n, 1..6
  std::int32_t MagElec = 0; ///< 0 magnetic, 1 electrostatic
  double ampl = 0;          ///< relative strength: coef = ampl x the element's coefficient
  double deltaT[3] = {};    ///< carried, not used by any computation
  double rho = 0;           ///< phase angle, degrees
  double radius = 0;        ///< bore radius, mm
  double ffCoeff[14] = {};  ///< (entrance, exit) pairs of Z0, ZL, C0..C4
  bool symm = false;        ///< the exit edge follows the entrance edge when Z0 is fitted
  double effl = 0;          ///< effective length entered or last fitted, m

  // Derived state, never stored.
  double coef = 0; ///< coefficient of the scalar potential
  double tip = 0;  ///< matching pole-tip value, T or V
  std::int32_t zone = kOutside;

  /// One fringe coefficient: Coefficient(kZL, kExit) is ZL of the exit.
  [[nodiscard]] double Coefficient(int index, int end) const { return ffCoeff[2 * index + end]; }
  void SetFringeCoefficient(int index, int end, double value) { ffCoeff[2 * index + end] = value; }

  /// coef = c and tip from it: magnetic tip = n coef R^(n-1), electrostatic tip = (n+1) coef R^n.
  void SetCoefficient(double c);
  /// tip = t and coef from it (the inverse of SetCoefficient).
  void SetTipValue(double t);

  /// Fringe factor and its first three z-derivatives at a distance z (m) from the centre along
  /// the axis: out = (f, f', f'', f'''). Returns the zone. z = 0 counts as the exit end.
  std::int32_t FringeFactor(double z, double out[4]);

  /// The most joins FringeJoins gives for one end.
  static constexpr int kMaxJoins = 51;
  /// The element-frame distances |z| (m) from the centre at which the pieces of one end's fringe
  /// factor join, ascending: the edge Z0 and the table's nodes Z0 + j ZL / 50 up to the region's
  /// end. Between two joins the factor and its derivatives are cubics in z; at a join their slope
  /// jumps, so a high-order integrator steps from join to join. Returns the count (at most
  /// kMaxJoins); 0 for a component without a field or a fringe that is not finite.
  int FringeJoins(int end, double* out) const;

  /// Field at a point of the element frame (m); zero outside the field region, for an order
  /// outside 1..6, a bore radius of 0 or less, or a point that is not finite.
  [[nodiscard]] Vector3 MultipoleField(const Vector3& p);

  /// The physical field of the component in a lens of the given kind (0 magnetic, T; 1
  /// electrostatic, V/m) at a point of the element frame (m): -MultipoleField for a magnetic lens,
  /// MultipoleField for an electrostatic one.
  [[nodiscard]] Vector3 LensField(const Vector3& p, int kind) {
    const Vector3 g = MultipoleField(p);
    return kind == 0 ? -g : g;
  }
  /// FieldIntegral of the physical field of a lens of the given kind (LensField).
  double LensFieldIntegral(int kind, int component, double x, double y,
                           double* effectiveLength = nullptr) {
    const double total = FieldIntegral(component, x, y, effectiveLength);
    return kind == 0 ? -total : total;
  }

  /// Integral of one field component (0 x, 1 y, 2 z) over one fringe region (end 0 entrance,
  /// 1 exit) at (x, y): Simpson over 50 samples from the edge across 98 % of the region.
  [[nodiscard]] double FringeIntegral(int end, int component, double x, double y);

  /// Integral of one field component along the whole element at (x, y); *effl (when given)
  /// receives the effective length, total / central field, or -1 when |central field| <= 1e-9.
  double FieldIntegral(int component, double x, double y, double* effectiveLength = nullptr);

  /// Moves the edges (Z0) so that the effective length becomes L; with symm the exit edge follows
  /// the entrance. Returns false, changing nothing, when the central field is below 1e-9.
  bool SetZ0ForLength(int component, double L, double x, double y);

private:
  // Fringe factor of one end sampled at 52 points s (in bore radii from the edge): f and its
  // z-derivatives, built from the seven coefficients and the bore radius it remembers.
  struct FringeTable {
    bool built = false;
    double source[8] = {}; // Z0, ZL, C0..C4, bore radius
    double ds = 0;         // spacing of s
    double s[kTableSize] = {};
    double f[4][kTableSize] = {};
  };

  void BuildTable(int end, double radiusM);

  FringeTable table_[2];
  double phaseSource_ = 0; // the rho that cosRho_ and sinRho_ belong to
  double cosRho_ = 1;
  double sinRho_ = 0;
};

} // namespace pelmora
