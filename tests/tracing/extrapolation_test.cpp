#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/long_quadrupole.h"
#include "problems/reference_ray.h"
#include "support/support.h"
#include "tracing/optics.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using test::Near;

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

class Hits : public HitRegistry {
public:
  void RegisterHit(const RayRecord& r) override { records.push_back(r); }
  std::vector<RayRecord> records;
};

class Plot : public RayPlotSink {
public:
  void BeginRay() override { ++rays; }
  void AddPoint(double, double, double z) override {
    if (!zs.empty() && z < zs.back()) backwards = true;
    zs.push_back(z);
  }
  void RemoveLastRay() override { --rays; }
  void Redraw() override { ++redraws; }
  int rays = 0, redraws = 0;
  bool backwards = false;
  std::vector<double> zs;
};

TraceSettings HighOrder(double accuracy = 1e-9) {
  TraceSettings s;
  s.absAcc = s.relAcc = accuracy;
  s.integrator = kIntegratorExtrapolation;
  return s;
}

class ExtrapolationTest : public ::testing::Test {
protected:
  ExtrapolationTest() : system(&table), tracer(system) {
    Add(system, MakeSource(1, 1, 1, 3));
    tracer.SetHits(&hits);
    tracer.SetSettings(HighOrder());
  }
  TNucMass table;
  TSystem system;
  TpmOptics tracer;
  Hits hits;
};

TEST_F(ExtrapolationTest, DriftsFollowTheSineRuleInOneStepEach) {
  Add(system, MakeScreen(0.4));
  Add(system, MakeScreen(1.0));
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 1, 10, 0, 0, 7), kTraceDone);
  EXPECT_EQ(out.z, 1.0);
  EXPECT_TRUE(Near(out.x, 1e6 * std::sin(0.001), 1e-9));
  EXPECT_TRUE(Near(out.ph, 1000 * std::sin(0.01), 1e-12));
  EXPECT_TRUE(Near(out.dpp, 0, 1e-11));
  ASSERT_EQ(hits.records.size(), 2u);
  EXPECT_EQ(hits.records[0].z, 0.4);
  EXPECT_TRUE(Near(hits.records[0].y, 0.4e6 * std::sin(0.01), 1e-9));
  // Each stretch: the derivative at its start, one step of two columns (4), the end point.
  EXPECT_LE(tracer.lastEvaluations(), 12);
}

TEST_F(ExtrapolationTest, FieldFreeTubeIsStraightUntilItsWall) {
  // A 10 mm x 10 mm rectangular tube from 0.2 to 1.0 m; a ray of 8 mr meets its 5 mm wall at
  // 5 mm / tan(8 mr) = 0.625 m, inside the tube.
  Add(system, MakeTube(0.6, 0.8, 10, 10, 1));
  system.SetTubesActive(true);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 4, 0, 0, 0, 0), kTraceDone);
  EXPECT_EQ(out.z, 1.0);
  EXPECT_TRUE(Near(out.x, 1e6 * std::sin(0.004), 1e-9));
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 8, 0, 0, 0, 0), kTraceTubeHit);
}

TEST_F(ExtrapolationTest, MagneticFieldsKeepTheSpeedToTwelveDigits) {
  BuildExampleSystem(system);
  RayRecord out;
  for (double dpp : {0.0, 0.5, -1.0}) {
    ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 30, -20, 0.3, 0.2, dpp, 0, 0), kTraceDone);
    EXPECT_EQ(out.z, 6.95);
    // dpp is 50 (E - E0) / E0 in %: a relative energy error of 1e-12 is 5e-11.
    EXPECT_TRUE(Near(out.dpp, dpp, 5e-11)) << dpp;
  }
}

// The example systems against the test's own fixed-step integration between the tables' nodes,
// for rays up to 50 um and 0.5 mr (a milliradian leaves the lenses' 5 mm bores): 1 nm and
// 1e-6 mr at the default accuracy.
TEST_F(ExtrapolationTest, AgreesWithATightReferenceOnTheExamples) {
  struct Ray {
    double x, y, th, ph, dpp;
  };
  const Ray rays[] = {{50, 50, 0.5, 0.5, 0},   {50, -50, -0.5, 0.5, 0}, {-50, 20, 0.25, -0.5, 0},
                      {10, 40, 0.5, 0.1, 0.5}, {0, 50, 0, 0.5, -1},     {50, 50, 0.03, 0.03, 0},
                      {-1, 0.5, 0.001, 0, 0}};
  for (const ExampleSystem& example : ExampleSystems()) {
    if (std::string(example.key) == "quadruplet") continue; // the triplet's lenses again
    TSystem s(&table);
    example.build(s);
    TpmOptics t(s);
    t.SetSettings(HighOrder());
    const std::vector<double> nodes = test::TableNodes(s);
    double worstPosition = 0, worstAngle = 0;
    for (const Ray& r : rays) {
      RayRecord out;
      ASSERT_EQ(t.TraceRay(&out, false, -9999, r.x, r.y, r.th, r.ph, r.dpp, 0, 0), kTraceDone)
          << example.key;
      // Classical Runge-Kutta, 64 and 128 steps between nodes (at most 20 and 10 um in the
      // bodies), combined by Richardson's rule; their difference bounds the reference's error.
      const auto coarse =
          test::TraceReferenceOver(s, r.x, r.y, r.th, r.ph, example.zImage, 2e-5, nodes, 64, r.dpp);
      const auto fine = test::TraceReferenceOver(s, r.x, r.y, r.th, r.ph, example.zImage, 1e-5,
                                                 nodes, 128, r.dpp);
      const double ref[4] = {
          (16 * fine.x_um - coarse.x_um) / 15, (16 * fine.y_um - coarse.y_um) / 15,
          (16 * fine.th_mr - coarse.th_mr) / 15, (16 * fine.ph_mr - coarse.ph_mr) / 15};
      EXPECT_LT(std::max(std::fabs(fine.x_um - coarse.x_um), std::fabs(fine.y_um - coarse.y_um)),
                1e-6);
      worstPosition =
          std::max({worstPosition, std::fabs(out.x - ref[0]), std::fabs(out.y - ref[1])});
      worstAngle = std::max({worstAngle, std::fabs(out.th - ref[2]), std::fabs(out.ph - ref[3])});
    }
    EXPECT_LT(worstPosition, 1e-3) << example.key; // um
    EXPECT_LT(worstAngle, 1e-6) << example.key;    // mr
  }
}

TEST_F(ExtrapolationTest, LinearMapOfALongQuadrupoleIsTheThickLens) {
  const test::ThickLens lens = test::AddLongQuadrupole(system);
  LinearMap map;
  ASSERT_EQ(tracer.TraceLinear(1.6, map), kTraceDone);
  // The map in um and mr; the closed form in m and rad.
  const double x[4] = {map.m[0][0], map.m[0][2] * 1e-3, map.m[2][0] * 1e3, map.m[2][2]};
  const double y[4] = {map.m[1][1], map.m[1][3] * 1e-3, map.m[3][1] * 1e3, map.m[3][3]};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Near(x[i], lens.x[i], lens.tolerance * (1 + std::fabs(lens.x[i])))) << "x " << i;
    EXPECT_TRUE(Near(y[i], lens.y[i], lens.tolerance * (1 + std::fabs(lens.y[i])))) << "y " << i;
  }
  EXPECT_EQ(map.m[0][1], 0);
}

// Stops, outcomes and hits as with the Adams solver: the same result, at the same planes, with
// the same positions there within the accuracy.
TEST_F(ExtrapolationTest, OutcomesAndStopPlanesAreTheAdamsSolvers) {
  BuildExampleSystem(system);
  Add(system, MakeTube(0.1, 0.4, 10, 10, 1)); // from -0.1 m: integrated backwards first
  system.SetTubesActive(true);
  struct Case {
    double x, y, th, ph, dpp;
    bool slits;
    std::int32_t maxCalls;
    double target;
  };
  const Case cases[] = {
      {1, 0.5, 0.002, -0.001, 0, true, 50000, -9999}, {4, -3, 0.02, 0.03, 0.5, true, 50000, -9999},
      {1, 0.5, 0.002, 0, -2, true, 300, -9999}, // the call budget
      {4, 4, 0.9, 0.0, 0, false, 50000, -9999}, // a tube wall in the lens
      {40, 0, 0, 0, 0, true, 50000, -9999},     // the object slit
      {0, 0, 0.06, 0, 0, true, 50000, -9999},   // the collimator
      {2, 1, 0.01, 0.01, 0, true, 50000, 6.6},  // a target inside the lenses
      {2, 1, 0.01, 0.01, 0, true, 50000, 3.0},  // and before them
  };
  std::set<int> outcomes;
  for (const Case& c : cases) {
    system.SetSlitsActive(c.slits);
    std::vector<RayRecord> stops[2];
    int result[2];
    for (int integrator : {kIntegratorAdams, kIntegratorExtrapolation}) {
      Hits recorder;
      TpmOptics t(system);
      t.SetHits(&recorder);
      TraceSettings s;
      s.maxCalls = c.maxCalls;
      s.integrator = integrator;
      t.SetSettings(s);
      RayRecord out;
      result[integrator] = t.TraceRay(&out, false, c.target, c.x, c.y, c.th, c.ph, c.dpp, 0, 0);
      stops[integrator] = recorder.records;
    }
    const std::string ray =
        std::to_string(c.x) + "," + std::to_string(c.th) + " calls " + std::to_string(c.maxCalls);
    EXPECT_EQ(result[0], result[1]) << ray;
    outcomes.insert(result[1]);
    if (c.maxCalls < 50000) continue; // the budget ends them at different places
    ASSERT_EQ(stops[0].size(), stops[1].size()) << ray;
    for (std::size_t k = 0; k < stops[0].size(); ++k) {
      // The Adams solver's last step ends within rounding of the plane; these steps end on it.
      EXPECT_TRUE(Near(stops[0][k].z, stops[1][k].z, 1e-14 * std::fabs(stops[1][k].z))) << ray;
      // The Adams solver holds about 1e-8 of the ray's size at its default accuracy.
      EXPECT_TRUE(Near(stops[0][k].x, stops[1][k].x, 1e-3 + 1e-7 * std::fabs(stops[0][k].x)))
          << ray << " stop " << k;
      EXPECT_TRUE(Near(stops[0][k].th, stops[1][k].th, 1e-6 + 1e-7 * std::fabs(stops[0][k].th)))
          << ray;
    }
  }
  EXPECT_EQ(outcomes,
            (std::set<int>{kTraceDone, kTraceSolverFailed, kTraceSlitStop, kTraceTubeHit}));
}

TEST_F(ExtrapolationTest, SpeedOfLightAndBadArguments) {
  auto d = MakeMultipole(0.5, 1, 1, 5, 1e9, 0.2, 0.03); // an absurd electrostatic dipole
  Add(system, std::move(d));
  Add(system, MakeScreen(1.0));
  system.RefreshExcitations();
  RayRecord out;
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 0, 0, 0, 0, 0), kTraceSpeedOfLight);
  double u[TpmOptics::kEquations] = {0, 0, 1, 0, 0};
  double z = 0, h = 0.01;
  long calls = 0;
  struct Case {
    double zEnd, abserr, relerr, hmax;
    int n, expected;
  };
  const Case cases[] = {{1, -1, 1e-9, 0.1, 5, 3},   {1, 0, 0, 0.1, 5, 3},
                        {0, 1e-9, 1e-9, 0.1, 5, 4}, {1, 1e-9, 1e-9, 0, 5, 5},
                        {1, 1e-9, 1e-9, 0.1, 0, 6}, {1, 1e-9, 1e-9, 0.1, 26, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(
        tracer.SolveExtrapolated(z, u, c.n, c.zEnd, h, c.abserr, c.relerr, 1000, calls, c.hmax),
        c.expected)
        << c.expected;
}

TEST_F(ExtrapolationTest, ThePlotGetsTheAcceptedPointsInOrder) {
  BuildExampleSystem(system);
  Plot plot;
  tracer.SetPlot(&plot);
  TraceSettings s = HighOrder();
  s.plotOnlyReaching = true;
  tracer.SetSettings(s);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, true, -9999, 2, 1, 0.01, 0.01, 0, 0, 0), kTraceDone);
  EXPECT_EQ(plot.rays, 1);
  EXPECT_FALSE(plot.backwards);
  EXPECT_GT(plot.zs.size(), 100u); // every node of the fringe tables
  EXPECT_LT(plot.zs.size(), std::size_t(tracer.lastEvaluations()) / 4);
  EXPECT_EQ(plot.zs.back(), 6.95);
  system.SetSlitsActive(true);
  EXPECT_EQ(tracer.TraceRay(&out, true, -9999, 40, 0, 0, 0, 0, 0, 0), kTraceSlitStop);
  EXPECT_EQ(plot.rays, 1); // the lost ray was removed
}

} // namespace
} // namespace pelmora
