#pragma once
// First-order optics: the 2 x 2 transfer matrices of the x and y planes between two planes, from
// the equations of motion linearised about the reference ray, and the principal planes derived
// from them.

#include <string>
#include <vector>

namespace pelmora {

class TSystem;
class TpmOptics;

enum MatrixUnits : int { kUnitsMicronMilliradian = 0, kUnitsMetreRadian = 1 };

/// A, B, C, D of the x plane, then of the y plane. In um-mr units B is um/mr and C mr/um; in
/// m-rad units B is m/rad and C rad/m.
struct TransferMatrix {
  double m[8] = {};
  [[nodiscard]] double DetX() const { return m[0] * m[3] - m[1] * m[2]; }
  [[nodiscard]] double DetY() const { return m[4] * m[7] - m[5] * m[6]; }
};

enum MatrixStatus : int {
  kMatrixOk = 0,
  kMatrixDependentX = -1, ///< the probes' (x, th) at z1 are linearly dependent
  kMatrixNoAngleX = -2,   ///< neither probe has an angle th at z1
  kMatrixDependentY = -3,
  kMatrixNoAngleY = -4,
  kMatrixRayLost = -5, ///< the reference ray did not reach a plane
};

/// The first-order matrix from z1 to z2 (both >= 0): the linear maps of the reference ray from
/// the object to z1 and to z2 (TpmOptics::TraceLinear, exact to the integration accuracy and
/// free of aberrations, so independent of the beam's size), M = M2 M1^-1, its x and y blocks.
/// Slits and tubes are off and the screens get no hits; the tracer's settings give the
/// accuracy. The statuses of the two-ray method are kept, tested on the map's columns at z1 (a
/// start of 1 um and of 1 mr), in um-mr whatever the units asked. With a ray plot the source's
/// probe rays (wX/2, wY/2, 0, 0) and (wX/2, wY/2, aTH/2, aPH/2) are drawn, for the picture only.
int ComputeTransferMatrix(TSystem& system, TpmOptics& tracer, double z1, double z2, int units,
                          TransferMatrix& matrix);

/// The matrix in um-mr units, whatever the units it was computed in.
[[nodiscard]] TransferMatrix InMicronsAndMilliradians(const TransferMatrix& matrix, int units);

/// Principal planes from an um-mr matrix between z1 and z2: H1 = z1 - 0.001 (1 - D) / C and
/// H2 = z2 + 0.001 (1 - A) / C per plane (where |C| > 1e-8). Fills planes[side][axis] (0 where not
/// computed) and returns whether both planes could be computed.
bool PrincipalPlanesOf(const TransferMatrix& matrix, double z1, double z2, double planes[2][2]);

/// The principal planes of the lens section (the first field start to the last field end of the
/// multipoles), stored in the system with its flag; true when valid.
bool ComputePrincipalPlanes(TSystem& system, TpmOptics& tracer);

/// The "Principal planes" console lines: a title, "X0: .. X1: ..", "Y0: .. Y1: ..", an empty
/// line; nothing when the planes are not valid.
[[nodiscard]] std::vector<std::string> PrincipalPlaneLines(const TSystem& system);

} // namespace pelmora
