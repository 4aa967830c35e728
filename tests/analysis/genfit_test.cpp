#include "analysis/genfit.h"
#include "analysis/matrix.h"
#include "commands/params.h"
#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/run.h"
#include "util/bytes.h"
#include "util/folders.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

void Add(TSystem& s, std::unique_ptr<TElement> e) {
  (void)s.AddElement(e);
}

class GenFitTest : public ::testing::Test {
protected:
  GenFitTest()
      : dict(ProgramFolder() + "Parameters.CSV", home.path()), system(&table),
        tracer(system, &dict), screens(system) {}

  // A variable from its name, as the dialog's grid gives it.
  GenFitVar Var(const std::string& name, int steps, double range, double mean, int maxOrder = 0) {
    GenFitVar v;
    ParsedCommand cmd;
    EXPECT_EQ(dict.Parse(name, system, &cmd), kParseElement) << name;
    v.pas = cmd;
    v.nRays = GenFitPack(steps, maxOrder);
    v.range = range;
    v.mean = mean;
    return v;
  }

  GenFitResult Fit(const GenFitRun& run, int threads = 1) {
    screens.RebuildScreens();
    GenFitContext c{&system, &tracer, &dict, &screens, stop, nullptr, false};
    c.threads = threads;
    return RunGenFit(run, c);
  }

  test::TempHome home;
  TNucMass table;
  TpmParam dict;
  TSystem system;
  TpmOptics tracer;
  ScreenCollector screens;
  StopControl* stop = nullptr;
};

TEST_F(GenFitTest, DriftCoefficientsAreThoseOfTheInterpolatingPolynomial) {
  // A field-free drift of L = 2 m: x = x0 + 1e6 L sin(th / 1000), th' = 1000 sin(th / 1000).
  Add(system, MakeSource(1, 1, 1, 3, 10, 10, 0.1, 0.1));
  Add(system, MakeScreen(2.0));
  const double L = 2;
  GenFitRun run;
  run.screenNo = 2;
  run.nVar = 2;
  run.var[0] = Var("TH1", 4, 100, 20); // th at -30, 3.33, 36.67, 70 mr: far from 0
  run.var[1] = Var("X1", 3, 10, 5);    // x at 0, 5, 10 um
  const GenFitResult fit = Fit(run);
  ASSERT_EQ(fit.status, kGenFitDone) << fit.message;
  ASSERT_EQ(fit.rays, 12);

  // The interpolant of x0 + g(th) on the grid is x0 + P(th), P the cubic through g at the four
  // th nodes; the th column is the cubic through 1000 sin(th / 1000). Solved here independently.
  Eigen::Matrix4d vandermonde;
  Eigen::Vector4d gx, gth;
  for (int i = 0; i < 4; ++i) {
    const double th = -30 + i * 100.0 / 3;
    for (int k = 0; k < 4; ++k)
      vandermonde(i, k) = std::pow(th, k);
    gx[i] = 1e6 * L * std::sin(th / 1000);
    gth[i] = 1000 * std::sin(th / 1000);
  }
  const Eigen::Vector4d px = vandermonde.fullPivLu().solve(gx);
  const Eigen::Vector4d pth = vandermonde.fullPivLu().solve(gth);
  // Term t has the grid indices of ray t as exponents: (i_th, i_x) with th fastest.
  for (std::size_t t = 0; t < 12; ++t) {
    const int eth = fit.exponents[2 * t], ex = fit.exponents[2 * t + 1];
    const double wantX = ex == 0 ? px[eth] : (ex == 1 && eth == 0 ? 1.0 : 0.0);
    const double wantTh = ex == 0 ? pth[eth] : 0.0;
    const double scale = std::pow(70.0, eth) * std::pow(10.0, ex); // the term's size on the grid
    EXPECT_TRUE(Near(fit.coeffs[t][0] * scale, wantX * scale, 1e-6))
        << "x, term " << eth << "," << ex;
    EXPECT_TRUE(Near(fit.coeffs[t][2] * scale, wantTh * scale, 1e-9))
        << "th, term " << eth << "," << ex;
    EXPECT_TRUE(Near(fit.coeffs[t][1], 0, 1e-9));
  }
}

TEST_F(GenFitTest, ExactOnTheGridAndFirstOrderAsTheTransferMatrix) {
  BuildExampleSystem(system);
  // Out of focus (Q2 3 % strong), so that x|th is large; a fine accuracy keeps the integration
  // noise (about 1e-3 um at the default) far below the first-order terms of small rays.
  TElement* q2 = system.ElementByNumber(6);
  q2->SetExcitation(q2->Excitation() * 1.03, system.SourceBeam());
  TraceSettings fine;
  fine.absAcc = fine.relAcc = 1e-13;
  tracer.SetSettings(fine);
  GenFitRun run;
  run.screenNo = 9;
  run.nVar = 3;
  run.var[0] = Var("X1", 3, 2, 0);
  run.var[1] = Var("TH1", 5, 0.02, 0);
  run.var[2] = Var("DE1", 3, 0.2, 0); // the grid holds DE = 0, where the matrix is taken
  test::StubStop watch(1 << 30);
  stop = &watch;
  const GenFitResult fit = Fit(run);
  ASSERT_EQ(fit.status, kGenFitDone) << fit.message;
  EXPECT_EQ(watch.rangeKind, 2);
  EXPECT_EQ(watch.range, 45);
  EXPECT_EQ(watch.progressKind, 2);
  EXPECT_EQ(watch.last, 44);
  for (std::size_t r = 0; r < std::size_t(fit.rays); ++r) {
    const auto v = EvaluateGenFit(fit, &fit.values[3 * r]);
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(Near(v[std::size_t(c)], fit.screen[r][std::size_t(c)],
                       1e-9 * (1 + std::fabs(fit.screen[r][std::size_t(c)]))))
          << "ray " << r << " coordinate " << c;
  }
  // First order in x: A = x|X1, B = x|TH1, C = th|X1, D = th|TH1, as the matrix from probe
  // rays small enough for its aberrations to vanish.
  for (int i = 3; i <= 6; ++i)
    system.SetSourceValue(i, system.SourceValue(i) * 0.01);
  TransferMatrix m;
  ASSERT_EQ(ComputeTransferMatrix(system, tracer, 0, 6.95, kUnitsMicronMilliradian, m), kMatrixOk);
  const double first[4] = {fit.coeffs[1][0], fit.coeffs[3][0], fit.coeffs[1][2], fit.coeffs[3][2]};
  EXPECT_TRUE(Near(first[0], m.m[0], 1e-5 * std::fabs(m.m[0]))) << "A";
  EXPECT_TRUE(Near(first[1], m.m[1], 1e-5 * std::fabs(m.m[1]))) << "B";
  EXPECT_TRUE(Near(first[2], m.m[2], 1e-5 * std::fabs(m.m[2]) + 1e-9)) << "C";
  EXPECT_TRUE(Near(first[3], m.m[3], 1e-5 * std::fabs(m.m[3]))) << "D";
}

TEST_F(GenFitTest, StopAndMissedScreenGiveNoFit) {
  Add(system, MakeSource(1, 1, 1, 3, 10, 10, 0.1, 0.1));
  Add(system, MakeScreen(1.0));
  GenFitRun run;
  run.screenNo = 2;
  run.nVar = 1;
  run.var[0] = Var("TH1", 5, 1, 0);
  system.SetSlitsActive(true);
  test::StubStop user(2);
  stop = &user;
  GenFitResult fit = Fit(run);
  EXPECT_EQ(fit.status, kGenFitStopped);
  EXPECT_TRUE(fit.coeffs.empty());
  EXPECT_TRUE(system.slitsActive);
  // A screen the rays cannot reach: the scan ends at the first ray, with no earlier hit used.
  stop = nullptr;
  TraceSettings starved;
  starved.maxCalls = 1;
  tracer.SetSettings(starved);
  fit = Fit(run);
  EXPECT_EQ(fit.status, kGenFitMissed);
  // It says why: the solver ran out of its field calls.
  EXPECT_EQ(
      fit.message,
      "Ray 1 of 5 did not reach SCR2; no fit: the solver failed (result 1): the step became too "
      "small or a segment needed more than 1 field calls (\"Max field calls per ray\" and the "
      "accuracies in the ray set)");
  // Refusals: one step, too many rays, a slit as the screen.
  run.var[0].nRays = GenFitPack(1, 0);
  EXPECT_EQ(CheckGenFitRun(run, system), "Variable 1 needs at least 2 steps");
  run.var[0].nRays = GenFitPack(65535, 0);
  run.nVar = 3;
  run.var[1] = run.var[2] = run.var[0];
  EXPECT_NE(
      CheckGenFitRun(run, system).find("Too many rays: the Steps multiply to 281462092005375"),
      std::string::npos);
  EXPECT_EQ(Fit(run).status, kGenFitRefused);
}

TEST_F(GenFitTest, EveryThreadCountGivesTheSameFit) {
  // Angles, energy and a lens's pole-tip field: the workers set the lens on systems of their own.
  Add(system, MakeSource(1, 1, 1, 3, 10, 10, 0.1, 0.1));
  Add(system, MakeMultipole(0.5, 2, 0, 5, 0.3, 0.05, 0.03));
  Add(system, MakeScreen(1.2));
  system.RefreshExcitations();
  GenFitRun run;
  run.screenNo = 3;
  run.nVar = 4;
  run.var[0] = Var("TH1", 4, 0.2, 0);
  run.var[1] = Var("PH1", 3, 0.2, 0);
  run.var[2] = Var("DE1", 3, 0.1, 0);
  run.var[3] = Var("BTIP2", 3, 0.02, 0.3);
  const double exc = system.ElementByNumber(2)->Excitation();
  const GenFitResult one = Fit(run, 1);
  ASSERT_EQ(one.status, kGenFitDone);
  system.ElementByNumber(2)->SetExcitation(exc,
                                           system.SourceBeam()); // the scan leaves the last point
  for (const int threads : {2, 3}) {
    const GenFitResult many = Fit(run, threads);
    ASSERT_EQ(many.status, kGenFitDone) << threads;
    EXPECT_EQ(many.values, one.values);
    EXPECT_EQ(many.exponents, one.exponents);
    EXPECT_EQ(many.screen, one.screen);
    EXPECT_EQ(many.coeffs, one.coeffs);
    EXPECT_EQ(system.ElementByNumber(2)->Excitation(), exc); // the lens here was not moved
  }
  // A stop and a missed screen end the scan where one thread ends it.
  test::StubStop user(5);
  stop = &user;
  EXPECT_EQ(Fit(run, 3).status, kGenFitStopped);
  EXPECT_EQ(user.last, 4);
  stop = nullptr;
  TraceSettings starved;
  starved.maxCalls = 1;
  tracer.SetSettings(starved);
  const GenFitResult missed = Fit(run, 3);
  EXPECT_EQ(missed.status, kGenFitMissed);
  EXPECT_EQ(missed.message.substr(0, 61),
            "Ray 1 of 108 did not reach SCR3; no fit: the solver failed (r");
}

TEST_F(GenFitTest, ReadFormRules) {
  Add(system, MakeSource(1, 1, 1, 3));
  Add(system, MakeScreen(1.0));
  GenFitRun run;
  ASSERT_TRUE(ReadGenFitForm(
      "scan", 2,
      {{"th1", "5", "0.2", "0", ""}, {"DE1", " 3 ", "1e-1", "-0.5", "2"}, {"", "", "", "", ""}},
      dict, system, run));
  EXPECT_EQ(run.nVar, 2);
  EXPECT_STREQ(run.descr, "scan");
  EXPECT_EQ(run.screenNo, 2);
  EXPECT_EQ(run.var[0].pas.code, 41);
  EXPECT_EQ(GenFitSteps(run.var[1]), 3);
  EXPECT_EQ(GenFitMaxOrder(run.var[1]), 2);
  EXPECT_EQ(run.var[1].nRays, 0x00020003);
  EXPECT_EQ(run.var[1].mean, -0.5);
  EXPECT_EQ(GenFitRows(run, dict)[1].name, "DE01");
  EXPECT_EQ(GenFitRows(run, dict)[1].range, "0.10000");
  const std::vector<GenFitRow> bad[] = {
      {{"NOSUCH1", "3", "1", "0", ""}},
      {{"TH1", "1", "1", "0", ""}}, // fewer than 2 steps
      {{"TH1", "2.5", "1", "0", ""}},
      {{"TH1", "3", "wide", "0", ""}},
      {{"TH1", "3", "1", "", ""}},
      {{"TH1", "3", "1", "0", "x"}},
      {{"", "", "", "", ""}, {"TH1", "3", "1", "0", ""}}, // a name after an empty row
  };
  for (const auto& rows : bad) {
    GenFitRun kept = run;
    EXPECT_FALSE(ReadGenFitForm("other", 2, rows, dict, system, kept));
    EXPECT_STREQ(kept.descr, "scan");
  }
}

TEST_F(GenFitTest, CoefficientAndRayGrids) {
  Add(system, MakeSource(1, 1, 1, 3));
  Add(system, MakeScreen(1.0));
  GenFitRun run;
  run.nVar = 2;
  run.var[0] = Var("TH1", 3, 2, 0, 0); // Max order 0 counts as Steps - 1 = 2
  run.var[1] = Var("DE1", 3, 2, 0, 5); // 5 >= Steps counts as 2 too
  EXPECT_EQ(GenFitOrderLimit(run), 4);
  run.var[1].nRays = GenFitPack(3, 0);
  run.var[0].nRays = GenFitPack(3, 1);
  run.var[1].nRays = GenFitPack(3, 1);
  EXPECT_EQ(GenFitOrderLimit(run), 2); // terms of order 3 and 4 are fitted but not listed
  GenFitResult fit;
  fit.status = kGenFitDone;
  fit.nVar = 2;
  fit.rays = 9;
  for (int t = 0; t < 9; ++t) {
    fit.exponents.push_back(t % 3);
    fit.exponents.push_back(t / 3);
    fit.coeffs.push_back({double(t), 1e-7, -0.5, 12345.678});
    fit.values.push_back(t % 3 - 1.0);
    fit.values.push_back(t / 3 - 1.0);
    fit.screen.push_back({1.5, -2, 0.25, 1e-7});
  }
  const TextGrid grid = CoefficientGrid(run, fit, dict);
  const std::vector<std::string> labels = {"",    "Order 0", "",       "Order 1", "TH1 ",
                                           "DE1", "Order 2", "TH1^2 ", "TH1 DE1", "DE1^2"};
  ASSERT_EQ(grid.size(), labels.size());
  for (std::size_t r = 0; r < labels.size(); ++r)
    EXPECT_EQ(grid[r][0], labels[r]) << r;
  EXPECT_EQ(grid[0], (std::vector<std::string>{"", "X", "Y", "th", "ph"}));
  EXPECT_EQ(grid[8], (std::vector<std::string>{"TH1 DE1", "4", "1e-07", "-0.5", "12346"}));
  const std::string csv = GridCsv(grid);
  EXPECT_EQ(csv.substr(0, 36), ",X,Y,th,ph\r\n\"Order 0\",,,,\r\n,0,1e-07,");
  EXPECT_EQ(GridCsv({{"a\"b", "c,d", "e\tf", "plain"}}), "\"a\"\"b\",\"c,d\",\"e\tf\",plain\r\n");
  const TextGrid rays = RayGrid(run, fit, dict);
  EXPECT_EQ(rays[0], (std::vector<std::string>{"TH01", "DE01", "X um", "Y um", "TH mr", "PH mr"}));
  EXPECT_EQ(rays[1], (std::vector<std::string>{"-1.000", "-1.000", "1.5", "-2", "0.25", "1e-07"}));
  EXPECT_EQ(rays.size(), 10u);
}

TEST(Vesk, RecordLayoutFromAHandBuiltGrid) {
  const TextGrid grid = {
      {"", "X", "Y", "th", "ph"},
      {"Order 0", "", "", "", ""},
      {"", "1", "2", "3", "4"},            // the constant term: skipped
      {"TH1 ", "-0.5", "0", "-12.5", "0"}, // TH1 alone: th coefficient into X[0][0]
      {"PH1", "0", "0.25", "0", "-7"},     // PH1 alone: ph coefficient into Y[0][0]
      {"TH1^3 ", "100", "0", "0", "0"},    // X[3][0]
      {"TH1 PH1^2", "11", "22", "0", "0"}, // X[1][2], Y[1][2]
      {"TH1 DE1", "33", "44", "0", "0"},   // XD[1][0], YD[1][0]
      {"PH1^2 DE1", "55", "66", "0", "0"}, // XD[0][2], YD[0][2]
      {"TH1 DE1^2", "9", "9", "9", "9"},   // DE1 squared: skipped
      {"X1 TH1", "9", "9", "9", "9"},      // another variable: skipped
      {"TH1^7", "9", "9", "9", "9"},       // beyond the tables: skipped
      {"DE1", "9", "9", "9", "9"},         // neither TH nor PH: skipped
  };
  const auto record = VeskRecord(grid, "/tmp/a.vsk", "triplet", "Triplet.pvsx");
  ByteReader r(record.data(), record.size());
  char path[256], descr[256];
  r.Text(path, 256);
  r.Text(descr, 256);
  EXPECT_STREQ(path, "/tmp/a.vsk");
  EXPECT_STREQ(descr, "triplet: Triplet.pvsx");
  double tables[4][36];
  for (auto& t : tables)
    r.F64s(t, 36);
  std::int32_t tail[4];
  for (auto& v : tail)
    v = r.I32();
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(std::vector<int>(tail, tail + 4), (std::vector<int>{5, 5, 3, 3}));
  double want[4][36] = {};
  want[0][0] = -12.5;
  want[1][0] = -7;
  want[0][3 * 6] = 100;
  want[0][1 * 6 + 2] = 11;
  want[1][1 * 6 + 2] = 22;
  want[2][1 * 6] = 33;
  want[3][1 * 6] = 44;
  want[2][2] = 55;
  want[3][2] = 66;
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 36; ++k)
      EXPECT_EQ(tables[t][k], want[t][k]) << "table " << t << " entry " << k;

  // At the start of an existing longer file: the bytes after the record stay.
  test::TempHome home;
  const std::string file = home.path() + "coeffs.vsk";
  {
    std::ofstream f(file, std::ios::binary);
    f << std::string(2000, 'z');
  }
  ASSERT_TRUE(WriteVeskFile(file, record));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 2000u);
  EXPECT_EQ(std::memcmp(bytes.data(), record.data(), record.size()), 0);
  EXPECT_EQ(bytes.substr(kVeskRecordSize), std::string(2000 - kVeskRecordSize, 'z'));
  EXPECT_FALSE(WriteVeskFile(home.path() + "no/such/folder.vsk", record));
}

} // namespace
} // namespace pelmora
