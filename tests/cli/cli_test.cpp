#include "analysis/focusing.h"
#include "cli/cli.h"
#include "cli/cli_support.h"
#include "files/system_file.h"
#include "model/builders.h"
#include "model/examples.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/legacy_file.h"
#include "problems/ripple_line.h"
#include "support/support.h"
#include "util/folders.h"
#include "util/numtext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pelmora {
namespace {

int RunPelmora(std::vector<std::string> args, std::string& out, std::string& err) {
  args.insert(args.begin(), "pelmora");
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  std::ostringstream o, e;
  const int rc = RunCli(int(argv.size()), argv.data(), o, e);
  out = o.str();
  err = e.str();
  return rc;
}

TEST(Cli, QuadFieldPrintsTheTableAndTheEffectiveLength) {
  std::string out, err;
  ASSERT_EQ(
      RunPelmora({"quad-field", "--from", "-0.02", "--to", "0.02", "--step", "0.01"}, out, err), 0)
      << err;
  // Gradient 60 T/m at x = 1 mm: By = +0.06 T in the body, as a probe in the magnet reads (a
  // positive pole-tip field, 0.3 T at the 5 mm pole).
  EXPECT_NE(out.find("    0.0000    0.00000000    0.06000000    0.00000000\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Effective length: 0.100000 m\n"), std::string::npos) << out;
  std::size_t rows = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && (line[first] == '-' || std::isdigit(line[first]))) ++rows;
  }
  EXPECT_EQ(rows, 5u);
}

TEST(Cli, QuadFieldJsonHasFullPrecision) {
  std::string out, err;
  ASSERT_EQ(RunPelmora({"quad-field", "--from", "0", "--to", "0", "--json"}, out, err), 0) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["B"].size(), 1u);
  EXPECT_DOUBLE_EQ(j["B"][0][1].get<double>(), 0.06);
  EXPECT_GT(j["integral"].get<double>(), 0); // T m, of By
  EXPECT_NEAR(j["effective_length"].get<double>(), 0.1, 1e-12);
}

TEST(Cli, ExitStatusesFollowOneRule) {
  // 0 success (help and version too), 1 bad input or a failed run, whatever the subcommand.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text; // in the output or the error stream
  } cases[] = {
      {{}, 0, "Usage: pelmora"},
      {{"--help"}, 0, "Subcommands:"},
      {{"--version"}, 0, "pelmora "},
      {{"trace", "--help"}, 0, "--no-progress "},
      {{"no-such-command"}, 1, ""},
      {{"trace", "x.pvsx", "--bogus"}, 1, "--bogus"},
      {{"quad-field", "--step", "0"}, 1, "pelmora: quad-field needs --step > 0"},
      {{"ray"}, 1, "required"},
      {{"info", "/nonexistent/x.pvsx"}, 1, "pelmora: "},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunPelmora(c.args, out, err), c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_NE((out + err).find(c.text), std::string::npos) << out << err;
    EXPECT_EQ((out + err).find("{false}"), std::string::npos); // no internal defaults in help texts
  }
}

using test::Slurp;

std::string Example() {
  return ProgramFolder() + "Examples/" + kExampleSystemFile;
}

TEST(Cli, ShippedExamplesAreWhatTheCodeBuilds) {
  test::TempHome home;
  for (const ExampleSystem& example : ExampleSystems()) {
    TNucMass table;
    TSystem s(&table);
    example.build(s);
    ASSERT_TRUE(SaveSystem(s, home.path() + "fresh.pvsx"));
    EXPECT_EQ(Slurp(home.path() + "fresh.pvsx"),
              Slurp(ProgramFolder() + "Examples/" + example.file))
        << "data/Examples is stale: run pelmora example data/Examples/" << example.file
        << " --system " << example.key;
  }
}

TEST(Cli, ExamplesFocusOnTheirImageScreens) {
  // The shipped excitations are the focus search's result (rounded to 7 digits), and the search
  // finds them again from 10 % off; the demagnifications are those of a microprobe.
  struct Case {
    const char* key;
    double lowX, highX, lowY, highY; // |demagnification| bounds
  } cases[] = {
      {"triplet", 60, 100, 20, 35}, {"quadruplet", 25, 35, 25, 35}, {"doublet", 20, 30, 3, 6}};
  for (const Case& c : cases) {
    const ExampleSystem* example = nullptr;
    for (const ExampleSystem& e : ExampleSystems())
      if (std::string(e.key) == c.key) example = &e;
    ASSERT_NE(example, nullptr);
    TNucMass table;
    TSystem s(&table);
    example->build(s);
    double m[2];
    ASSERT_TRUE(ImageMagnification(s, example->zImage, m));
    EXPECT_GT(std::fabs(1 / m[0]), c.lowX) << c.key;
    EXPECT_LT(std::fabs(1 / m[0]), c.highX) << c.key;
    EXPECT_GT(std::fabs(1 / m[1]), c.lowY) << c.key;
    EXPECT_LT(std::fabs(1 / m[1]), c.highY) << c.key;
    std::vector<double> shipped;
    for (int i = 0; i < s.Count(); ++i)
      if (s.ElementAt(i)->Kind() == kKindMultipole) shipped.push_back(s.ElementAt(i)->Excitation());
    double u[2];
    for (int k = 0; k < 2; ++k) {
      const auto& [ordinal, sign] = example->knobs[std::size_t(k)].members.front();
      u[k] = 1.1 * sign * shipped[std::size_t(ordinal)];
    }
    const double start[2] = {u[0], u[1]};
    ASSERT_GE(FocusSystem(s, example->knobs, example->zImage, u), 1) << c.key;
    for (int k = 0; k < 2; ++k)
      EXPECT_NEAR(u[k], start[k] / 1.1, 1e-6 * std::fabs(u[k])) << c.key << " knob " << k;
  }
}

TEST(Cli, TraceRunsPrintScreensAndWriteImagesAndLists) {
  test::TempHome home;
  std::string out, err;
  const std::vector<std::string> run = {"trace", Example(),    "--mode",       "random", "--source",
                                        "rect",  "--volume",   "-n",           "300",    "--seed",
                                        "7",     "--no-slits", "--no-progress"};
  ASSERT_EQ(RunPelmora(run, out, err), 0) << err;
  // The settings first, then the screens.
  EXPECT_EQ(
      out.rfind(
          "Settings: mode random, source rect (volume), energy mono, N 300, slits off, tubes ", 0),
      0u)
      << out;
  EXPECT_NE(out.find("; seed 7\nImage plane: z = 6.9500\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Trans  301"), std::string::npos) << out;
  // The same seed gives the same run; JSON carries the summary at full precision.
  auto json = run;
  json.push_back("--json");
  ASSERT_EQ(RunPelmora(json, out, err), 0) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["rays"], 301);
  EXPECT_EQ(j["settings"]["mode"], "random");
  EXPECT_EQ(j["settings"]["n"], 300);
  EXPECT_EQ(j["settings"]["seed"], 7);
  EXPECT_EQ(j["settings"]["maxStep_m"], "auto");
  EXPECT_EQ(j["raysOutsideBore"], 0);
  ASSERT_EQ(j["screens"].size(), 1u);
  const auto& screen = j["screens"][0];
  EXPECT_EQ(screen["label"], "SCR9");
  EXPECT_EQ(screen["hits"], 301);
  // Source 10 um wide, demagnified about 80 times in x: a spot well below a micrometre.
  EXPECT_LT(screen["summary"]["x"]["fwhm"].get<double>(), 0.5);
  EXPECT_GT(screen["summary"]["x"]["fwhm"].get<double>(), 0.01);
  // A sub-micrometre spot: every hit within the 5 um square.
  EXPECT_EQ(screen["summary"]["withinSquare_pct"]["halfSide5um"], 100.0);
  EXPECT_GE(screen["summary"]["ratioSpan_um_per_mr"].get<double>(), 0.0);
  ASSERT_EQ(RunPelmora(json, out, err), 0);
  EXPECT_EQ(nlohmann::json::parse(out), j);
  // The source's phase space from the command line: a 1 um source without divergence is imaged
  // by the first-order x|x = 0.0120939 of the triplet (its matrix, checked elsewhere against an
  // independent integration): a uniform width w gives fwhm 2.354 |x|x| w / sqrt(12), within the
  // 4 % sampling error of 300 rays.
  auto point = json;
  for (const char* a : {"--source-width", "1", "1", "--source-divergence", "0", "0"})
    point.push_back(a);
  ASSERT_EQ(RunPelmora(point, out, err), 0) << err;
  const double fwhm =
      nlohmann::json::parse(out)["screens"][0]["summary"]["x"]["fwhm"].get<double>();
  const double imaged = 2.354 * 0.0120939 / std::sqrt(12.0);
  EXPECT_NEAR(fwhm, imaged, 0.12 * imaged);
  // Rays that leave a lens's bore are counted: a single ray of 0.7 mr, tubes off.
  ASSERT_EQ(RunPelmora({"trace", Example(), "--mode", "single", "--ray", "0,0,0.7", "--no-tubes",
                        "--no-progress"},
                       out, err),
            0)
      << err;
  EXPECT_NE(out.find("Note: 1 ray passed outside the bore of a lens"), std::string::npos) << out;
  // Images and lists.
  auto files = run;
  for (const std::string& a :
       {std::string("--png"), home.path(), std::string("--view"), std::string("x-y"),
        std::string("--view"), std::string("th-de"), std::string("--pixels"), std::string("32"),
        std::string("--csv"), home.path()})
    files.push_back(a);
  ASSERT_EQ(RunPelmora(files, out, err), 0) << err;
  EXPECT_TRUE(std::filesystem::exists(home.path() + "SCR9_x-y.png"));
  EXPECT_TRUE(std::filesystem::exists(home.path() + "SCR9_th-de.png"));
  // Each image's window is printed; the figure is larger than its 32 bins, --raw-png is the bins.
  EXPECT_NE(out.find("SCR9 th-de: th (mr) from "), std::string::npos) << out;
  EXPECT_NE(out.find(" -> " + home.path() + "SCR9_x-y.png\n"), std::string::npos) << out;
  auto pngWidth = [](const std::string& path) {
    const std::string bytes = Slurp(path);
    return bytes.size() < 24 ? 0 : (std::uint8_t(bytes[18]) << 8) | std::uint8_t(bytes[19]);
  };
  EXPECT_GT(pngWidth(home.path() + "SCR9_x-y.png"), 600);
  auto raw = files;
  raw.push_back("--raw-png");
  ASSERT_EQ(RunPelmora(raw, out, err), 0) << err;
  EXPECT_EQ(pngWidth(home.path() + "SCR9_x-y.png"), 32);
  // Equal scales: one range for x and y (the larger), in the JSON too.
  auto equal = json;
  equal.push_back("--equal-scales");
  ASSERT_EQ(RunPelmora(equal, out, err), 0) << err;
  const auto image = nlohmann::json::parse(out)["screens"][0]["images"][0];
  EXPECT_EQ(image["view"], "x-y");
  EXPECT_EQ(image["range"][0], image["range"][1]);
  EXPECT_EQ(image["units"][1], "y (um)");
  const std::string csv = Slurp(home.path() + "SCR9.csv");
  EXPECT_EQ(
      csv.rfind(
          "index,x_um,y_um,th_mr,ph_mr,dpp_pct,z_m,x0_um,y0_um,th0_mr,ph0_mr,dpp0_pct\n-1,0,0,0,0,",
          0),
      0u)
      << csv.substr(0, 200);
  // Each hit carries its ray's start: a single ray's are the --ray values.
  ASSERT_EQ(RunPelmora({"trace", Example(), "--mode", "single", "--ray", "3,-2,0.01,0.02",
                        "--no-progress", "--csv", home.path() + "single"},
                       out, err),
            0)
      << err;
  const std::string single = Slurp(home.path() + "single/SCR9.csv");
  EXPECT_NE(single.find(",6.95,3,-2,0.01,0.02,0\n"), std::string::npos) << single;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 302);
}

TEST(Cli, MatrixAndPrincipalPlanes) {
  test::TempHome home;
  std::string out, err;
  // The principal planes are places on the axis: any section around the lens gives the same ones,
  // in either unit system.
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "6.4", "--to", "6.85", "--units", "m-rad",
                        "--json"},
                       out, err),
            0)
      << err;
  const auto a = nlohmann::json::parse(out);
  EXPECT_EQ(a["status"], 0);
  ASSERT_TRUE(a["planes"]["valid"].get<bool>());
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "1", "--to", "6.95", "--json"}, out, err), 0)
      << err;
  const auto b = nlohmann::json::parse(out);
  for (const char* h : {"Hx1", "Hx2", "Hy1", "Hy2"})
    EXPECT_NEAR(a["planes"][h].get<double>(), b["planes"][h].get<double>(), 1e-6) << h;
  ASSERT_EQ(RunPelmora({"planes", Example()}, out, err), 0) << err;
  const std::string x0 = "X0: " + FormatFixed(5, a["planes"]["Hx1"].get<double>());
  EXPECT_EQ(out.rfind("Principal planes\n" + x0, 0), 0u) << out;
  EXPECT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "1", "--units", "furlongs"},
                       out, err),
            1);
  // The solver settings count: a tighter accuracy moves the image's x|th (a small difference of
  // large terms), a call budget too small for a lens fails.
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--json"}, out, err), 0)
      << err;
  const double loose = nlohmann::json::parse(out)["x"]["B"].get<double>();
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--json", "--abs-acc",
                        "1e-12", "--rel-acc", "1e-12"},
                       out, err),
            0)
      << err;
  EXPECT_GT(std::fabs(nlohmann::json::parse(out)["x"]["B"].get<double>() - loose), 1e-4);
  EXPECT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--max-calls", "20"},
                       out, err),
            1);
  EXPECT_NE(out.find("Matrix status: -5"), std::string::npos) << out;
  EXPECT_EQ(RunPelmora({"planes", Example(), "--max-calls", "20"}, out, err), 1);
  EXPECT_EQ(RunPelmora({"planes", Example(), "--abs-acc", "-1"}, out, err), 1);
}

TEST(Cli, OptimiseRefocusesADetunedTripletAndKeepsTheSetUp) {
  test::TempHome home;
  const std::string detuned = home.path() + "detuned.pvsx", result = home.path() + "result.pvsx";
  {
    TNucMass table;
    TSystem system(&table);
    BuildExampleSystem(system);
    TElement* q2 = system.ElementByNumber(6);
    q2->SetExcitation(q2->Excitation() * 1.03, system.SourceBeam());
    ASSERT_TRUE(SaveSystem(system, detuned));
  }
  std::string out, err;
  ASSERT_EQ(RunPelmora({"optimise",   detuned,  "--descr", "refocus", "--param", "exc6",
                        "--goal",     "X fwhm", "--shape", "ellipt",  "--rays",  "8",
                        "--diam",     "5",      "--div",   "0.01",    "--range", "narrow",
                        "--accuracy", "high",   "--out",   result,    "--json"},
                       out, err),
            0)
      << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["outcome"], "converged");
  EXPECT_LT(j["finalValue"].get<double>(), 0.2);
  EXPECT_NEAR(j["parameters"][0]["value"].get<double>(), -kTripletExcitation[1], 1e-4);
  TNucMass table;
  TSystem back(&table);
  ASSERT_TRUE(LoadSystem(back, result));
  EXPECT_DOUBLE_EQ(back.ElementByNumber(6)->Excitation(),
                   j["parameters"][0]["value"].get<double>());
  ASSERT_EQ(back.optimHistory.size(), 1u);
  EXPECT_STREQ(back.optimHistory[0].descr, "refocus");
  EXPECT_EQ(back.optimHistory[0].Shape, 1);
  EXPECT_GT(back.optimHistory[0].params[0].code, 0);
  // The history entry runs again as it was; the input file is untouched.
  ASSERT_EQ(RunPelmora({"optimise", result, "--run", "0", "--max-it", "2", "--in-place"}, out, err),
            0)
      << err;
  EXPECT_NE(out.find("Optimiser finished: "), std::string::npos) << out;
  TSystem original(&table);
  ASSERT_TRUE(LoadSystem(original, detuned));
  EXPECT_TRUE(original.optimHistory.empty());

  // A system that never had a set-up: the ray set takes the source's size, the run starts from
  // a narrow range at high accuracy, and the lens comes back to focus (within 0.2 %: the four
  // rays' smallest spot balances the aberrations a little away from the first-order focus).
  ASSERT_EQ(RunPelmora({"optimise", detuned, "--param", "exc6", "--json"}, out, err), 0) << err;
  const auto fresh = nlohmann::json::parse(out);
  EXPECT_EQ(fresh["outcome"], "converged");
  EXPECT_TRUE(fresh["raySet"]["fromSource"].get<bool>());
  EXPECT_EQ(fresh["notes"].size(), 2u);
  EXPECT_NEAR(fresh["parameters"][0]["value"].get<double>(), -kTripletExcitation[1],
              2e-3 * kTripletExcitation[1]);
  ASSERT_EQ(RunPelmora({"optimise", detuned, "--param", "exc6"}, out, err), 0) << err;
  EXPECT_NE(out.find("Note: the ray set takes the source's size: Diam 5 um, Div 0.05 mr"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(converged)"), std::string::npos) << out;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "No variable parameters defined"},
      {{"--param", "EXC6", "--diam", "0", "--div", "0"}, "The ray set has no size"},
      {{"--param", "NOSUCH"}, "Parameter error"},
      {{"--param", "EXC6", "--condition", "sideways"}, "--condition must be"},
      {{"--param", "EXC6", "--goal", "Happiness"}, "--goal must be"},
      {{"--param", "EXC6", "--screen", "2"}, "is not a screen"},
      {{"--param", "EXC6", "--rays", "3"}, "--rays must be"},
      {{"--param", "ALPHA6"}, "must have a non-zero value"},
      {{"--run", "3"}, "the history holds 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"optimise", detuned};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunPelmora(args, out, err), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(Cli, GenFitPrintsTheCoefficientsAndWritesTheExports) {
  test::TempHome home;
  const std::string file = home.path() + "triplet.pvsx";
  std::filesystem::copy_file(Example(), file);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes(file);
  std::string out, err;
  const std::string coeffs = home.path() + "c.csv", rays = home.path() + "r.csv",
                    vesk = home.path() + "v.vsk";
  ASSERT_EQ(RunPelmora({"genfit", file, "--var", "TH1,3,0.2,0", "--var", "PH1,3,0.2,0", "--descr",
                        "spherical", "--coeffs-csv", coeffs, "--rays-csv", rays, "--vesk", vesk,
                        "--no-progress"},
                       out, err),
            0)
      << err;
  EXPECT_EQ(out.rfind("Total rays: 9\n", 0), 0u) << out;
  EXPECT_NE(out.find("Order 4"), std::string::npos);
  const std::string rayText = bytes(rays);
  EXPECT_EQ(std::count(rayText.begin(), rayText.end(), '\n'), 10);
  EXPECT_EQ(rayText.rfind("TH01,PH01,\"X um\",\"Y um\",\"TH mr\",\"PH mr\"\r\n", 0), 0u);
  EXPECT_EQ(bytes(coeffs).rfind(",X,Y,th,ph\r\n\"Order 0\",,,,\r\n", 0), 0u);
  const std::string record = bytes(vesk);
  ASSERT_EQ(record.size(), 1680u);
  EXPECT_EQ(std::string(record.data() + 256), "spherical: triplet.pvsx");
  EXPECT_EQ(bytes(file), before); // the system file is left as it was

  ASSERT_EQ(RunPelmora({"genfit", file, "--var", "TH1,2,0.2,0", "--json"}, out, err), 0) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["rays"], 2);
  EXPECT_EQ(j["terms"].size(), 2u);
  EXPECT_EQ(j["terms"][1]["label"], "TH1");

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "No variables"},
      {{"--var", "TH1,1,0.2,0"}, "ReadForm error"},
      {{"--var", "TH1,3,0.2"}, "expected NAME,STEPS,RANGE,MEAN"},
      {{"--var", "TH1,100,1,0", "--var", "PH1,100,1,0"},
       "Too many rays: the Steps multiply to 10000"},
      {{"--var", "TH1,3,0.2,0", "--screen", "2"}, "is not a screen"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"genfit", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunPelmora(args, out, err), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The check over half the ranges. On five points a step d apart, TH^5 is the cubic (5/4)(2d)^2
  // TH^3 - (1/4)(2d)^4 TH (the nodal polynomial): a 5-step fit over 1 mr (d = 0.25 mr) takes
  // 5 d^2 a5 into the third-order coefficient, where a 7-step fit finds a5 itself. Over half the
  // range that part falls to a quarter, so the check moves the coefficient by 3/4 of the error.
  auto coefficient = [](const nlohmann::json& j, const std::string& label) {
    for (const auto& t : j["terms"])
      if (t["label"] == label) return t["x"].get<double>();
    return std::nan("");
  };
  ASSERT_EQ(
      RunPelmora({"genfit", Example(), "--var", "TH1,5,1,0", "--check", "--json", "--no-progress"},
                 out, err),
      0)
      << err;
  const auto five = nlohmann::json::parse(out);
  ASSERT_EQ(
      RunPelmora({"genfit", Example(), "--var", "TH1,7,1,0", "--json", "--no-progress"}, out, err),
      0)
      << err;
  const auto seven = nlohmann::json::parse(out);
  const double error = coefficient(five, "TH1^3") - coefficient(seven, "TH1^3");
  const double a5 = coefficient(seven, "TH1^5");
  EXPECT_NEAR(error, 5 * 0.25 * 0.25 * a5, 0.05 * std::fabs(error));
  ASSERT_EQ(five["check"]["rays"], 5);
  double moved = std::nan("");
  for (const auto& t : five["check"]["moved"])
    if (t["label"] == "TH1^3") moved = t["x"].get<double>();
  EXPECT_NEAR(-4.0 / 3.0 * moved, error, 0.1 * std::fabs(error));
  ASSERT_EQ(
      RunPelmora({"genfit", Example(), "--var", "TH1,5,1,0", "--check", "--no-progress"}, out, err),
      0)
      << err;
  EXPECT_NE(out.find("Check over half the ranges (5 rays)"), std::string::npos) << out;
  EXPECT_NE(out.find("\nTH1^3 "), out.rfind("\nTH1^3 ")) << out; // in both grids
}

TEST(Cli, EnvelopeDrawsATraceAsSvg) {
  test::TempHome home;
  const std::string svg = home.path() + "env.svg";
  std::string out, err;
  ASSERT_EQ(RunPelmora({"envelope", Example(), "--mode", "random", "-n", "10", "--seed", "4",
                        "--svg", svg, "--no-progress", "--z-range", "6", "6.96"},
                       out, err),
            0)
      << err;
  EXPECT_EQ(out.substr(out.find('\n') + 1),
            "11 rays drawn to " + svg + "\n"); // the reference ray and ten more
  std::ifstream in(svg);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"800\""),
            std::string::npos);
  EXPECT_NE(text.find(">11 rays</text>"), std::string::npos);
  EXPECT_NE(text.find(">MQU5</text>"), std::string::npos);
  EXPECT_NE(text.find("stroke=\"#4169e1\""), std::string::npos); // the principal planes
  // A figure: white ground, both panels captioned in um, a z axis in m, a legend, the slits as
  // jaws, the rays clipped to their panels.
  EXPECT_NE(text.find("<rect x=\"0\" y=\"0\" width=\"1200\" height=\"800\" fill=\"#ffffff\"/>"),
            std::string::npos);
  for (const char* label :
       {">x (um)</text>", ">y (um)</text>", ">z (m)</text>", ">6.2</text>", ">slit jaws</text>",
        ">principal planes</text>", ">SCR9</text>", ">MQU8</text>"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  const std::size_t clip = text.find("<g clip-path=\"url(#panel0)\">");
  ASSERT_NE(clip, std::string::npos);
  EXPECT_LT(text.find("<polyline", clip), text.find("</g>", clip));
  // Over the whole line: the object slit and the collimator, two jaws each in each panel.
  ASSERT_EQ(RunPelmora({"envelope", Example(), "--mode", "random", "-n", "10", "--seed", "4",
                        "--svg", svg, "--no-progress"},
                       out, err),
            0)
      << err;
  const std::string whole = Slurp(svg);
  auto count = [&whole](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = whole.find(what); at != std::string::npos; at = whole.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("fill=\"#a00000\"/>"), 8u + 1u); // and the legend's box
  // The desktop window's look, in the system's colours: black ground, "Grid" labels.
  ASSERT_EQ(RunPelmora({"envelope", Example(), "--mode", "random", "-n", "10", "--seed", "4",
                        "--svg", svg, "--no-progress", "--style", "window"},
                       out, err),
            0)
      << err;
  const std::string window = Slurp(svg);
  EXPECT_NE(window.find("fill=\"#000000\"/>"), std::string::npos);
  EXPECT_NE(window.find(">Grid: "), std::string::npos);
  EXPECT_EQ(RunPelmora({"envelope", Example(), "--svg", svg, "--style", "fancy"}, out, err), 1);
  // The beam's size along z: every ray of the run, from the object to the image plane.
  const std::string csv = home.path() + "sizes/beam.csv";
  ASSERT_EQ(RunPelmora({"envelope", Example(), "--mode", "random", "--source", "rect", "--volume",
                        "-n", "100", "--seed", "4", "--csv", csv, "--csv-rows", "11", "--no-slits",
                        "--no-progress"},
                       out, err),
            0)
      << err;
  EXPECT_NE(out.find("Beam size of 101 rays at 11 z from 0 to 6.95 m written to " + csv),
            std::string::npos)
      << out;
  std::istringstream rows(Slurp(csv));
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row, "z_m,rays,x_mean_um,x_rms_um,x_max_um,y_mean_um,y_rms_um,y_max_um");
  std::vector<std::vector<double>> table;
  while (std::getline(rows, row)) {
    std::vector<double> values;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');)
      values.push_back(std::stod(cell));
    ASSERT_EQ(values.size(), 8u) << row;
    table.push_back(values);
  }
  ASSERT_EQ(table.size(), 11u);
  EXPECT_EQ(table.front()[1], 101);
  EXPECT_EQ(table.back()[0], 6.95);
  EXPECT_EQ(table.back()[1], 101);
  // The source's 10 um full width, uniform: rms 10 / sqrt(12) = 2.9 um at z = 0; at the image,
  // demagnified well below a micrometre.
  EXPECT_NEAR(table.front()[3], 10 / std::sqrt(12.0), 0.4);
  EXPECT_LT(table.back()[3], 0.2);
  EXPECT_GT(table[5][3], 10 * table.front()[3]); // the beam opens in the drift
  EXPECT_EQ(RunPelmora({"envelope", Example()}, out, err), 1);
  EXPECT_NE(err.find("envelope needs --svg FILE, --csv FILE or both"), std::string::npos) << err;
  EXPECT_EQ(RunPelmora({"envelope", Example(), "--svg", svg, "--z-range", "3", "2"}, out, err), 1);
  EXPECT_NE(err.find("--z-range needs"), std::string::npos);
}

TEST(Cli, TraceRefusesBadInput) {
  test::TempHome home;
  std::string out, err;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-n", "-1"}, "The number of rays must not be negative"},
      {{"--abs-acc", "0", "--rel-acc", "0"}, "nor both zero"},
      {{"--max-calls", "13"}, "at least 14"},
      {{"--mode", "sideways"}, "--mode must be"},
      {{"--view", "z-z"}, "--view must be"},
      {{"--pixels", "100"}, "--pixels must be"},
      {{"--filter", "5"}, "is not a screen"},
      {{"--mode", "external", "--ray-file", home.path() + "none.csv"}, "File not found"},
      {{"--settings", Example()}, "not a ray settings block"},
      {{"--source", "two-slits", "--second-slit", "9"}, "Can't find two slits"},
      {{"--source", "two-slits"},
       "Object slit is not at z=0...  Continue? (answered no; --yes answers yes)"},
      {{"--mode", "single", "--ray", "1,nan"},
       "--ray: the coordinates must be one to five numbers"},
      {{"--mode", "single", "--ray", "1,2x"}, "not \"1,2x\""},
      {{"--source-width", "-1", "2"}, "--source-width needs two numbers that are not negative"},
      {{"--source-divergence", "nan", "2"}, "--source-divergence needs two numbers"},
      {{"--mode", "single", "--ray", "1,2,3,4,5,6"},
       "--ray: the coordinates must be one to five numbers"},
      {{"--abs-acc", "inf"}, "The accuracies must be finite numbers"},
      {{"--rel-acc", "1e308"}, "The accuracies must be numbers below 1"},
      // Combinations the generator has no rays for are refused before the run, naming those it has.
      {{"--mode", "stepped", "--source", "rect"},
       "Stepped rays lie on a ring in the elliptical source's volume"},
      {{"--mode", "stepped", "--surface"}, "--mode stepped goes with --source ellipt --volume"},
      {{"--mode", "random", "--source", "ellipt", "--surface"}, "random rays in its volume only"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"trace", Example(), "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunPelmora(args, out, err), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(RunPelmora({"trace", home.path() + "missing.pvsx"}, out, err), 1);
  // Every combination the generator has runs its rays; stepped alone takes the elliptical volume.
  const std::vector<std::vector<std::string>> runs = {
      {"--mode", "stepped"},
      {"--mode", "stepped", "--source", "ellipt", "--volume"},
      {"--mode", "random", "--source", "rect", "--surface"},
      {"--mode", "random", "--source", "rect", "--volume"},
      {"--mode", "random", "--source", "ellipt", "--volume"},
      {"--mode", "random", "--source", "gauss", "--surface"},
  };
  for (const auto& r : runs) {
    std::vector<std::string> args = {"trace", Example(), "--no-progress", "--json",
                                     "-n",    "8",       "--no-slits"};
    args.insert(args.end(), r.begin(), r.end());
    ASSERT_EQ(RunPelmora(args, out, err), 0) << r[1] << " " << err;
    EXPECT_EQ(nlohmann::json::parse(out)["rays"], 9) << r[1];
  }
}

TEST(Cli, InfoPrintsTheGridAndWritesTheSummary) {
  test::TempHome home;
  std::string out, err;
  const std::string csv = home.path() + "summary.csv";
  ASSERT_EQ(RunPelmora({"info", Example(), "--csv", csv}, out, err), 0) << err;
  EXPECT_NE(out.find("Total number of elements: 9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Total length of system (m): 6.950\n"), std::string::npos);
  EXPECT_NE(out.find("MQU5"), std::string::npos);
  const std::string summary = Slurp(csv);
  EXPECT_NE(summary.find("\r\n,Code,Descr,Z,kVal,Exc,alpha,beta,rho,dX,dY,dZ\r\n1,SOU1,\"3 MeV "
                         "H+\",\"3.000000 MeV\",A=1,Q=1,"),
            std::string::npos);
  ASSERT_EQ(RunPelmora({"info", Example(), "--json"}, out, err), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["elements"], 9);
  EXPECT_EQ(j["grid"].size(), 10u);
  EXPECT_EQ(j["grid"][5][1], "MQU5");
  EXPECT_TRUE(j["electrodes"].empty());
  // Electrostatic lenses show the electrode potential beside the stored pole-tip voltage.
  const std::string doublet = home.path() + "doublet.pvsx";
  ASSERT_EQ(RunPelmora({"example", doublet, "--system", "doublet"}, out, err), 0) << err;
  ASSERT_EQ(RunPelmora({"info", doublet}, out, err), 0) << err;
  EXPECT_NE(out.find("the electrodes carry +-Exc / (n + 1):\n  EQU5  Exc 9.72224800 kV  electrode "
                     "potential 3.24074933 kV\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(RunPelmora({"info", doublet, "--json"}, out, err), 0) << err;
  const auto d = nlohmann::json::parse(out);
  ASSERT_EQ(d["electrodes"].size(), 2u);
  EXPECT_DOUBLE_EQ(d["electrodes"][0]["electrodePotential_kV"].get<double>(),
                   d["electrodes"][0]["exc_kV"].get<double>() / 3);
}

TEST(Cli, FieldsAtAPointInTheLabAndInALensFrame) {
  std::string out, err;
  ASSERT_EQ(RunPelmora({"fields", Example(), "1000", "0", "6.5", "--json"}, out, err), 0) << err;
  auto j = nlohmann::json::parse(out);
  EXPECT_DOUBLE_EQ(j["B"][1].get<double>(), kTripletExcitation[0] / 5); // Q1: pole tip at 5 mm
  EXPECT_FALSE(j.contains("B_local"));
  ASSERT_EQ(
      RunPelmora({"fields", Example(), "1000", "0", "0", "--element", "6", "--json"}, out, err), 0);
  j = nlohmann::json::parse(out);
  EXPECT_DOUBLE_EQ(j["B_local"][1].get<double>(), -kTripletExcitation[1] / 5); // Q2: the other sign
  EXPECT_NE(RunPelmora({"fields", Example(), "0", "0", "0", "--element", "2"}, out, err), 0);
  EXPECT_NE(err.find("not a multipole"), std::string::npos);
  // Inside a bore no note; outside one (6 mm in a lens of 5 mm) the value with a note.
  ASSERT_EQ(RunPelmora({"fields", Example(), "1000", "0", "6.5"}, out, err), 0) << err;
  EXPECT_EQ(out.find("outside the bore"), std::string::npos) << out;
  ASSERT_EQ(RunPelmora({"fields", Example(), "6000", "0", "6.5"}, out, err), 0) << err;
  EXPECT_NE(out.find("Note: the point lies outside the bore of MQU5"), std::string::npos) << out;
  ASSERT_EQ(RunPelmora({"fields", Example(), "6000", "0", "6.5", "--json"}, out, err), 0) << err;
  EXPECT_EQ(nlohmann::json::parse(out)["outsideBore"], nlohmann::json::array({"MQU5"}));
  ASSERT_EQ(RunPelmora({"field-plot", Example(), "--xy", "6000", "0", "--json"}, out, err), 0)
      << err;
  EXPECT_EQ(nlohmann::json::parse(out)["outsideBore"].size(), 3u);
  // Coordinates that are no numbers are refused.
  EXPECT_EQ(RunPelmora({"fields", Example(), "nan", "0", "6.5"}, out, err), 1);
  EXPECT_EQ(RunPelmora({"field-plot", Example(), "--xy", "inf", "0"}, out, err), 1);
}

TEST(Cli, FieldPlotHas499SamplesAndThreeTitles) {
  std::string out, err;
  ASSERT_EQ(RunPelmora({"field-plot", Example(), "--json", "--xy", "500", "0"}, out, err), 0)
      << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["z"].size(), 499u);
  EXPECT_EQ(j["titles"][1].get<std::string>().substr(0, 18), "Y Mag field:   Min");
}

TEST(Cli, RunAScriptOfConsoleCommands) {
  test::TempHome home;
  const std::string file = home.path() + "t.pvsx";
  std::filesystem::copy_file(Example(), file);
  // Comments (a '#' first) are skipped.
  std::ofstream(home.path() + "s.pel") << "# a comment\nbtip5=0.32\n   # another\nk5\n";
  std::string out, err;
  ASSERT_EQ(RunPelmora({"run", file, home.path() + "s.pel", "--save"}, out, err), 0) << err;
  EXPECT_EQ(out.substr(0, out.find("Strength")),
            ">>> Pelmora <<<\nPole-tip field of MQU5 = 0.32000 T\n");
  TSystem saved;
  ASSERT_TRUE(LoadSystem(saved, file));
  EXPECT_EQ(saved.ElementByNumber(5)->Excitation(), 0.32);
  // An error names its line, and a script with errors exits 1 without saving.
  std::ofstream(home.path() + "bad.pel") << "btip5=0.33\n\nqqq\nbtip5=nan\n";
  EXPECT_EQ(RunPelmora({"run", file, home.path() + "bad.pel", "--save"}, out, err), 1);
  EXPECT_NE(out.find("? Unrecognised command\n"), std::string::npos);
  EXPECT_NE(err.find("bad.pel, line 3: Unrecognised command\n"), std::string::npos) << err;
  EXPECT_NE(err.find("bad.pel, line 4: Pole-tip field of MQU5: the value is not a finite number"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("2 errors in " + home.path() + "bad.pel; the system was not saved"),
            std::string::npos)
      << err;
  ASSERT_TRUE(LoadSystem(saved, file));
  EXPECT_EQ(saved.ElementByNumber(5)->Excitation(), 0.32);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "data/SysBackupFileX.pmsx"));
  // The backup, written once at the script's end, holds its last state.
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, home.path() + "data/SysBackupFileX.pmsx"));
  EXPECT_EQ(backup.ElementByNumber(5)->Excitation(), 0.33);
  // A console trace ends with the screens' statistics; the tools with windows say where they run.
  std::ofstream(home.path() + "tools.pel") << "trace\n";
  ASSERT_EQ(RunPelmora({"run", file, home.path() + "tools.pel"}, out, err), 0) << err;
  EXPECT_NE(out.find("Image plane: z = 6.9500\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nTrans  "), std::string::npos) << out;
  std::ofstream(home.path() + "tools.pel") << "genfit\noptimise\n";
  EXPECT_EQ(RunPelmora({"run", file, home.path() + "tools.pel"}, out, err), 1);
  EXPECT_NE(out.find("? GENFIT runs as: pelmora genfit FILE"), std::string::npos) << out;
  EXPECT_NE(out.find("? OPTIMISE runs as: pelmora optimise FILE"), std::string::npos) << out;
  EXPECT_EQ(RunPelmora({"run", file, home.path() + "missing.pel"}, out, err), 1);
  EXPECT_NE(RunPelmora({"run", home.path() + "nope.pvsx", home.path() + "s.pel"}, out, err), 0);
  // QUIT ends a script; changes that were not saved are named; HELP lists QUIT.
  std::ofstream(home.path() + "quit.pel") << "help\nbtip5=0.34\n quit \nqqq\n";
  ASSERT_EQ(RunPelmora({"run", file, home.path() + "quit.pel"}, out, err), 0) << err;
  EXPECT_NE(out.find("\nQUIT      leave the console"), std::string::npos) << out;
  EXPECT_EQ(out.find("? Unrecognised command"), std::string::npos) << out;
  EXPECT_NE(err.find("the changes were not saved to " + file + " (SAVE or --save saves them)"),
            std::string::npos)
      << err;
  // Saved by SAVE: nothing to say.
  std::ofstream(home.path() + "quit.pel") << "btip5=0.34\nsave\nexit\n";
  ASSERT_EQ(RunPelmora({"run", file, home.path() + "quit.pel"}, out, err), 0) << err;
  EXPECT_EQ(err.find("not saved"), std::string::npos) << err;
  ASSERT_TRUE(LoadSystem(saved, file));
  EXPECT_EQ(saved.ElementByNumber(5)->Excitation(), 0.34);
}

// The joins of the examples' fringes start with a slope; info says so, and for an electrostatic
// lens the energy that its edge ray gains across it (a conservative field gives none).
// smooth-fringes refits them: the slopes and that energy go, the first order stays, and it says
// how much the matrix and the third-order aberrations moved.
TEST(Cli, FringeJoinsAreReportedAndSmoothed) {
  test::TempHome home;
  std::string out, err;
  const std::string doublet = ProgramFolder() + "Examples/ElectrostaticDoublet.pvsx";
  ASSERT_EQ(RunPelmora({"info", doublet, "--json"}, out, err), 0) << err;
  auto j = nlohmann::json::parse(out);
  ASSERT_EQ(j["fringeJoins"].size(), 2u);
  EXPECT_NEAR(j["fringeJoins"][0]["slope_per_bore_radius"][0].get<double>(),
              -3 / (1 + std::exp(-0.2)), 1e-12);
  const double before = j["fringeJoins"][0]["edgeRayEnergy_eV"].get<double>();
  EXPECT_GT(std::fabs(before), 20);
  ASSERT_EQ(RunPelmora({"info", doublet}, out, err), 0) << err;
  EXPECT_NE(out.find("  EQU5 component 1: entrance -1.6495, exit -1.6495; a ray at 0.9 R gains "),
            std::string::npos)
      << out;

  const std::string smooth = home.path() + "smooth.pvsx";
  ASSERT_EQ(RunPelmora({"smooth-fringes", doublet, "--out", smooth}, out, err), 0) << err;
  EXPECT_NE(out.find("EQU5 component 1 entrance: slope -1.6495 -> 0 per bore radius"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  x|th^3: "), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote " + smooth + " (4 ends refitted)"), std::string::npos) << out;
  ASSERT_EQ(RunPelmora({"info", smooth, "--json"}, out, err), 0) << err;
  j = nlohmann::json::parse(out);
  EXPECT_EQ(j["fringeJoins"][0]["slope_per_bore_radius"][0].get<double>(), 0);
  const double after = j["fringeJoins"][0]["edgeRayEnergy_eV"].get<double>();
  EXPECT_LT(std::fabs(after), std::fabs(before) / 20)
      << before << " eV before, " << after << " eV after";
  // The first-order optics stay: the demagnification within a part in 1e4.
  ASSERT_EQ(RunPelmora({"smooth-fringes", smooth, "--out", home.path() + "again.pvsx", "--json"},
                       out, err),
            0)
      << err;
  EXPECT_EQ(nlohmann::json::parse(out)["smoothed"], 0);
  std::string a, b;
  ASSERT_EQ(RunPelmora({"matrix", doublet, "--from", "0", "--to", "3.35", "--json"}, a, err), 0)
      << err;
  ASSERT_EQ(RunPelmora({"matrix", smooth, "--from", "0", "--to", "3.35", "--json"}, b, err), 0)
      << err;
  const auto ma = nlohmann::json::parse(a), mb = nlohmann::json::parse(b);
  for (const char* axis : {"x", "y"})
    EXPECT_NEAR(mb[axis]["A"].get<double>(), ma[axis]["A"].get<double>(),
                1e-4 * std::fabs(ma[axis]["A"].get<double>()));
}

// A save never replaces what is not a regular file: a FIFO given as the system file to write, or
// standing where a spot image goes, stays a FIFO, and the command says why it wrote nothing.
// Texts of legacy files are Latin-1: JSON carries them as valid UTF-8 and never aborts.
TEST(Cli, Latin1DescriptionsReachJsonAsUtf8) {
  test::TempHome home;
  TNucMass table;
  TSystem s(&table);
  ASSERT_TRUE(LoadSystem(s, Example()));
  s.SetDescription("Linse \xD8 5 mm");
  const std::string file = home.path() + "latin1.pvsx";
  ASSERT_TRUE(SaveSystem(s, file));
  std::string out, err;
  ASSERT_EQ(RunPelmora({"info", file, "--json"}, out, err), 0) << err;
  EXPECT_EQ(nlohmann::json::parse(out)["description"], "Linse \xC3\x98 5 mm");
  ASSERT_EQ(RunPelmora({"trace", file, "-n", "3", "--json", "--no-progress"}, out, err), 0) << err;
  EXPECT_TRUE(nlohmann::json::accept(out)) << out;
}

// Starts beyond any physics and thread counts beyond the machine are refused with the limits,
// never traced into NaNs or an abort.
TEST(Cli, AbsurdRaysAndThreadCountsAreRefused) {
  test::TempHome home;
  std::string out, err;
  struct Case {
    const char* ray;
    const char* why;
  } cases[] = {{"1e308,0,0,0,0", "a position beyond 1 m"},
               {"0,0,2000", "an angle beyond 1000 mr"},
               {"0,0,0,0,-60", "an energy outside 0 to 100 GeV"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RunPelmora({"ray", Example(), c.ray}, out, err), 1) << c.ray;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(
      RunPelmora({"trace", Example(), "-n", "5", "--threads", std::to_string(MaxRunThreads() + 1)},
                 out, err),
      1);
  EXPECT_NE(err.find("--threads"), std::string::npos) << err;
  EXPECT_EQ(RunPelmora({"trace", Example(), "-n", "5", "--no-progress", "--threads",
                        std::to_string(MaxRunThreads())},
                       out, err),
            0)
      << err;
}

// Readers refuse what is not a regular file before they open it: a script that is a folder, a FIFO
// or /dev/zero, a settings block that is a FIFO.
TEST(Cli, ReadersRefuseWhatIsNotARegularFile) {
  test::TempHome home;
  std::string out, err;
  const std::string fifo = home.path() + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& script : {home.path(), fifo, std::string("/dev/zero")}) {
    EXPECT_EQ(RunPelmora({"run", Example(), script}, out, err), 1) << script;
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  }
  EXPECT_EQ(RunPelmora({"trace", Example(), "-n", "3", "--settings", fifo}, out, err), 1);
  EXPECT_NE(err.find("is a FIFO, not a regular file"), std::string::npos) << err;
  EXPECT_EQ(RunPelmora({"info", fifo}, out, err), 1);
  EXPECT_NE(err.find("it is a FIFO, not a file"), std::string::npos) << err;
}

// A save that fails says why, once, not with the desktop program's Retry / Ignore / Close text.
TEST(Cli, AFailedSaveGivesTheReasonOnce) {
  test::TempHome home;
  std::string out, err;
  EXPECT_EQ(RunPelmora({"convert", Example(), "/proc/pelmora-cannot-write.pvsx"}, out, err), 1);
  EXPECT_EQ(err,
            "pelmora: cannot write /proc/pelmora-cannot-write.pvsx: No such file or directory\n");
}

TEST(Cli, SavesLeaveWhatIsNotARegularFileAlone) {
  test::TempHome home;
  std::string out, err;
  const std::string fifo = home.path() + "system.pvsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(RunPelmora({"convert", Example(), fifo}, out, err), 1);
  EXPECT_NE(err.find(fifo + " is a FIFO, not a regular file: nothing was written"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::filesystem::create_directory(home.path() + "png");
  ASSERT_EQ(::mkfifo((home.path() + "png/SCR9_x-y.png").c_str(), 0600), 0);
  EXPECT_EQ(
      RunPelmora({"trace", Example(), "-n", "5", "--no-progress", "--png", home.path() + "png"},
                 out, err),
      1);
  EXPECT_NE(err.find("is a FIFO, not a regular file"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_fifo(home.path() + "png/SCR9_x-y.png"));
}

TEST(Cli, RaysWhoseSolverFailsAreReportedNotShownAsZeros) {
  test::TempHome home;
  std::string out, err;
  // 100 field calls per segment: every ray, the reference ray too, runs out after the object slit.
  const std::string knobs = "(--max-calls, --abs-acc, --rel-acc)";
  EXPECT_EQ(
      RunPelmora({"trace", Example(), "-n", "20", "--max-calls", "100", "--no-progress"}, out, err),
      1);
  EXPECT_NE(err.find("pelmora: 21 rays failed before the last plane (the solver, result 1): the "
                     "step became too small "
                     "or a segment needed more than 100 field calls " +
                     knobs),
            std::string::npos)
      << err;
  EXPECT_EQ(
      RunPelmora({"trace", Example(), "-n", "20", "--max-calls", "100", "--no-progress", "--json"},
                 out, err),
      1);
  EXPECT_EQ(nlohmann::json::parse(out)["raysFailed"], 21);
  EXPECT_EQ(RunPelmora({"envelope", Example(), "-n", "5", "--max-calls", "100", "--csv",
                        home.path() + "e.csv"},
                       out, err),
            1);
  EXPECT_NE(err.find("6 rays failed before the last plane"), std::string::npos) << err;
  // The matrix: its status and the reason, no rows of zeros.
  EXPECT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--max-calls", "100"},
                       out, err),
            1);
  EXPECT_NE(out.find("Matrix status: -5"), std::string::npos) << out;
  EXPECT_EQ(out.find("X: A"), std::string::npos) << out;
  EXPECT_NE(err.find("--max-calls"), std::string::npos) << err;
  EXPECT_EQ(RunPelmora({"planes", Example(), "--max-calls", "100"}, out, err), 1);
  EXPECT_NE(err.find("--max-calls"), std::string::npos) << err;
  // A run without failures says nothing of them.
  ASSERT_EQ(RunPelmora({"trace", Example(), "-n", "5", "--no-progress", "--json"}, out, err), 0)
      << err;
  EXPECT_EQ(nlohmann::json::parse(out)["raysFailed"], 0);
}

TEST(Cli, RayTracesOneRay) {
  test::TempHome home;
  std::string out, err;
  ASSERT_EQ(RunPelmora({"ray", Example(), "1,1", "--json"}, out, err), 0) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["result"], 0);
  EXPECT_DOUBLE_EQ(j["record"]["z"].get<double>(), 6.95);
  EXPECT_EQ(j["stops"].size(), 7u); // two slits, two tube ends each, the screen
  EXPECT_GT(j["calls"].get<long>(), 100);
  ASSERT_EQ(RunPelmora({"ray", Example(), "300,0,0", "--slits"}, out, err), 0);
  EXPECT_EQ(out, "0.0010: 300.0000, 0.0000, 0.0000, 0.0000, -0.000\n");
  EXPECT_NE(err.find("stopped by a slit (result 2)"), std::string::npos);
  ASSERT_EQ(RunPelmora({"ray", Example(), "0,0,1", "--target", "3"}, out, err), 0);
  EXPECT_EQ(out.substr(0, 7), "3.0000:");
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--max-calls", "13"}, out, err), 1);
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--abs-acc", "0", "--rel-acc", "0"}, out, err), 1);
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--max-step", "-1"}, out, err), 1);
  // A solver that fails gives no answer: exit 1 with the reason, no zero record.
  EXPECT_EQ(RunPelmora({"ray", Example(), "1,1,0.1", "--max-calls", "20"}, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("the solver failed (result 1)"), std::string::npos) << err;
  EXPECT_EQ(RunPelmora({"ray", Example(), "1,1,0.1", "--max-calls", "20", "--json"}, out, err), 1);
  EXPECT_EQ(nlohmann::json::parse(out)["result"], 1);
  // A ray through a lens outside its bore: its record, with a note.
  ASSERT_EQ(RunPelmora({"ray", Example(), "0,0,0.7"}, out, err), 0) << err;
  EXPECT_NE(out.find("Note: the ray passed outside the bore of MQU6 (design radius 5 mm)"),
            std::string::npos)
      << out;
  ASSERT_EQ(RunPelmora({"ray", Example(), "0,0,0.7", "--json"}, out, err), 0) << err;
  EXPECT_EQ(nlohmann::json::parse(out)["outsideBore"], "MQU6");
  for (const char* malformed : {"1,nan", "1;2", "abc", "1,2,3,4,5,6", ""}) {
    EXPECT_EQ(RunPelmora({"ray", Example(), malformed}, out, err), 1) << malformed;
    EXPECT_NE(err.find("must be one to five numbers"), std::string::npos) << err;
  }
}

TEST(Cli, JsonOutputsAndErrorsParse) {
  // Every subcommand that prints results does so as JSON with --json, and its errors are one JSON
  // object on the error stream.
  test::TempHome home;
  const std::vector<std::vector<std::string>> good = {
      {"info", Example()},
      {"fields", Example(), "1000", "0", "6.5"},
      {"field-plot", Example()},
      {"quad-field"},
      {"ray", Example(), "1,1"},
      {"trace", Example(), "-n", "5", "--seed", "1", "--no-progress"},
      {"matrix", Example(), "--from", "0", "--to", "6.95"},
      {"planes", Example()},
      {"genfit", Example(), "--var", "TH1,3,0.1,0"},
      {"envelope", Example(), "-n", "5", "--no-progress", "--svg", home.path() + "e.svg", "--csv",
       home.path() + "e.csv"},
      {"example", home.path() + "x.pvsx", "--system", "doublet"},
      {"convert", Example(), home.path() + "c.pvsx"},
  };
  for (std::vector<std::string> args : good) {
    args.push_back("--json");
    std::string out, err;
    ASSERT_EQ(RunPelmora(args, out, err), 0) << args[0] << ": " << err;
    EXPECT_TRUE(nlohmann::json::accept(out)) << args[0] << ": " << out;
  }
  const std::vector<std::vector<std::string>> bad = {
      {"info", home.path() + "none.pvsx"},
      {"ray", Example(), "1,nan"},
      {"trace", Example(), "--mode", "sideways"},
      {"planes", Example(), "--max-calls", "20"},
      {"trace", Example(), "--bogus"},
  };
  for (std::vector<std::string> args : bad) {
    args.push_back("--json");
    std::string out, err;
    EXPECT_EQ(RunPelmora(args, out, err), 1) << args[0];
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(err)) << args[0] << ": " << err;
    EXPECT_EQ(j["status"], 1);
    EXPECT_TRUE(j["error"].is_string()) << err;
    EXPECT_EQ(j["error"].get<std::string>().rfind("pelmora: ", 0), std::string::npos);
  }
}

TEST(Cli, OutputsGoIntoFoldersThatAreMadeForThem) {
  // Every option that names an output makes the folders it needs; a folder that cannot be made
  // is one clear line and exit 1.
  test::TempHome home;
  const std::string root = home.path() + "new/deeper/";
  struct Case {
    std::vector<std::string> args;
    std::string made; // a file the command writes
  } cases[] = {
      {{"example", root + "a/triplet.pvsx"}, root + "a/triplet.pvsx"},
      {{"convert", Example(), root + "b/copy.pvsx"}, root + "b/copy.pvsx"},
      {{"info", Example(), "--csv", root + "c/summary.csv"}, root + "c/summary.csv"},
      {{"field-plot", Example(), "--csv", root + "d/field.csv"}, root + "d/field.csv"},
      {{"trace", Example(), "-n", "20", "--seed", "1", "--no-progress", "--png", root + "e",
        "--csv", root + "f"},
       root + "f/SCR9.csv"},
      {{"envelope", Example(), "-n", "5", "--seed", "1", "--no-progress", "--svg",
        root + "g/env.svg"},
       root + "g/env.svg"},
      {{"genfit", Example(), "--var", "TH1,3,0.1,0", "--coeffs-csv", root + "h/c.csv", "--rays-csv",
        root + "i/r.csv", "--vesk", root + "j/v.vsk"},
       root + "j/v.vsk"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    ASSERT_EQ(RunPelmora(c.args, out, err), 0) << c.args[0] << ": " << err;
    EXPECT_TRUE(std::filesystem::exists(c.made)) << c.made;
  }
  EXPECT_TRUE(std::filesystem::exists(root + "e/SCR9_x-y.png"));
  EXPECT_TRUE(std::filesystem::exists(root + "i/r.csv"));
  // A file where a folder should be.
  std::ofstream(home.path() + "blocker") << "x";
  std::string out, err;
  EXPECT_EQ(RunPelmora({"example", home.path() + "blocker/sub/t.pvsx"}, out, err), 1);
  EXPECT_EQ(err.rfind("pelmora: cannot create the folder " + home.path() + "blocker/sub: ", 0), 0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(
      RunPelmora({"trace", Example(), "-n", "2", "--no-progress", "--png", home.path() + "blocker"},
                 out, err),
      1);
  EXPECT_EQ(err.rfind("pelmora: cannot create the folder " + home.path() + "blocker: ", 0), 0u)
      << err;
}

TEST(Cli, SavingALegacyFileWritesAPvsxBesideIt) {
  // Legacy binary files are only read: a save back goes beside them as ".pvsx", says so, and
  // needs --force to overwrite that file once it exists.
  test::TempHome home;
  const std::string legacy = home.path() + "old.pvs", pvsx = home.path() + "old.pvsx";
  std::string original;
  {
    TNucMass table;
    TSystem system(&table);
    BuildExampleSystem(system);
    TElement* q2 = system.ElementByNumber(6);
    q2->SetExcitation(q2->Excitation() * 1.03, system.SourceBeam()); // for the optimiser
    original = test::LegacySystemFile(system);
    std::ofstream(legacy, std::ios::binary) << original;
  }
  const std::string script = home.path() + "change.pel";
  std::ofstream(script) << "BTIP5=0.25\n";
  auto excitation = [&](int element) {
    TNucMass table;
    TSystem back(&table);
    EXPECT_TRUE(LoadSystem(back, pvsx));
    return back.ElementByNumber(element) ? back.ElementByNumber(element)->Excitation() : -1.0;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args, force;
    int element;
    double value; // < 0: changed by the run, not a fixed value
  } cases[] = {
      {"run --save", {"run", legacy, script, "--save"}, {"--force"}, 5, 0.25},
      {"optimise --in-place",
       {"optimise", legacy, "--param", "exc6", "--diam", "5", "--div", "0.01", "--max-it", "2",
        "--in-place"},
       {"--force"},
       6,
       -1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pvsx);
    std::string out, err;
    ASSERT_EQ(RunPelmora(c.args, out, err), 0) << c.name << ": " << err;
    EXPECT_NE((out + err).find("Saved to " + pvsx + " (the legacy file " + legacy +
                               " is left as it was)"),
              std::string::npos)
        << c.name << ": " << out << err;
    EXPECT_EQ(Slurp(legacy), original) << c.name;
    const double saved = excitation(c.element);
    if (c.value >= 0) {
      EXPECT_EQ(saved, c.value) << c.name;
    }
    EXPECT_NE(saved, -1.0) << c.name;
    // Once the .pvsx exists: refused without --force, and nothing changes.
    std::ofstream(pvsx, std::ios::app) << "\n";
    const std::string before = Slurp(pvsx);
    EXPECT_EQ(RunPelmora(c.args, out, err), 1) << c.name;
    EXPECT_NE(err.find("exists and is not overwritten (--force overwrites it)"), std::string::npos)
        << err;
    EXPECT_EQ(Slurp(pvsx), before) << c.name;
    EXPECT_EQ(Slurp(legacy), original) << c.name;
    std::vector<std::string> forced = c.args;
    forced.insert(forced.end(), c.force.begin(), c.force.end());
    ASSERT_EQ(RunPelmora(forced, out, err), 0) << c.name << ": " << err;
    EXPECT_NE(Slurp(pvsx), before) << c.name;
    EXPECT_EQ(Slurp(legacy), original) << c.name;
  }
  // The console: --save the same way, and its SAVE command writes the .pvsx once, then goes on
  // saving there.
  std::filesystem::remove(pvsx);
  std::string out, err;
  ASSERT_EQ(RunPelmora({"console", legacy, "--save"}, out, err), 0) << err;
  EXPECT_EQ(Slurp(legacy), original);
  EXPECT_TRUE(std::filesystem::exists(pvsx));
  EXPECT_EQ(RunPelmora({"console", legacy, "--save"}, out, err), 1);
  std::filesystem::remove(pvsx);
  std::ofstream(script) << "BTIP5=0.26\nSAVE\nBTIP5=0.27\nSAVE\n";
  ASSERT_EQ(RunPelmora({"run", legacy, script}, out, err), 0) << err;
  EXPECT_NE(
      out.find("System saved to " + pvsx + " (the legacy file " + legacy + " is left as it was)"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("System saved to " + pvsx + "\n"), std::string::npos) << out;
  EXPECT_EQ(excitation(5), 0.27);
  EXPECT_EQ(Slurp(legacy), original);
  // The console's SAVE does not overwrite a .pvsx that was there before.
  EXPECT_EQ(RunPelmora({"run", legacy, script}, out, err), 1) << err;
  EXPECT_NE(out.find("exists and is not overwritten"), std::string::npos) << out;
}

TEST(Cli, ConvertReadsAndWritesSystems) {
  test::TempHome home;
  std::string out, err;
  const std::string copy = home.path() + "copy.pvsx";
  ASSERT_EQ(RunPelmora({"convert", Example(), copy}, out, err), 0) << err;
  TSystem s;
  ASSERT_TRUE(LoadSystem(s, copy));
  EXPECT_EQ(s.Count(), 9);
  EXPECT_EQ(s.Filename(), copy);
  std::ofstream(home.path() + "junk.pvs") << "junk";
  EXPECT_EQ(RunPelmora({"convert", home.path() + "junk.pvs", copy}, out, err), 1);
  EXPECT_NE(err.find("too short"), std::string::npos) << err;
}

TEST(Cli, EveryTracingCommandTakesTheHighOrderIntegrator) {
  test::TempHome home;
  std::string out, err;
  const auto json = [&out] { return nlohmann::json::parse(out); };
  // One ray: the Adams solver at 1e-12 and the extrapolation at its default accuracy agree to a
  // nanometre, the latter with a fraction of the field evaluations.
  ASSERT_EQ(RunPelmora({"ray", Example(), "30,-20,0.03,0.02", "--json", "--abs-acc", "1e-12",
                        "--rel-acc", "1e-12"},
                       out, err),
            0)
      << err;
  const auto tight = json();
  ASSERT_EQ(
      RunPelmora({"ray", Example(), "30,-20,0.03,0.02", "--json", "--integrator", "gbs"}, out, err),
      0)
      << err;
  const auto high = json();
  for (const char* c : {"x", "y"})
    EXPECT_NEAR(high["record"][c].get<double>(), tight["record"][c].get<double>(), 1e-3) << c;
  for (const char* c : {"th", "ph"})
    EXPECT_NEAR(high["record"][c].get<double>(), tight["record"][c].get<double>(), 1e-6) << c;
  EXPECT_LT(high["calls"].get<long>() * 4, tight["calls"].get<long>());
  // The matrix, its linear trace included. x|th and y|ph at the image are small differences of
  // large terms: the Adams solver at 1e-13 is within 2e-6 um/mr of their converged values.
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--json", "--abs-acc",
                        "1e-13", "--rel-acc", "1e-13"},
                       out, err),
            0)
      << err;
  const auto tightMatrix = json();
  ASSERT_EQ(RunPelmora({"matrix", Example(), "--from", "0", "--to", "6.95", "--json",
                        "--integrator", "GBS"},
                       out, err),
            0)
      << err;
  for (const char* plane : {"x", "y"})
    for (const char* m : {"A", "B", "C", "D"})
      EXPECT_NEAR(json()[plane][m].get<double>(), tightMatrix[plane][m].get<double>(),
                  1e-5 + 1e-8 * std::fabs(tightMatrix[plane][m].get<double>()))
          << plane << m;
  // A trace run names it in its settings; the aberration fit and the optimiser take it.
  ASSERT_EQ(RunPelmora({"trace", Example(), "-n", "20", "--seed", "1", "--json", "--no-progress",
                        "--integrator", "gbs"},
                       out, err),
            0)
      << err;
  EXPECT_EQ(json()["settings"]["integrator"], "gbs");
  ASSERT_EQ(RunPelmora({"trace", Example(), "-n", "20", "--seed", "1", "--no-progress",
                        "--integrator", "gbs"},
                       out, err),
            0);
  EXPECT_NE(out.find(" calls, integrator gbs; "), std::string::npos) << out;
  auto thirdOrder = [&](const char* integrator) {
    EXPECT_EQ(RunPelmora({"genfit", Example(), "--var", "TH1,5,1,0", "--json", "--no-progress",
                          "--integrator", integrator},
                         out, err),
              0)
        << err;
    const auto fit = json();
    for (const auto& t : fit["terms"])
      if (t["label"] == "TH1^3") return t["x"].get<double>();
    return std::nan("");
  };
  const double adams = thirdOrder("abm");
  EXPECT_NEAR(thirdOrder("gbs"), adams, 1e-4 * std::fabs(adams));
  ASSERT_EQ(RunPelmora({"optimise",
                        Example(),
                        "--param",
                        "exc6",
                        "--goal",
                        "X fwhm",
                        "--shape",
                        "ellipt",
                        "--rays",
                        "8",
                        "--diam",
                        "5",
                        "--div",
                        "0.01",
                        "--range",
                        "narrow",
                        "--max-it",
                        "3",
                        "--json",
                        "--integrator",
                        "gbs",
                        "--out",
                        home.path() + "o.pvsx"},
                       out, err),
            0)
      << err;
  // Another name is refused with the choices.
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--integrator", "rk4"}, out, err), 1);
  EXPECT_NE(err.find("abm"), std::string::npos) << err;
}

TEST(Cli, TraceOutputsAreTheSameForAnyNumberOfThreads) {
  // A line with a rippling lens pair, a slit, a tube and two screens, written as a system file.
  test::TempHome home;
  TNucMass table;
  TSystem system(&table);
  test::BuildRippleLine(system);
  ASSERT_EQ(system.Count(), 8);
  const std::string file = home.path() + "line.pvsx";
  ASSERT_TRUE(SaveSystem(system, file));
  for (const char* integrator : {"abm", "gbs"}) {
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
      const std::string dir = home.path() + integrator + "csv" + threads;
      std::string out, err;
      ASSERT_EQ(
          RunPelmora({"trace",     file,       "--mode",        "random",  "--volume", "--energy",
                      "gauss",     "--ripple", "--slits",       "--tubes", "-n",       "300",
                      "--seed",    "3",        "--no-progress", "--json",  "--csv",    dir,
                      "--threads", threads,    "--integrator",  integrator},
                     out, err),
          0)
          << err;
      const std::string all = out + Slurp(dir + "/SCR6.csv") + Slurp(dir + "/SCR7.csv");
      EXPECT_GT(Slurp(dir + "/SCR7.csv").size(), 1000u);
      if (first.empty())
        first = all;
      else
        EXPECT_EQ(all, first) << threads << " threads, " << integrator;
    }
  }
}

} // namespace
} // namespace pelmora
