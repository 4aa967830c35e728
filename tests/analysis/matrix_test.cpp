#include "analysis/matrix.h"
#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/long_quadrupole.h"
#include "problems/reference_ray.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "util/numtext.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

void Add(TSystem& s, std::unique_ptr<TElement> e) {
  (void)s.AddElement(e);
}

class MatrixTest : public ::testing::Test {
protected:
  MatrixTest() : system(&table), tracer(system) {}
  TNucMass table;
  TSystem system;
  TpmOptics tracer;
};

TEST_F(MatrixTest, DriftInBothUnitSystems) {
  Add(system, MakeSource(1, 1, 1, 3, 5, 4, 0.1, 0.2));
  Add(system, MakeSlit(0.5, 1, 1)); // slits are off for the probes
  Add(system, MakeScreen(2.0));
  system.SetSlitsActive(true);
  ScreenCollector screens(system);
  screens.RebuildScreens();
  tracer.SetHits(&screens);
  TransferMatrix m;
  // From z = 0 the first probe has no angle: B and D come from the second.
  ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0, 2, kUnitsMicronMilliradian, m), kMatrixOk);
  const double drift[8] = {1, 2000, 0, 1, 1, 2000, 0, 1};
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(Near(m.m[i], drift[i], 1e-8 * (1 + std::fabs(drift[i])))) << i;
  EXPECT_TRUE(screens.pages()[0].hits.empty());
  EXPECT_TRUE(system.slitsActive);
  // Metres and radians: a source of micrometres and milliradians still passes the dependence
  // test (made in um-mr), and B is the length in metres.
  ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0.5, 2, kUnitsMetreRadian, m), kMatrixOk);
  EXPECT_TRUE(Near(m.m[1], 1.5, 1e-9));
  EXPECT_TRUE(Near(m.m[5], 1.5, 1e-9));
  EXPECT_TRUE(Near(m.DetX(), 1, 1e-12));
  // No focusing: no principal planes.
  double planes[2][2];
  EXPECT_FALSE(PrincipalPlanesOf(m, 0.5, 2, planes));
  EXPECT_FALSE(ComputePrincipalPlanes(system, tracer));
  EXPECT_TRUE(PrincipalPlaneLines(system).empty());
}

TEST_F(MatrixTest, TheMatrixDoesNotNeedABeam) {
  // A source of no width or no divergence leaves the first-order map as it is: the map is the
  // reference ray's, not two probe rays'.
  for (const double w : {0.0, 5.0}) {
    TSystem s(&table);
    Add(s, MakeSource(1, 1, 1, 3, w, w, 0, 0));
    const test::ThickLens lens = test::AddLongQuadrupole(s);
    TpmOptics t(s);
    TransferMatrix m;
    ASSERT_EQ(ComputeTransferMatrix(s, t, 0, 1.6, kUnitsMetreRadian, m), kMatrixOk) << w;
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(Near(m.m[i], lens.x[std::size_t(i)],
                       lens.tolerance * (1 + std::fabs(lens.x[std::size_t(i)]))))
          << i;
      EXPECT_TRUE(Near(m.m[4 + i], lens.y[std::size_t(i)],
                       lens.tolerance * (1 + std::fabs(lens.y[std::size_t(i)]))))
          << i;
    }
  }
  // A reference ray that does not reach its plane: the solver's call budget is too small for a
  // lens.
  BuildExampleSystem(system);
  TraceSettings settings;
  settings.maxCalls = 20;
  tracer.SetSettings(settings);
  TransferMatrix m;
  EXPECT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, m),
            kMatrixRayLost);
}

TEST_F(MatrixTest, FirstOrderMapAgreesWithAnIndependentIntegration) {
  // Rays of 1e-3 um and 1e-6 mr through the example triplet by the fixed-step reference: so
  // small that their aberrations are below 1e-9 of the first-order terms, and in floating point
  // exactly as good as larger ones (nothing cancels about the axis); not smaller, since within
  // r^n < 1e-20 m^n of the axis the lens model takes the azimuth as 0. At a step of 2.5 um the
  // reference has converged to about 1e-6 um/mr (halving the step moves x|th by 1e-5, then by
  // 1e-6), and the map at an accuracy of 1e-13 to the same: the image's x|th of 0.19 um/mr, a
  // focus, is the small difference of terms of 6500 um/mr inside the lenses.
  // The electrostatic doublet checks the electric terms, where the speed changes along the way.
  struct Line {
    void (*build)(TSystem&);
    double zImage;
  } lines[] = {{BuildExampleSystem, 6.95}, {BuildDoubletSystem, 3.35}};
  for (const Line& line : lines) {
    TSystem s(&table);
    line.build(s);
    TpmOptics t(s);
    TraceSettings settings;
    settings.absAcc = settings.relAcc = 1e-13;
    t.SetSettings(settings);
    const double step = 2.5e-6;
    LinearMap map;
    ASSERT_EQ(t.TraceLinear(line.zImage, map), kTraceDone);
    const double dx = 1e-3, dth = 1e-6;
    const test::ReferenceRay rx = test::TraceReference(s, dx, 0, 0, 0, line.zImage, step);
    const test::ReferenceRay ry = test::TraceReference(s, 0, dx, 0, 0, line.zImage, step);
    const test::ReferenceRay rth = test::TraceReference(s, 0, 0, dth, 0, line.zImage, step);
    const test::ReferenceRay rph = test::TraceReference(s, 0, 0, 0, dth, line.zImage, step);
    const double x[2][2] = {{rx.x_um / dx, rth.x_um / dth}, {rx.th_mr / dx, rth.th_mr / dth}};
    const double y[2][2] = {{ry.y_um / dx, rph.y_um / dth}, {ry.ph_mr / dx, rph.ph_mr / dth}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(Near(map.m[2 * r][2 * c], x[r][c], 5e-6 + 1e-7 * std::fabs(x[r][c])))
            << line.zImage << " " << r << c;
        EXPECT_TRUE(Near(map.m[2 * r + 1][2 * c + 1], y[r][c], 5e-6 + 1e-7 * std::fabs(y[r][c])))
            << line.zImage << " " << r << c;
      }
    // No coupling in an aligned quadrupole line.
    EXPECT_EQ(map.m[0][1], 0);
    EXPECT_EQ(map.m[1][2], 0);
  }
}

TEST(PrincipalPlanes, ThinLensHalfWayThroughItsSection) {
  // f = 1 m at 0.5 m, section 0..1 m: [[0.5, 0.75 m], [-1/m, 0.5]] in um-mr units.
  TransferMatrix m;
  const double lens[4] = {0.5, 750, -1e-3, 0.5};
  for (int i = 0; i < 4; ++i)
    m.m[i] = m.m[4 + i] = lens[i];
  double planes[2][2];
  ASSERT_TRUE(PrincipalPlanesOf(m, 0, 1, planes));
  for (int side = 0; side < 2; ++side)
    for (int axis = 0; axis < 2; ++axis)
      EXPECT_DOUBLE_EQ(planes[side][axis], 0.5);
}

TEST_F(MatrixTest, PrincipalPlanesOfAQuadrupoleAgreeWithTheThickLens) {
  // One quadrupole of 0.1 m effective length (Enge fringes) against the hard-edge thick lens of
  // the same length and gradient.
  Add(system, MakeSource(1, 1, 1, 3, 2, 2, 0.02, 0.02));
  TMultipole lens = ExampleQuadrupole();
  auto q = MakeMultipole(1.0, 2, 0, 5, 0.05, 0.05, 0.03);
  *q->Multipole(0) = lens;
  Add(system, std::move(q));
  Add(system, MakeScreen(2.0));
  system.ElementByNumber(2)->SetExcitation(0.05, system.SourceBeam());
  system.RefreshExcitations();
  ASSERT_TRUE(ComputePrincipalPlanes(system, tracer));
  // k = G / Brho: G = 0.05 T / 5 mm; Brho of a 3 MeV proton (atomic mass of 1H, 938.783 MeV).
  const double pc = std::sqrt(3.0 * 3.0 + 2 * 3.0 * 938.783); // MeV
  const double k = (0.05 / 0.005) / (pc / 299.792458);
  const double r = std::sqrt(k), phi = r * 0.1;
  const double hx = (1 - std::cos(phi)) / (r * std::sin(phi));   // focusing plane
  const double hy = (std::cosh(phi) - 1) / (r * std::sinh(phi)); // defocusing plane
  // Entrance edge 0.95 m, exit edge 1.05 m: H1 = 0.95 + h, H2 = 1.05 - h (crossed over: for a
  // thick focusing lens H1 lies behind H2).
  EXPECT_TRUE(Near(system.planes[0][0], 0.95 + hx, 2e-3));
  EXPECT_TRUE(Near(system.planes[1][0], 1.05 - hx, 2e-3));
  EXPECT_TRUE(Near(system.planes[0][1], 0.95 + hy, 2e-3));
  EXPECT_TRUE(Near(system.planes[1][1], 1.05 - hy, 2e-3));
  const auto lines = PrincipalPlaneLines(system);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Principal planes");
  EXPECT_EQ(lines[1], "X0: " + FormatFixed(5, system.planes[0][0]) +
                          "  X1: " + FormatFixed(5, system.planes[1][0]));
  EXPECT_EQ(lines[2], "Y0: " + FormatFixed(5, system.planes[0][1]) +
                          "  Y1: " + FormatFixed(5, system.planes[1][1]));
  EXPECT_EQ(lines[3], "");
}

TEST_F(MatrixTest, TripletMatrixIsIndependentOfTheSourceSize) {
  // A magnetic system at one energy conserves phase space: the first-order determinants are 1.
  // Two-ray probes at the source's half-widths carried the third-order aberrations into the
  // matrix (det 1.07 for the example triplet); the map does not depend on the beam at all.
  BuildExampleSystem(system);
  TransferMatrix reference;
  ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, reference),
            kMatrixOk);
  EXPECT_TRUE(Near(reference.DetX(), 1, 1e-6));
  EXPECT_TRUE(Near(reference.DetY(), 1, 1e-6));
  const double w = system.SourceValue(3), h = system.SourceValue(4);
  const double a = system.SourceValue(5), b = system.SourceValue(6);
  for (const double scale : {10.0, 0.1}) {
    system.SetSourceValue(3, w * scale);
    system.SetSourceValue(4, h * scale);
    system.SetSourceValue(5, a * scale);
    system.SetSourceValue(6, b * scale);
    TransferMatrix m;
    ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, m),
              kMatrixOk);
    for (int i = 0; i < 8; ++i)
      EXPECT_TRUE(Near(m.m[i], reference.m[i], 1e-6 * (1 + std::fabs(reference.m[i])))) << i;
  }
  // Between two inner planes the map is M2 M1^-1: it carries a ray from z1 to z2.
  TransferMatrix inner;
  ASSERT_EQ(ComputeTransferMatrix(system, tracer, 5.0, 6.95, kUnitsMicronMilliradian, inner),
            kMatrixOk);
  LinearMap m1, m2;
  ASSERT_EQ(tracer.TraceLinear(5.0, m1), kTraceDone);
  ASSERT_EQ(tracer.TraceLinear(6.95, m2), kTraceDone);
  // The x probe of 1 um at the object: at 5 m it is (m1[0][0], m1[2][0]), at 6.95 m m2's column.
  EXPECT_TRUE(Near(inner.m[0] * m1.m[0][0] + inner.m[1] * m1.m[2][0], m2.m[0][0],
                   1e-9 * (1 + std::fabs(m2.m[0][0]))));
  EXPECT_TRUE(Near(inner.m[2] * m1.m[0][0] + inner.m[3] * m1.m[2][0], m2.m[2][0],
                   1e-9 * (1 + std::fabs(m2.m[2][0]))));
}

} // namespace
} // namespace pelmora
