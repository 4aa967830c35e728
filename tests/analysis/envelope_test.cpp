#include "analysis/envelope.h"
#include "analysis/rayplot.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace pelmora {
namespace {

void Add(TSystem& s, std::unique_ptr<TElement> e) {
  (void)s.AddElement(e);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class EnvelopeTest : public ::testing::Test {
protected:
  EnvelopeTest() : system(&table) {
    Add(system, MakeSource(1, 1, 1, 3));
    Add(system, MakeSlit(1.0, 10, 10));
    Add(system, MakeMultipole(2.0, 2, 0, 5, 0.3, 0.05, 0.1)); // 0.2 m long
    Add(system, MakeTube(3.0, 1.0, 4, 4));
    Add(system, MakeScreen(4.0));
    system.SetDescription("A & B <test>");
    config = system.plotStyle;
    config.zAuto = 0; // z from 0 to 4.4 m: after the 5 % widening -0.22 .. 4.62
    config.zMin = 0;
    config.zMax = 4.4;
    config.yAuto = 0; // +-1000.5 um
    config.yMax = 2;
  }
  TNucMass table;
  TSystem system;
  RayPlotData data;
  RayPlotConfig config;
};

TEST_F(EnvelopeTest, PanelsAndAnEmptyPlot) {
  EnvelopePanel top, bottom;
  EnvelopePanels(1000, 800, top, bottom);
  EXPECT_EQ(top.left, 20);
  EXPECT_EQ(top.top, 20);
  EXPECT_EQ(top.right, 980);
  EXPECT_EQ(top.bottom, 380);
  EXPECT_EQ(bottom.top, 420);
  EXPECT_EQ(bottom.bottom, 784);
  EnvelopePanels(300, 200, top, bottom); // the margin is at least 10 pixels
  EXPECT_EQ(top.left, 10);

  const std::string svg = EnvelopeSvg(system, data, config, 1000, 800);
  EXPECT_NE(svg.find(">0 rays</text>"), std::string::npos);
  EXPECT_NE(svg.find(">A &amp; B &lt;test&gt;</text>"), std::string::npos);
  EXPECT_EQ(Count(svg, "<polyline"), 0);
  // Both panels: grid label, the beam axis two pixels wide, the multipole with its label.
  EXPECT_EQ(Count(svg, ">Grid: 500um</text>"), 2); // 2001 um: steps of 100, 200 too many
  EXPECT_EQ(Count(svg, ">MQU3</text>"), 2);
  // z maps -0.22 .. 4.62 onto 20 .. 980: the slit at 1 m is column 20 + 1.22 / 4.84 x 960 = 261.
  EXPECT_EQ(Count(svg, "<line x1=\"261\" y1=\"40\" x2=\"261\" y2=\"360\" stroke=\"#800000\""), 1);
  EXPECT_EQ(Count(svg, "<line x1=\"261\" y1=\"440\" x2=\"261\" y2=\"764\" stroke=\"#800000\""), 1);
  // The tube's walls at +-2 mm lie outside the +-1 mm panels: nothing drawn in its colour.
  EXPECT_EQ(Count(svg, "stroke=\"#0000ff\""), 0);
  config.yMax =
      5; // +-2500.5 um: the walls show, from 2.5 to 3.5 m (columns 559 to 757), +2 mm at row 56
  const std::string wide = EnvelopeSvg(system, data, config, 1000, 800);
  EXPECT_EQ(Count(wide, "stroke=\"#0000ff\""), 4);
  EXPECT_EQ(Count(wide, "<line x1=\"559\" y1=\"56\" x2=\"757\" y2=\"56\" stroke=\"#0000ff\""), 1);
}

TEST_F(EnvelopeTest, RaysFromTheSecondPointOnePerColumn) {
  data.SetMinZStep(0);
  data.BeginRay();
  // The first point is not drawn; points 1 mm apart share pixel columns (about 5 mm each).
  data.AddPoint(0, 0, 0.0);
  for (int k = 1; k <= 4000; ++k)
    data.AddPoint(0.1 * k, -0.1 * k, 0.001 * k);
  data.BeginRay();
  data.AddPoint(5, 5, 0.5);
  const std::string svg = EnvelopeSvg(system, data, config, 1000, 800);
  EXPECT_NE(svg.find(">2 rays</text>"), std::string::npos);
  // The second ray has one point: nothing to draw from its second point on.
  ASSERT_EQ(Count(svg, "<polyline"), 2);
  const std::string key = "points=\"";
  int panel = 0;
  for (std::size_t at = svg.find(key); at != std::string::npos;
       at = svg.find(key, at + 1), ++panel) {
    const std::size_t from = at + key.size();
    const std::string points = svg.substr(from, svg.find('"', from) - from);
    std::istringstream in(points);
    std::string pair;
    int last = -1, count = 0, firstColumn = -1;
    while (in >> pair) {
      const int column = std::stoi(pair.substr(0, pair.find(',')));
      if (firstColumn < 0) firstColumn = column;
      EXPECT_GT(column, last);
      last = column;
      ++count;
    }
    // The stored points span 0 .. 4 m: z from -0.2 to 4.2 m.
    EXPECT_EQ(firstColumn, 20 + int((0.001 + 0.2) / 4.4 * 960)); // the second point
    EXPECT_EQ(last, 20 + int(4.2 / 4.4 * 960));
    EXPECT_LE(count, last - firstColumn + 1);
    EXPECT_GT(count, 700);
    // x rises in the top panel (pixels fall), y falls in the bottom one.
    const std::string end = points.substr(points.rfind(' ') + 1);
    const int row = std::stoi(end.substr(end.find(',') + 1));
    // The pixel position itself is truncated: 128.04 and 674.8.
    EXPECT_EQ(row, panel == 0 ? int(380 + (400 + 1000.5) / 2001 * (20 - 380))
                              : int(784 + (-400 + 1000.5) / 2001 * (420 - 784)));
  }
}

TEST(BeamSizeTable, StraightRaysGiveTheirMomentsAndLostRaysLeaveTheCount) {
  // Three straight rays x = a + b z (stored at z = 0, 1, 2, 4 m, so that the table interpolates
  // between stored points), y = 2x; the third ray ends at z = 2.
  RayPlotData data;
  data.SetMinZStep(0);
  const double a[3] = {1, -1, 3}, b[3] = {2, 0, -4};
  const double ends[3] = {4, 4, 2};
  for (int k = 0; k < 3; ++k) {
    data.BeginRay();
    for (const double z : {0.0, 1.0, 2.0, 4.0})
      if (z <= ends[k]) data.AddPoint(a[k] + b[k] * z, 2 * (a[k] + b[k] * z), z);
  }
  const std::vector<BeamSizeRow> table = BeamSizeTable(data, 0, 4, 9); // every 0.5 m
  ASSERT_EQ(table.size(), 9u);
  for (const BeamSizeRow& row : table) {
    std::vector<double> x;
    for (int k = 0; k < 3; ++k)
      if (row.z <= ends[k]) x.push_back(a[k] + b[k] * row.z);
    double mean = 0, square = 0, largest = 0;
    for (const double v : x)
      mean += v / double(x.size());
    for (const double v : x) {
      square += (v - mean) * (v - mean) / double(x.size());
      largest = std::max(largest, std::fabs(v));
    }
    EXPECT_EQ(row.rays, int(x.size())) << row.z;
    EXPECT_NEAR(row.xMean, mean, 1e-12) << row.z;
    EXPECT_NEAR(row.xRms, std::sqrt(square), 1e-9) << row.z;
    EXPECT_NEAR(row.xMax, largest, 1e-12) << row.z;
    EXPECT_NEAR(row.yRms, 2 * std::sqrt(square), 1e-9) << row.z;
    EXPECT_NEAR(row.yMax, 2 * largest, 1e-12) << row.z;
  }
  EXPECT_EQ(table[5].z, 2.5);
  EXPECT_EQ(table[5].rays, 2);
  const std::string csv = BeamSizeCsv(table);
  EXPECT_EQ(
      csv.rfind("z_m,rays,x_mean_um,x_rms_um,x_max_um,y_mean_um,y_rms_um,y_max_um\n0,3,1,", 0), 0u)
      << csv;
  // Nothing to tabulate: too few rows, a z range that does not increase.
  EXPECT_TRUE(BeamSizeTable(data, 0, 4, 1).empty());
  EXPECT_TRUE(BeamSizeTable(data, 4, 4, 9).empty());
  EXPECT_TRUE(BeamSizeTable(data, 0, std::nan(""), 9).empty());
}

} // namespace
} // namespace pelmora
