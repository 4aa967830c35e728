/*
 * Checks the placement of an element along the beam line. Position (cen, in m along z), shifts
 * (deltaP, in um), tilts and roll (deltaR, in mr) and an axial rotation (axialRot, in mr) are
 * turned by UpdatePlacement into a row-major rotation matrix rot and a rotated flag.
 * UpdatePlacement acts only while placementDirty is set and clears it. ToElementFrame and
 * ToLabFrame map points between laboratory and element frames. RotateToLab turns vectors only, and
 * InFieldRegion tests an element-frame z against a field region. Vector3 helpers for cylindrical
 * coordinates and rotation about z are checked as well.
 */
#include "model/placement.h"
#include "support/support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace pelmora {
namespace {

using test::Near;

// Fills every placement field and builds the frame once. A fresh Placement must start dirty for
// this build to happen, as the rotated results below show.
Placement Placed(double cen, double dx, double dy, double dz, double alpha, double beta, double rho,
                 double axial) {
  Placement e;
  e.cen = cen;
  e.deltaP[0] = dx;
  e.deltaP[1] = dy;
  e.deltaP[2] = dz;
  e.deltaR[0] = alpha;
  e.deltaR[1] = beta;
  e.deltaR[2] = rho;
  e.axialRot = axial;
  UpdatePlacement(e);
  return e;
}

TEST(Vector3, CylindricalAndRotateZ) {
  EXPECT_EQ(Cylindrical(Vector3{0, 0, 2.5}), (Vector3{0, 0, 2.5}));
  // The angle follows the atan2 convention, so (0, -1, 0) gives r = 1 and phi = -pi/2. A point on
  // the axis keeps (0, 0, z).
  const Vector3 c = Cylindrical({0, -1, 0});
  EXPECT_EQ(c.x, 1);
  EXPECT_DOUBLE_EQ(c.y, -M_PI / 2);
  // RotateZ turns counterclockwise: x goes to y for a quarter turn and z is untouched.
  const Vector3 r = RotateZ({1, 0, 3}, M_PI / 2);
  EXPECT_TRUE(Near(r.x, 0, 1e-16));
  EXPECT_TRUE(Near(r.y, 1, 1e-16));
  EXPECT_EQ(r.z, 3);
  Vector3 v{1, 2, 3};
  v[1] = 5;
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ((v + Vector3{1, 1, 1}), (Vector3{2, 6, 4}));
  v.Zero();
  EXPECT_EQ(v, (Vector3{}));
}

TEST(Placement, UnrotatedElementOnlyShifts) {
  const Placement e = Placed(1.5, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(e.rotated);
  EXPECT_FALSE(e.placementDirty);
  // With no rotation, only cen is subtracted from z (1.7 - 1.5 = 0.2), and x and y pass through
  // exactly.
  const Vector3 q = ToElementFrame(e, {0.001, -0.002, 1.7});
  EXPECT_EQ(q.x, 0.001);
  EXPECT_EQ(q.y, -0.002);
  EXPECT_DOUBLE_EQ(q.z, 0.2);
  EXPECT_EQ(RotateToLab(e, {1, 2, 3}), (Vector3{1, 2, 3}));
  // A pure shift in um.
  const Placement s = Placed(1, 10, -20, 30, 0, 0, 0, 0);
  // The element frame moves by the shift, so a point on the lab axis appears at minus the shift,
  // converted from um to m.
  const Vector3 qs = ToElementFrame(s, {0, 0, 1});
  EXPECT_DOUBLE_EQ(qs.x, -10e-6);
  EXPECT_DOUBLE_EQ(qs.y, 20e-6);
  EXPECT_TRUE(Near(qs.z, -30e-6, 2.3e-16)); // z - dz - cen rounds at the size of cen
}

TEST(Placement, RotationIsProperAndRoundTripsForRandomPlacements) {
  std::mt19937 rng(99);
  // The fixed seed makes the 200 placements repeat from run to run; the angle ranges take rho and
  // the axial rotation far past a full turn.
  std::uniform_real_distribution<double> angle(-50, 50), shift(-500, 500), pos(-2, 2);
  for (int trial = 0; trial < 200; ++trial) {
    const Placement e = Placed(pos(rng), shift(rng), shift(rng), shift(rng), angle(rng), angle(rng),
                               40 * angle(rng), 20 * angle(rng));
    ASSERT_TRUE(e.rotated);
    // Orthonormal rows, determinant +1.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        for (int k = 0; k < 3; ++k)
          dot += e.rot[i * 3 + k] * e.rot[j * 3 + k];
        EXPECT_TRUE(Near(dot, i == j ? 1 : 0, 1e-15));
      }
    const double* r = e.rot;
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_TRUE(Near(det, 1, 1e-15));
    // Points lie within 2 cm of the axis and 0 to 4 m along it.
    const Vector3 p{pos(rng) * 0.01, pos(rng) * 0.01, pos(rng) + 2};
    const Vector3 back = ToLabFrame(e, ToElementFrame(e, p));
    EXPECT_TRUE(Near(back.x, p.x, 1e-15));
    EXPECT_TRUE(Near(back.y, p.y, 1e-15));
    EXPECT_TRUE(Near(back.z, p.z, 4e-15)); // a few roundings of a number up to 4
    // A field vector turned to the laboratory and back by the forward rotation is unchanged.
    const Vector3 v{0.3, -0.2, 0.9};
    const Vector3 lab = RotateToLab(e, v);
    double again[3];
    for (int i = 0; i < 3; ++i)
      again[i] = e.rot[i * 3] * lab.x + e.rot[i * 3 + 1] * lab.y + e.rot[i * 3 + 2] * lab.z;
    EXPECT_TRUE(Near(again[0], v.x, 1e-15));
    EXPECT_TRUE(Near(again[1], v.y, 1e-15));
    EXPECT_TRUE(Near(again[2], v.z, 1e-15));
  }
}

TEST(Placement, TiltedAxisPassesThroughTheSource) {
  const Placement e = Placed(1, 0, 0, 0, 1, 0, 0, 0); // alpha = 1 mr
  // The element's z axis seen from the laboratory has slope tan(1 mr) in x.
  EXPECT_TRUE(Near(e.rot[6] / e.rot[8], std::tan(0.001), 1e-16));
  EXPECT_TRUE(Near(e.rot[7], 0, 1e-16));
  const Vector3 q = ToElementFrame(e, {0, 0, 2});
  // The tilt pivots at the lab origin, not at cen, so a point 2 m from the source on the lab axis
  // ends 2 sin(1 mr) off the element axis.
  EXPECT_TRUE(Near(std::fabs(q.x), 2 * std::sin(0.001), 1e-15)); // about 2 mm off the axis
  // With a y tilt as well, both slopes hold.
  const Placement t = Placed(0.5, 0, 0, 0, 3, -2, 0, 0);
  EXPECT_TRUE(Near(t.rot[6] / t.rot[8], std::tan(0.003), 1e-15));
  EXPECT_TRUE(Near(t.rot[7] / t.rot[8], std::tan(-0.002), 1e-15));
}

TEST(Placement, QuarterRollTurnsXintoY) {
  // 500 pi mr is pi/2 rad. The loop checks that rho and the axial rotation each roll the element
  // about z in the same sense.
  const double quarter = 500 * M_PI; // 90 degrees in mr
  for (const Placement& e :
       {Placed(0.7, 0, 0, 0, 0, 0, quarter, 0), Placed(0.7, 0, 0, 0, 0, 0, 0, quarter)}) {
    const Vector3 v = RotateToLab(e, {1, 0, 0});
    EXPECT_TRUE(Near(v.x, 0, 1e-15));
    EXPECT_TRUE(Near(v.y, 1, 1e-15));
    EXPECT_TRUE(Near(v.z, 0, 1e-15));
    const Vector3 q = ToElementFrame(e, {0, 1, 0});
    EXPECT_TRUE(Near(q.x, 1, 1e-15));
    EXPECT_TRUE(Near(q.y, 0, 1e-15));
    // z becomes 0 - 0.7, because only cen is subtracted along the unrotated z axis.
    EXPECT_TRUE(Near(q.z, -0.7, 1e-15));
  }
  // rho and the axial rotation cancelling leave the element unrotated.
  EXPECT_FALSE(Placed(0, 0, 0, 0, 0, 0, 12, -12).rotated);
}

TEST(Placement, FieldRegionIncludesItsEnds) {
  const Placement e = Placed(1, 0, 0, 0, 0, 0, 0, 0);
  const struct {
    double z;
    bool inside;
  } cases[] = {{0.8, true}, {1.3, true}, {1.3000001, false}, {0.7999999, false}, {1.0, true}};
  for (const auto& c : cases)
    EXPECT_EQ(InFieldRegion(e, ToElementFrame(e, {0, 0, c.z}).z, 0.8, 1.3), c.inside) << c.z;
}

TEST(Placement, AnglesThatAreNoNumbersGiveNoRotation) {
  test::RecordingPrompter prompter;
  // A NaN or infinite angle builds an identity matrix silently; no prompter message is raised.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const Placement e = Placed(1, 0, 0, 0, bad, 0, 0, 0);
    EXPECT_FALSE(e.rotated);
    EXPECT_EQ(e.rot[0], 1);
    const Vector3 q = ToElementFrame(e, {0.001, 0, 1});
    EXPECT_EQ(q.x, 0.001);
  }
  EXPECT_TRUE(prompter.messages.empty()) << prompter.Texts();
}

TEST(Placement, RebuildsOnlyWhenDirty) {
  Placement e = Placed(0, 0, 0, 0, 2, 0, 0, 0);
  // UpdatePlacement skips the rebuild while placementDirty is clear, so an edited field has no
  // effect until the flag is set.
  e.deltaR[0] = 0; // changed without marking: the old rotation stays
  UpdatePlacement(e);
  EXPECT_TRUE(e.rotated);
  e.placementDirty = true;
  UpdatePlacement(e);
  EXPECT_FALSE(e.rotated);
  EXPECT_EQ(e.rot[0], 1);
}

} // namespace
} // namespace pelmora
