#include "analysis/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cli/examples.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "util/numtext.h"

namespace pelmora {
namespace {

using test::Near;

void Add(TSystem& s, std::unique_ptr<TElement> e) { (void)s.AddElement(e); }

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
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near(m.m[i], drift[i], 1e-8 * (1 + std::fabs(drift[i])))) << i;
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

TEST_F(MatrixTest, FailureStatuses) {
  struct Case {
    double w, h, th, ph;
    int status;
    bool xA, xComplete, yA;
  } cases[] = {
      {0, 4, 0.1, 0.2, kMatrixDependentX, false, false, false},
      {5, 4, 0, 0.2, kMatrixDependentX, false, false, false},
      {5, 0, 0.1, 0.2, kMatrixDependentY, true, true, false},
  };
  for (const Case& c : cases) {
    TSystem s(&table);
    Add(s, MakeSource(1, 1, 1, 3, c.w, c.h, c.th, c.ph));
    Add(s, MakeScreen(1.0));
    TpmOptics t(s);
    TransferMatrix m;
    EXPECT_EQ(ComputeTransferMatrix(s, t, 0.2, 1, kUnitsMicronMilliradian, m), c.status);
    EXPECT_EQ(m.m[0] != 0, c.xA);
    EXPECT_EQ(m.m[3] != 0, c.xComplete);
    EXPECT_EQ(m.m[4] != 0, c.yA);
  }
  // A probe that does not reach its plane: the solver's call budget is too small for a lens.
  BuildExampleSystem(system);
  TraceSettings settings;
  settings.maxCalls = 20;
  tracer.SetSettings(settings);
  TransferMatrix m;
  EXPECT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, m), kMatrixRayLost);
}

TEST(PrincipalPlanes, ThinLensHalfWayThroughItsSection) {
  // f = 1 m at 0.5 m, section 0..1 m: [[0.5, 0.75 m], [-1/m, 0.5]] in um-mr units.
  TransferMatrix m;
  const double lens[4] = {0.5, 750, -1e-3, 0.5};
  for (int i = 0; i < 4; ++i) m.m[i] = m.m[4 + i] = lens[i];
  double planes[2][2];
  ASSERT_TRUE(PrincipalPlanesOf(m, 0, 1, planes));
  for (int side = 0; side < 2; ++side)
    for (int axis = 0; axis < 2; ++axis) EXPECT_DOUBLE_EQ(planes[side][axis], 0.5);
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
  const double hx = (1 - std::cos(phi)) / (r * std::sin(phi));    // focusing plane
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
  EXPECT_EQ(lines[1], "X0: " + FormatFixed(5, system.planes[0][0]) + "  X1: " + FormatFixed(5, system.planes[1][0]));
  EXPECT_EQ(lines[2], "Y0: " + FormatFixed(5, system.planes[0][1]) + "  Y1: " + FormatFixed(5, system.planes[1][1]));
  EXPECT_EQ(lines[3], "");
}

TEST_F(MatrixTest, TripletDeterminantsApproachOneForSmallProbes) {
  // A magnetic system conserves phase space: the first-order determinants are 1, and the probes'
  // aberrations move them less and less as the probes shrink.
  BuildExampleSystem(system);
  TraceSettings settings;
  settings.absAcc = settings.relAcc = 1e-13;
  settings.maxCalls = 1000000;
  tracer.SetSettings(settings);
  double previous = 1;
  for (const double scale : {1.0, 0.1, 0.01}) {
    system.SetSourceValue(3, 10 * scale);
    system.SetSourceValue(4, 10 * scale);
    system.SetSourceValue(5, 0.1 * scale);
    system.SetSourceValue(6, 0.1 * scale);
    TransferMatrix m;
    ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, m), kMatrixOk);
    const double error = std::max(std::fabs(m.DetX() - 1), std::fabs(m.DetY() - 1));
    EXPECT_LT(error, previous) << scale;
    previous = error;
  }
  EXPECT_LT(previous, 1e-5);
}

} // namespace
} // namespace pelmora
