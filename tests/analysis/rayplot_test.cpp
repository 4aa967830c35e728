#include "analysis/rayplot.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "tracing/optics.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace pelmora {
namespace {

TEST(RayPlot, PointsKeepTheMinimumStepAndSetTheBounds) {
  RayPlotData plot;
  int redraws = 0;
  plot.SetRedrawHook([&] { ++redraws; });
  plot.AddPoint(1, 1, 0); // no ray yet: ignored
  EXPECT_TRUE(plot.empty());
  plot.BeginRay();
  plot.AddPoint(5, -2, 0.0);
  plot.AddPoint(7, -3, 0.001); // closer than 2 mm to the last stored point
  plot.AddPoint(9, -4, 0.002);
  plot.BeginRay();
  plot.AddPoint(-3, 6, 0.0005); // a new ray starts afresh
  ASSERT_EQ(plot.rays().size(), 2u);
  EXPECT_EQ(plot.rays()[0].size(), 2u);
  EXPECT_EQ(plot.rays()[1].size(), 1u);
  const PlotBounds& b = plot.bounds();
  EXPECT_EQ(b.xMin, -3);
  EXPECT_EQ(b.xMax, 9);
  EXPECT_EQ(b.yMin, -4);
  EXPECT_EQ(b.yMax, 6);
  EXPECT_EQ(b.zMin, 0);
  EXPECT_EQ(b.zMax, 0.002);
  // Removing a ray leaves the bounds; clearing resets everything.
  plot.RemoveLastRay();
  EXPECT_EQ(plot.rays().size(), 1u);
  EXPECT_EQ(plot.bounds().xMin, -3);
  EXPECT_EQ(redraws, 1);
  plot.AddPoint(0, 0, 1); // the current ray is now ray 0
  EXPECT_EQ(plot.rays()[0].size(), 3u);
  plot.ClearPlot();
  EXPECT_TRUE(plot.rays().empty());
  EXPECT_TRUE(plot.empty());
  plot.AddPoint(0, 0, 2);
  EXPECT_TRUE(plot.rays().empty());
}

TEST(RayPlot, RangesAutoManualAndGuarded) {
  RayPlotData plot;
  plot.BeginRay();
  plot.AddPoint(-10, 0, 1.0);
  plot.AddPoint(30, 20, 3.0);
  plot.AddPoint(10, 5, 5.0);
  RayPlotConfig c = DefaultRayPlotConfig();
  PlotRanges r = ComputePlotRanges(plot, c);
  // z 1..5 widened twice by 5 %: 0.8..5.2, then 0.58..5.42; x -10..30 by 5 % and 0.5 um.
  EXPECT_NEAR(r.zLo, 0.58, 1e-12);
  EXPECT_NEAR(r.zHi, 5.42, 1e-12);
  EXPECT_NEAR(r.xLo, -12.5, 1e-12);
  EXPECT_NEAR(r.xHi, 32.5, 1e-12);
  EXPECT_NEAR(r.yLo, -1.5, 1e-12);
  EXPECT_NEAR(r.yHi, 21.5, 1e-12);
  // Manual: the points inside [zMin, zMax); y from yMax (mm) either side plus half a micrometre.
  c.zAuto = 0;
  c.yAuto = 0;
  c.zMin = 2;
  c.zMax = 5;
  r = ComputePlotRanges(plot, c);
  // One point (3 m) inside: a metre around it, widened by 5 %.
  EXPECT_NEAR(r.zLo, 2.45, 1e-12);
  EXPECT_NEAR(r.zHi, 3.55, 1e-12);
  EXPECT_NEAR(r.xLo, -1000.5, 1e-12);
  EXPECT_NEAR(r.yHi, 1000.5, 1e-12);
  // zMin above zMax: zMin 0 and zMax the largest stored z; a bad yMax becomes 1 mm.
  c.zMin = 9;
  c.zMax = 4;
  c.yMax = std::numeric_limits<double>::quiet_NaN();
  r = ComputePlotRanges(plot, c);
  EXPECT_EQ(c.zMin, 0);
  EXPECT_EQ(c.zMax, 5);
  EXPECT_EQ(c.yMax, 1);
  EXPECT_NEAR(r.xHi, 500.5, 1e-12);
  EXPECT_TRUE(r.zHi > r.zLo);
  // A manual window without points, and a manual range of zero that turns Auto on.
  c.zMin = 6;
  c.zMax = 8;
  r = ComputePlotRanges(plot, c);
  EXPECT_NEAR(r.zLo, 5.9, 1e-12);
  EXPECT_NEAR(r.zHi, 8.1, 1e-12);
  c.zMin = c.zMax = 0;
  (void)ComputePlotRanges(plot, c);
  EXPECT_EQ(c.zAuto, 1);
  // An empty plot still has ranges to draw in.
  RayPlotData empty;
  RayPlotConfig d = DefaultRayPlotConfig();
  r = ComputePlotRanges(empty, d);
  EXPECT_TRUE(r.zHi > r.zLo && r.xHi > r.xLo && r.yHi > r.yLo);
}

TEST(RayPlot, GridStepsAndLabels) {
  struct Case {
    double span, step;
    const char* label;
  } cases[] = {{100, 20, "Grid: 20um"},    {50, 5, "Grid: 5um"},       {170, 50, "Grid: 50um"},
               {15, 2, "Grid: 2um"},       {8, 0.5, "Grid: 500nm"},    {8000, 500, "Grid: 500um"},
               {12000, 2000, "Grid: 2mm"}, {20000, 5000, "Grid: 5mm"}, {1000, 200, "Grid: 200um"}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(GridStep(c.span), c.step) << c.span;
    EXPECT_EQ(GridLabel(GridStep(c.span)), c.label) << c.span;
  }
  EXPECT_EQ(GridStep(0), 0);
  EXPECT_EQ(GridStep(-1), 0);
}

TEST(RayPlot, ConfigurationFiles) {
  test::TempHome home;
  RayPlotConfig c = DefaultRayPlotConfig();
  c.colours[11] = 0x123456;
  c.yMax = 2.5;
  c.zMin = 1;
  c.zMax = 7;
  c.yAuto = 0;
  const auto bytes = EncodeRayPlotConfig(c);
  EXPECT_EQ(bytes[0], 0);     // background black
  EXPECT_EQ(bytes[12], 0xFF); // rays: yellow, red in the low byte
  EXPECT_EQ(bytes[13], 0xFF);
  EXPECT_EQ(bytes[14], 0);
  EXPECT_EQ(bytes[52], 1);
  EXPECT_EQ(bytes[53], 0);
  double yMax;
  std::memcpy(&yMax, bytes.data() + 56, 8);
  EXPECT_EQ(yMax, 2.5);
  const std::string path = home.path() + "plot.pvx";
  {
    std::ofstream(path, std::ios::binary) << std::string(100, 'x'); // longer than a record
  }
  ASSERT_TRUE(SaveRayPlotConfig(path, c));
  EXPECT_EQ(std::filesystem::file_size(path), 100u); // written at the start, the rest kept
  RayPlotConfig back;
  ASSERT_TRUE(LoadRayPlotConfig(path, back));
  EXPECT_EQ(EncodeRayPlotConfig(back), bytes);
  // A short or missing file changes nothing.
  { std::ofstream(home.path() + "short.pvx", std::ios::binary) << std::string(79, 'x'); }
  RayPlotConfig keep = DefaultRayPlotConfig();
  EXPECT_FALSE(LoadRayPlotConfig(home.path() + "short.pvx", keep));
  EXPECT_FALSE(LoadRayPlotConfig(home.path() + "none.pvx", keep));
  EXPECT_EQ(EncodeRayPlotConfig(keep), EncodeRayPlotConfig(DefaultRayPlotConfig()));
  // Ranges no plot could be drawn with: refused, nothing changed.
  struct Bad {
    double yMax, zMin, zMax;
  } bad[] = {{NAN, 0, 1}, {2, -INFINITY, 1}, {2, 0, INFINITY},
             {-1, 0, 1},  {2, 5, 1},         {1e306, 0, 1}};
  for (const Bad& b : bad) {
    RayPlotConfig hostile = c;
    hostile.yMax = b.yMax;
    hostile.zMin = b.zMin;
    hostile.zMax = b.zMax;
    const auto record = EncodeRayPlotConfig(hostile);
    std::ofstream(home.path() + "bad.pvx", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    EXPECT_FALSE(LoadRayPlotConfig(home.path() + "bad.pvx", keep))
        << b.yMax << " " << b.zMin << " " << b.zMax;
    EXPECT_EQ(EncodeRayPlotConfig(keep), EncodeRayPlotConfig(DefaultRayPlotConfig()));
  }
  // "Set default" leaves link blocks and bends.
  back.colours[3] = 1;
  SetDefaultPlotColours(back);
  EXPECT_EQ(back.colours[3], DefaultRayPlotConfig().colours[3]);
  EXPECT_EQ(back.colours[11], 0x123456u);
}

TEST(RayPlot, TheTracerFeedsThePlot) {
  TNucMass table;
  TSystem system(&table);
  BuildExampleSystem(system);
  TpmOptics tracer(system);
  RayPlotData plot;
  tracer.SetPlot(&plot);
  RayRecord out;
  ASSERT_EQ(tracer.TraceRay(&out, true, -9999, 5, 0, 0.01, 0, 0, 0, 0), kTraceDone);
  ASSERT_EQ(plot.rays().size(), 1u);
  const auto& points = plot.rays()[0];
  ASSERT_GT(points.size(), 100u);
  for (std::size_t i = 1; i < points.size(); ++i)
    EXPECT_GE(points[i].z - points[i - 1].z, 0.002 - 1e-12);
  EXPECT_NEAR(plot.bounds().zMax, 6.95, 0.002);
}

} // namespace
} // namespace pelmora
