#include "analysis/matrix.h"

#include "model/system.h"
#include "numerics/kernels.h"
#include "tracing/optics.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

namespace {

// One plane's matrix from the two probes (position, angle) at z1 (p, a) and z2 (P, T); the
// status codes of the x plane (the y plane's are two lower).
int PlaneMatrix(const double p[2], const double a[2], const double P[2], const double T[2],
                double* m) {
  const double det = p[0] * a[1] - p[1] * a[0];
  if (std::fabs(det) < 1e-8) return kMatrixDependentX;
  m[0] = (P[0] * a[1] - P[1] * a[0]) / det;
  int r = 0;
  if (std::fabs(a[0]) > 1e-8)
    r = 0;
  else if (std::fabs(a[1]) > 1e-8)
    r = 1;
  else
    return kMatrixNoAngleX;
  m[1] = (P[r] - m[0] * p[r]) / a[r];
  m[2] = (T[0] * a[1] - T[1] * a[0]) / det;
  m[3] = (T[r] - m[2] * p[r]) / a[r];
  return kMatrixOk;
}

} // namespace

int ComputeTransferMatrix(TSystem& system, TpmOptics& tracer, double z1, double z2, int units,
                          TransferMatrix& matrix) {
  matrix = TransferMatrix();
  // The map sees only the fields: slits and tubes off, no hits on the screens.
  const bool slits = system.slitsActive, tubes = system.tubesActive;
  HitRegistry* hits = tracer.hits();
  system.SetSlitsActive(false);
  system.SetTubesActive(false);
  tracer.SetHits(nullptr);
  LinearMap at[2];
  const bool lost =
      tracer.TraceLinear(z1, at[0]) != kTraceDone || tracer.TraceLinear(z2, at[1]) != kTraceDone;
  // The probe rays of the picture: the source's half-widths without and with its half-angles.
  if (!lost && tracer.plotting()) {
    const double x0 = system.SourceValue(3) / 2, y0 = system.SourceValue(4) / 2;
    const double th0 = system.SourceValue(5) / 2, ph0 = system.SourceValue(6) / 2;
    for (int ray = 0; ray < 2; ++ray)
      (void)tracer.TraceRay(nullptr, true, std::max(z1, z2), x0, y0, ray == 0 ? 0 : th0,
                            ray == 0 ? 0 : ph0, 0, 0, ray);
  }
  system.SetSlitsActive(slits);
  system.SetTubesActive(tubes);
  tracer.SetHits(hits);
  if (lost) return kMatrixRayLost;

  // The two probes of each plane are the map's columns at z1: a start of 1 um and of 1 mr. The
  // tests of the two-ray method keep their meaning on them.
  for (int axis = 0; axis < 2; ++axis) {
    double p[2], a[2], P[2], T[2];
    for (int ray = 0; ray < 2; ++ray) {
      const int col = axis + 2 * ray;
      p[ray] = at[0].m[axis][col];
      a[ray] = at[0].m[axis + 2][col];
      P[ray] = at[1].m[axis][col];
      T[ray] = at[1].m[axis + 2][col];
    }
    const int status = PlaneMatrix(p, a, P, T, matrix.m + 4 * axis);
    if (status != kMatrixOk) return status - 2 * axis;
  }
  // A coupled system (a rolled lens, a skew component) mixes the planes: the map from z1 to z2
  // is M2 M1^-1 in four dimensions; its x and y blocks are what the two-ray method computes
  // when the planes are independent.
  double m1[16], m2[16], inverse[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      m1[4 * r + c] = at[0].m[r][c];
      m2[4 * r + c] = at[1].m[r][c];
    }
  if (NumInverse(inverse, m1, 4) != 0) return kMatrixDependentX;
  auto element = [&](int r, int c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += m2[4 * r + k] * inverse[4 * k + c];
    return sum;
  };
  for (int axis = 0; axis < 2; ++axis) {
    matrix.m[4 * axis] = element(axis, axis);
    matrix.m[4 * axis + 1] = element(axis, axis + 2);
    matrix.m[4 * axis + 2] = element(axis + 2, axis);
    matrix.m[4 * axis + 3] = element(axis + 2, axis + 2);
  }
  if (units == kUnitsMetreRadian) {
    // um/mr = 1e-3 m/rad; mr/um = 1e3 rad/m.
    for (int axis = 0; axis < 2; ++axis) {
      matrix.m[4 * axis + 1] *= 1e-3;
      matrix.m[4 * axis + 2] *= 1e3;
    }
  }
  return kMatrixOk;
}

bool PrincipalPlanesOf(const TransferMatrix& matrix, double z1, double z2, double planes[2][2]) {
  planes[0][0] = planes[0][1] = planes[1][0] = planes[1][1] = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const double A = matrix.m[4 * axis], C = matrix.m[4 * axis + 2], D = matrix.m[4 * axis + 3];
    if (!(std::fabs(C) > 1e-8)) return false;
    // 0.001 turns um/mr into m/rad.
    planes[0][axis] = z1 - 0.001 * (1 - D) / C;
    planes[1][axis] = z2 + 0.001 * (1 - A) / C;
  }
  return true;
}

bool ComputePrincipalPlanes(TSystem& system, TpmOptics& tracer) {
  system.SetPlanesValid(false);
  const double zs = system.FieldRegionStart(), ze = system.FieldRegionEnd();
  TransferMatrix matrix;
  double planes[2][2] = {};
  const bool valid =
      ComputeTransferMatrix(system, tracer, zs, ze, kUnitsMicronMilliradian, matrix) == kMatrixOk &&
      PrincipalPlanesOf(matrix, zs, ze, planes);
  system.SetPlanes(planes);
  system.SetPlanesValid(valid);
  return valid;
}

std::vector<std::string> PrincipalPlaneLines(const TSystem& system) {
  if (!system.planesValid) return {};
  return {
      "Principal planes",
      "X0: " + FormatFixed(5, system.planes[0][0]) + "  X1: " + FormatFixed(5, system.planes[1][0]),
      "Y0: " + FormatFixed(5, system.planes[0][1]) + "  Y1: " + FormatFixed(5, system.planes[1][1]),
      ""};
}

TransferMatrix InMicronsAndMilliradians(const TransferMatrix& matrix, int units) {
  TransferMatrix micro = matrix;
  if (units == kUnitsMetreRadian)
    for (int axis = 0; axis < 2; ++axis) {
      micro.m[4 * axis + 1] *= 1000; // m/rad to um/mr
      micro.m[4 * axis + 2] /= 1000; // rad/m to mr/um
    }
  return micro;
}

} // namespace pelmora
