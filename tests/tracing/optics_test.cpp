#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/long_quadrupole.h"
#include "problems/reference_ray.h"
#include "support/support.h"
#include "tracing/optics.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>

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
    lastZ = z;
    ++points;
  }
  void RemoveLastRay() override { --rays; }
  void Redraw() override { ++redraws; }
  int rays = 0, points = 0, redraws = 0;
  double lastZ = 0;
};

class TracerTest : public ::testing::Test {
protected:
  TracerTest() : system(&table), tracer(system) {
    Add(system, MakeSource(1, 1, 1, 3));
    tracer.SetHits(&hits);
  }
  TNucMass table;
  TSystem system;
  TpmOptics tracer;
  Hits hits;
};

TEST_F(TracerTest, FieldFreeDriftFollowsTheSineRule) {
  Add(system, MakeScreen(0.4));
  Add(system, MakeScreen(1.0));
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 1, 10, 0, 0, 7), kTraceDone);
  EXPECT_EQ(out.index, 7);
  EXPECT_EQ(out.z, 1.0);
  // The direction is (sin th, sin ph, 1) normalised: x = 1e6 sin(1 mr) um after 1 m.
  EXPECT_TRUE(Near(out.x, 1e6 * std::sin(0.001), 1e-9));
  EXPECT_TRUE(Near(out.x, 999.9998, 1e-4));
  EXPECT_TRUE(Near(out.ph, 1000 * std::sin(0.01), 1e-12));
  EXPECT_TRUE(Near(out.ph, 9.99983, 1e-5));
  EXPECT_TRUE(Near(out.dpp, 0, 1e-9));
  ASSERT_EQ(hits.records.size(), 2u);
  EXPECT_EQ(hits.records[0].z, 0.4);
  EXPECT_TRUE(Near(hits.records[0].ph, 9.99983, 1e-5));
  EXPECT_EQ(tracer.rayCount(), 1);
}

TEST_F(TracerTest, EmptyStopListLeavesTheRecord) {
  RayRecord out;
  out.x = 42;
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 1, 1, 1, 1, 0, 0, 3), kTraceDone);
  EXPECT_EQ(out.x, 42);
  EXPECT_TRUE(hits.records.empty());
}

TEST_F(TracerTest, TargetsAndTheStraightDriftShortcut) {
  Add(system, MakeScreen(0.3));
  Add(system, MakeSlit(0.6, 1, 1));                           // would stop every ray
  Add(system, MakeMultipole(0.45, 2, 0, 5, 0.3, 0.05, 0.03)); // field from 0.37 m
  system.RefreshExcitations();
  system.SetSlitsActive(true);
  RayRecord out;
  // Target at 0.5: the screen at 0.3, then the target.
  ASSERT_EQ(tracer.TraceRay(&out, false, 0.5, 10, 0, 1, 0, 0, 0, 0), kTraceDone);
  EXPECT_EQ(out.z, 0.5);
  ASSERT_EQ(hits.records.size(), 2u);
  EXPECT_EQ(hits.records[0].z, 0.3);
  // Target at 0.35, before the lens's field: drifted straight, the screen gets no hit.
  hits.records.clear();
  ASSERT_EQ(tracer.TraceRay(&out, false, 0.35, 10, 0, 1, 0, 0, 0, 0), kTraceDone);
  EXPECT_DOUBLE_EQ(out.x, 10 + 1 * 350);
  EXPECT_EQ(out.th, 1);
  EXPECT_TRUE(hits.records.empty());
  // Through everything: the slit stops it.
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 10, 0, 1, 0, 0, 0, 0), kTraceSlitStop);
  EXPECT_EQ(out.z, 0.6);
}

TEST_F(TracerTest, SlitAndScreenAtOnePlaneGiveTwoHits) {
  Add(system, MakeSlit(0.5, 100, 100));
  Add(system, MakeScreen(0.5));
  system.SetSlitsActive(true);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 10, 0, 0, 0, 0, 0, 1), kTraceDone);
  ASSERT_EQ(hits.records.size(), 2u);
  EXPECT_EQ(hits.records[0].x, hits.records[1].x);
  // A ray outside the opening: the slit, coming first, stops it; one hit.
  hits.records.clear();
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 80, 0, 0, 0, 0, 0, 1), kTraceSlitStop);
  EXPECT_EQ(hits.records.size(), 1u);
  // Slits inactive: no stop.
  system.SetSlitsActive(false);
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 80, 0, 0, 0, 0, 0, 1), kTraceDone);
}

TEST_F(TracerTest, TubeBeforeTheObjectIsIntegratedBackwardsFirst) {
  Add(system, MakeTube(0.1, 0.4, 10, 10, 1)); // entrance at -0.1 m
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 100, 0, 2, 0, 0, 0, 0), kTraceDone);
  ASSERT_EQ(hits.records.size(), 2u);
  EXPECT_EQ(hits.records[0].z, -0.1);
  EXPECT_TRUE(Near(hits.records[0].x, 100 - 0.1e6 * std::sin(0.002), 1e-6));
  EXPECT_DOUBLE_EQ(hits.records[1].z, 0.1 + 0.2);
  EXPECT_TRUE(Near(out.x, 100 + 0.3e6 * std::sin(0.002), 1e-6));
  // A steep ray meets the wall inside the tube (active tubes).
  system.SetTubesActive(true);
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 30, 0, 0, 0, 0), kTraceTubeHit);
}

TEST_F(TracerTest, SolverFailuresAndTheSpeedOfLight) {
  Add(system, MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03));
  Add(system, MakeScreen(1.0));
  system.RefreshExcitations();
  RayRecord out;
  TraceSettings bad;
  bad.maxCalls = 13; // the first evaluation and the start phase count 14
  tracer.SetSettings(bad);
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 1, 0, 0, 0, 0, 0, 0), kTraceSolverFailed);
  bad = TraceSettings{};
  bad.absAcc = bad.relAcc = 0;
  tracer.SetSettings(bad);
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 1, 0, 0, 0, 0, 0, 0), kTraceSolverFailed);
  tracer.SetSettings(TraceSettings{});
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 1, 0, 0, 0, 0, 0, 0), kTraceDone);
  // An electrostatic dipole of absurd strength drives the ion beyond c.
  TSystem fast(&table);
  Add(fast, MakeSource(1, 1, 1, 3));
  auto d = MakeMultipole(0.5, 1, 1, 5, 1e9, 0.2, 0.03);
  Add(fast, std::move(d));
  Add(fast, MakeScreen(1.0));
  fast.RefreshExcitations();
  TpmOptics light(fast);
  EXPECT_EQ(light.TraceRay(&out, false, -9999, 0, 0, 0, 0, 0, 0, 0), kTraceSpeedOfLight);
}

TEST_F(TracerTest, MagneticFieldsKeepTheSpeed) {
  BuildExampleSystem(system);
  RayRecord out;
  for (double dpp : {0.0, 0.5, -1.0}) {
    ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 3, -2, 0.02, 0.01, dpp, 0, 0), kTraceDone);
    EXPECT_EQ(out.z, 6.95);
    // Energy conservation to the solver's relative accuracy (1e-9 of the velocity components).
    EXPECT_TRUE(Near(out.dpp, dpp, 1e-6)) << dpp;
  }
}

TEST_F(TracerTest, LongQuadrupoleApproachesTheThickLensMatrix) {
  const test::ThickLens lens = test::AddLongQuadrupole(system);
  RayRecord a, b;
  ASSERT_EQ(tracer.TraceRay(&a, false, -9999, 1, 1, 0, 0, 0, 0, 0), kTraceDone);
  ASSERT_EQ(tracer.TraceRay(&b, false, -9999, 0, 0, 0.001, 0.001, 0, 0, 0), kTraceDone);
  // In SI: M11 = x/x0, M12 = x/th0 (m), M21 = th/x0 (1/m), M22 = th/th0.
  const double measuredX[4] = {a.x, b.x * 1e-6 / (0.001e-3), a.th * 1e-3 / 1e-6, b.th / 0.001};
  const double measuredY[4] = {a.y, b.y * 1e-6 / (0.001e-3), a.ph * 1e-3 / 1e-6, b.ph / 0.001};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Near(measuredX[i], lens.x[i], lens.tolerance * (1 + std::fabs(lens.x[i]))))
        << "x " << i;
    EXPECT_TRUE(Near(measuredY[i], lens.y[i], lens.tolerance * (1 + std::fabs(lens.y[i]))))
        << "y " << i;
  }
}

TEST_F(TracerTest, AgreesWithAnIndependentFixedStepIntegration) {
  BuildExampleSystem(system);
  // Rays up to 1 um and 0.01 mr from the axis: 1 nm and 1e-6 mr absolute. Rays that start
  // nanometres off the axis are held to the same: a start value below a scale's fallback must
  // not become the scale, or the tolerance, relative to the largest scaled component, would leave
  // the rest of the ray unchecked.
  struct Small {
    double x, y, th, ph;
  } small[] = {{1, 0, 0, 0},
               {0, 1, 0, 0},
               {0, 0, 0.01, 0},
               {0, 0, 0, 0.01},
               {0.7, -0.4, 0.005, -0.008},
               {0.002, 0, 0, 0},
               {0, 0.002, 0, 0},
               {0.002, 0.003, 0, 0},
               {0.002, 0, 0.01, 0},
               {0, -0.002, 0, 0.01},
               {0, 0, 2e-7, 0},
               {0.5, 0, 0, 3e-7},
               {-0.004, 0.002, 0.005, -0.002}};
  for (const Small& c : small) {
    RayRecord out;
    ASSERT_EQ(tracer.TraceRay(&out, false, -9999, c.x, c.y, c.th, c.ph, 0, 0, 0), kTraceDone);
    const test::ReferenceRay ref = test::TraceReference(system, c.x, c.y, c.th, c.ph, 6.95, 1e-5);
    const std::string ray = std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                            std::to_string(c.th) + "," + std::to_string(c.ph);
    EXPECT_TRUE(Near(out.x, ref.x_um, 1e-3)) << ray;
    EXPECT_TRUE(Near(out.y, ref.y_um, 1e-3)) << ray;
    EXPECT_TRUE(Near(out.th, ref.th_mr, 1e-6)) << ray;
    EXPECT_TRUE(Near(out.ph, ref.ph_mr, 1e-6)) << ray;
  }
  // Larger rays: the fringe tables are piecewise cubics whose slopes jump at the nodes, so the
  // fixed-step reference itself moves by about 1e-6 of the ray's size between steps of 5, 10 and
  // 20 um. The size that counts is the ray's excursion in the lenses (the image is a focus, where
  // the final values are small): the tracer agrees within 4e-6 of it, and of the angle it makes
  // over the 0.2 m to the image.
  struct Large {
    double x, y, th, ph;
  } large[] = {{10, 5, 0.05, 0.03}, {100, -50, 0.1, 0.1}};
  for (const Large& c : large) {
    RayRecord out;
    ASSERT_EQ(tracer.TraceRay(&out, false, -9999, c.x, c.y, c.th, c.ph, 0, 0, 0), kTraceDone);
    const test::ReferenceRay ref = test::TraceReference(system, c.x, c.y, c.th, c.ph, 6.95, 1e-5);
    const double size =
        std::fabs(c.x) + std::fabs(c.y) + 6500 * (std::fabs(c.th) + std::fabs(c.ph)); // um
    EXPECT_TRUE(Near(out.x, ref.x_um, 4e-6 * size + 1e-3)) << c.x;
    EXPECT_TRUE(Near(out.y, ref.y_um, 4e-6 * size + 1e-3)) << c.x;
    EXPECT_TRUE(Near(out.th, ref.th_mr, 4e-6 * size / 200 + 1e-6)) << c.x;
    EXPECT_TRUE(Near(out.ph, ref.ph_mr, 4e-6 * size / 200 + 1e-6)) << c.x;
  }
}

TEST_F(TracerTest, RaysLeavingALensBoreAreNoted) {
  // The example's lenses have a 5 mm design radius and sit about 6.5 m from the object: 0.7 mr
  // reaches 4.5 mm at the first lens and beyond 5 mm in the second; 0.1 mr stays well inside.
  BuildExampleSystem(system);
  tracer.ResetRayCount();
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 0.1, 0, 0, 0, 0), kTraceDone);
  EXPECT_EQ(tracer.lastOutsideBore(), nullptr);
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 0.7, 0, 0, 0, 1), kTraceDone);
  ASSERT_NE(tracer.lastOutsideBore(), nullptr);
  EXPECT_EQ(tracer.lastOutsideBore()->ElementName(), "MQU6");
  // The tubes, when on, still decide: the same ray stops at the lens tube (4.5 mm).
  system.SetTubesActive(true);
  EXPECT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 0.7, 0, 0, 0, 2), kTraceTubeHit);
  system.SetTubesActive(false);
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 0, 0.1, 0, 0, 3), kTraceDone);
  EXPECT_EQ(tracer.lastOutsideBore(), nullptr);
  EXPECT_EQ(tracer.raysOutsideBore(), 1);
  tracer.ResetRayCount();
  EXPECT_EQ(tracer.raysOutsideBore(), 0);
}

TEST_F(TracerTest, TheBoreIsCheckedThroughTheFringes) {
  // A weak quadrupole of 5 mm bore and 0.1 m design length at 1 m, its field from 0.92 to 1.08 m.
  // A ray converging at -10 mr is at 5.2 mm where the field starts and at 4.9 mm where the body
  // starts: outside the bore only in the entrance fringe, where the expansion does not hold either.
  Add(system, MakeMultipole(1.0, 2, kMagnetic, 5, 0.001, 0.05, 0.03));
  Add(system, MakeScreen(1.2));
  system.RefreshExcitations();
  ASSERT_DOUBLE_EQ(system.FieldRegionStart(), 0.92);
  ASSERT_DOUBLE_EQ(system.FieldRegionEnd(), 1.08);
  ASSERT_DOUBLE_EQ(system.ElementAt(1)->data.DesignLength, 0.1);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 14400, 0, -10, 0, 0, 0, 0), kTraceDone);
  ASSERT_NE(tracer.lastOutsideBore(), nullptr);
  EXPECT_EQ(tracer.lastOutsideBore()->Number(), 2);
  // The same ray shifted by 0.4 mm stays inside throughout.
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 14000, 0, -10, 0, 0, 0, 0), kTraceDone);
  EXPECT_EQ(tracer.lastOutsideBore(), nullptr);
  // Diverging from the axis: 4.7 mr is inside at the body's end (4.94 mm at 1.05 m) and outside
  // in the exit fringe (5.08 mm at 1.08 m); 4.6 mr leaves the bore only beyond the field region.
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 4.7, 0, 0, 0, 0), kTraceDone);
  EXPECT_NE(tracer.lastOutsideBore(), nullptr);
  ASSERT_EQ(tracer.TraceRay(&out, false, -9999, 0, 0, 4.6, 0, 0, 0, 0), kTraceDone);
  EXPECT_GT(out.x, 5000);
  EXPECT_EQ(tracer.lastOutsideBore(), nullptr);
}

TEST_F(TracerTest, LeanSolverIsBitIdenticalToThePlainOne) {
  // Rays that take rejected steps, meet tube walls, stop at slits, run out of calls or pass c.
  BuildExampleSystem(system);
  system.SetSlitsActive(true);
  system.SetTubesActive(true);
  struct Case {
    double x, y, th, ph, dpp;
    TraceSettings settings;
    bool slits = true;
  };
  TraceSettings tight;
  tight.absAcc = 1e-12;
  tight.relAcc = 1e-12;
  TraceSettings budget;
  budget.maxCalls = 300;
  TraceSettings coarse;
  coarse.absAcc = 1e-5;
  coarse.relAcc = 1e-4;
  coarse.machEps = 1e-6;
  const Case cases[] = {
      {1, 0.5, 0.002, -0.001, 0, TraceSettings{}},
      {4, -3, 0.02, 0.03, 0.5, TraceSettings{}},
      {2, 2, 0.01, 0.01, 0, tight},
      {3, 1, 0.02, 0, -2, budget},
      {8, -9, 0.03, 0.04, 1, coarse},
      {4, 4, 0.9, 0.0, 0, TraceSettings{}, false}, // tube
      {40, 0, 0, 0, 0, TraceSettings{}},           // object slit
      {0, 0, 0.06, 0, 0, TraceSettings{}},         // collimator
  };
  std::set<int> results;
  for (const Case& c : cases) {
    std::vector<RayRecord> stopsOf[2];
    int result[2];
    long evaluations[2];
    system.SetSlitsActive(c.slits);
    for (int lean = 0; lean < 2; ++lean) {
      Hits recorder;
      TpmOptics t(system);
      t.SetHits(&recorder);
      t.SetSettings(c.settings);
      t.SetLeanSolver(lean == 1);
      RayRecord out;
      result[lean] = t.TraceRay(&out, false, -9999, c.x, c.y, c.th, c.ph, c.dpp, 0, 0);
      stopsOf[lean] = recorder.records;
      stopsOf[lean].push_back(out);
      evaluations[lean] = t.lastEvaluations();
    }
    EXPECT_EQ(result[0], result[1]) << c.x;
    results.insert(result[0]);
    ASSERT_EQ(stopsOf[0].size(), stopsOf[1].size()) << c.x;
    for (std::size_t k = 0; k < stopsOf[0].size(); ++k) {
      const RayRecord& a = stopsOf[0][k];
      const RayRecord& b = stopsOf[1][k];
      EXPECT_EQ(std::memcmp(&a.x, &b.x, 6 * sizeof(double)), 0) << c.x << " stop " << k;
    }
    EXPECT_LT(evaluations[1], evaluations[0]); // about a fifth fewer field evaluations
  }
  // The cases reach every outcome but the speed of light.
  EXPECT_TRUE(results.count(kTraceDone));
  EXPECT_TRUE(results.count(kTraceSlitStop));
  EXPECT_TRUE(results.count(kTraceTubeHit));
  EXPECT_TRUE(results.count(kTraceSolverFailed));
}

TEST_F(TracerTest, PlottingFeedsThePlotAndDropsLostRays) {
  Add(system, MakeSlit(0.5, 10, 10));
  Add(system, MakeScreen(1.0));
  system.SetSlitsActive(true);
  Plot plot;
  tracer.SetPlot(&plot);
  TraceSettings settings;
  settings.plotOnlyReaching = true;
  tracer.SetSettings(settings);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, true, -9999, 0, 0, 0, 0, 0, 0, 0), kTraceDone);
  EXPECT_EQ(plot.rays, 1);
  EXPECT_GT(plot.points, 10);
  EXPECT_EQ(plot.lastZ, 1.0);
  EXPECT_EQ(tracer.TraceRay(&out, true, -9999, 20, 0, 0, 0, 0, 0, 0), kTraceSlitStop);
  EXPECT_EQ(plot.rays, 1); // the lost ray was removed
  EXPECT_EQ(plot.redraws, 1);
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// Every segment ends on its plane, whatever the step history before it: targets 1 mm apart
// through the field regions of the examples (the planes of the matrix, the envelope's samples, a
// screen inside a lens), with both integrators at several accuracies. A step rejected just before
// a plane used to restart unclipped and carry the ray past it, by up to a millimetre.
// An example with its slits and tubes off: only the fields act.
std::unique_ptr<TSystem> FieldsOf(const ExampleSystem& example, const TNucMass& table) {
  auto s = std::make_unique<TSystem>(&table);
  example.build(*s);
  s->SetSlitsActive(false);
  s->SetTubesActive(false);
  return s;
}

TEST(StopPlanes, TargetsInsideTheFieldsAreMetExactly) {
  TNucMass table;
  for (const ExampleSystem& example : ExampleSystems()) {
    const auto system = FieldsOf(example, table);
    TSystem& s = *system;
    TpmOptics t(s);
    const double first = std::ceil(s.FieldRegionStart() * 1000) / 1000;
    for (int integrator : {kIntegratorAdams, kIntegratorExtrapolation}) {
      for (double accuracy : {1e-8, 1e-10, 1e-12}) {
        TraceSettings settings;
        settings.absAcc = settings.relAcc = accuracy;
        settings.integrator = integrator;
        t.SetSettings(settings);
        int targets = 0;
        std::string missed;
        for (double z = first; z < s.FieldRegionEnd();
             z = std::round(z * 1000 + 1) / 1000, ++targets) {
          RayRecord out;
          const int rc = t.TraceRay(&out, false, z, 20, -10, 0.05, -0.03, 0, 0, 0);
          if (rc != kTraceDone || !(std::fabs(out.z - z) <= 1e-13 * z))
            missed += " " + std::to_string(z) +
                      (rc != kTraceDone ? " (result " + std::to_string(rc) + ")" : "");
        }
        EXPECT_GT(targets, 250);
        EXPECT_EQ(missed, "") << example.key << ", integrator " << integrator << ", accuracy "
                              << accuracy;
      }
    }
  }
}

// The ray and the first-order map at planes inside the lenses agree with the test's own fixed-step
// integration stopped there (classical Runge-Kutta, 64 steps between the tables' nodes).
TEST(StopPlanes, RaysAndMapsInsideTheLensesAgreeWithTheReference) {
  TNucMass table;
  for (const ExampleSystem& example : ExampleSystems()) {
    const auto system = FieldsOf(example, table);
    TSystem& s = *system;
    TpmOptics t(s);
    TraceSettings settings;
    settings.absAcc = settings.relAcc = 1e-12;
    t.SetSettings(settings);
    const std::vector<double> nodes = test::TableNodes(s);
    // Planes in the lenses' fringes and bodies, among them some that the Adams solver passed at
    // this accuracy before every segment ended on its plane.
    const std::map<std::string, std::vector<double>> planes = {{"triplet", {6.561, 6.62, 6.681}},
                                                               {"quadruplet", {10.179, 10.299}},
                                                               {"doublet", {3.053, 3.182}}};
    for (double z : planes.at(example.key)) {
      auto reference = [&](double x, double y, double th, double ph) {
        return test::TraceReferenceOver(s, x, y, th, ph, z, 2e-5, nodes, 64);
      };
      RayRecord out;
      ASSERT_EQ(t.TraceRay(&out, false, z, 20, -10, 0.05, -0.03, 0, 0, 0), kTraceDone);
      const test::ReferenceRay ref = reference(20, -10, 0.05, -0.03);
      const std::string where = std::string(example.key) + " at " + std::to_string(z);
      EXPECT_TRUE(Near(out.x, ref.x_um, 1e-4)) << where;
      EXPECT_TRUE(Near(out.y, ref.y_um, 1e-4)) << where;
      EXPECT_TRUE(Near(out.th, ref.th_mr, 1e-6)) << where;
      EXPECT_TRUE(Near(out.ph, ref.ph_mr, 1e-6)) << where;

      // x|th and y|ph (um/mr), th|x and ph|y (mr/um) by central differences of reference rays:
      // the lenses are symmetric, so the differences hold no second-order term and the third-order
      // one is below 1e-6 of the values for these steps.
      LinearMap map;
      ASSERT_EQ(t.TraceLinear(z, map), kTraceDone) << where;
      const auto thPlus = reference(0, 0, 0.001, 0.001), thMinus = reference(0, 0, -0.001, -0.001);
      const auto xPlus = reference(0.1, 0.1, 0, 0), xMinus = reference(-0.1, -0.1, 0, 0);
      const double expected[4] = {
          (thPlus.x_um - thMinus.x_um) / 0.002, (thPlus.y_um - thMinus.y_um) / 0.002,
          (xPlus.th_mr - xMinus.th_mr) / 0.2, (xPlus.ph_mr - xMinus.ph_mr) / 0.2};
      const double actual[4] = {map.m[0][2], map.m[1][3], map.m[2][0], map.m[3][1]};
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(actual[i], expected[i], 1e-5 * (1 + std::fabs(expected[i]))))
            << where << " term " << i;
    }
  }
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// The fields the program shows are the physical ones: for every lens of the examples, alone in
// its system, the force q (E + v x B) on the ion at +1 mm in x (or y) computed from the shown
// field at the lens's centre points the way the traced ray bends; a magnetic quadrupole of
// positive pole-tip field reads By = +Exc at (R, 0), as a Hall probe in the magnet would.
TEST(FieldSign, TheShownFieldBendsTheRayTheWayItIsTraced) {
  TNucMass table;
  int lenses = 0;
  for (const ExampleSystem& example : ExampleSystems()) {
    TSystem full(&table);
    example.build(full);
    for (int i = 0; i < full.Count(); ++i) {
      if (full.ElementAt(i)->Kind() != kKindMultipole) continue;
      const int number = full.ElementAt(i)->Number();
      TSystem s(&table);
      example.build(s);
      for (int j = s.Count() - 1; j >= 0; --j)
        if (s.ElementAt(j)->Kind() == kKindMultipole && s.ElementAt(j)->Number() != number)
          s.DeleteElement(s.ElementAt(j));
      TElement& lens = *s.ElementByNumber(number);
      ++lenses;
      const int kind = lens.data.MagElec;
      const double radius = lens.data.Radius * 1e-3;
      if (kind == kMagnetic && lens.data.Order == 2) {
        EXPECT_DOUBLE_EQ(s.SystemField(kMagnetic, {radius, 0, lens.cen}).y, lens.Excitation())
            << lens.ElementName();
      }

      const double speed = s.Speed(s.SourceValue(9));
      const double charge = s.SourceValue(2);
      TpmOptics t(s);
      for (int axis = 0; axis < 2; ++axis) {
        Vector3 at{0, 0, lens.cen};
        at[axis] = 0.001;
        const Vector3 b = s.SystemField(kMagnetic, at), e = s.SystemField(kElectric, at);
        // v = (0, 0, speed): (v x B) = (-speed By, speed Bx, 0).
        const double force[2] = {charge * (e.x - speed * b.y), charge * (e.y + speed * b.x)};
        ASSERT_GT(std::fabs(force[axis]), 0) << lens.ElementName();
        // A ray parallel to the axis at 1 mm: its angle after the lens.
        RayRecord out;
        ASSERT_EQ(t.TraceRay(&out, false, lens.FieldEnd() + 0.01, axis == 0 ? 1000 : 0,
                             axis == 1 ? 1000 : 0, 0, 0, 0, 0, 0),
                  kTraceDone);
        const double angle = axis == 0 ? out.th : out.ph;
        EXPECT_GT(angle * force[axis], 0)
            << example.key << " " << lens.ElementName() << " axis " << axis << ": force "
            << force[axis] << ", angle " << angle;
      }
    }
  }
  EXPECT_EQ(lenses, 9); // 3 + 4 + 2
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// A start beyond any physics (which no front end lets in) makes the state infinite or NaN: the
// ray fails, it never reports a record of NaNs as a success.
TEST(NonFinite, AStateThatIsNoLongerFiniteIsAFailure) {
  TNucMass table;
  TSystem s(&table);
  BuildExampleSystem(s);
  TpmOptics t(s);
  RayRecord out;
  EXPECT_EQ(t.TraceRay(&out, false, -9999, 1e308, 0, 0, 0, 0, 0, 0), kTraceSolverFailed);
  EXPECT_EQ(t.raysFailed(), 1);
}

} // namespace
} // namespace pelmora
