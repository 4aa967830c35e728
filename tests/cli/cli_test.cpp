#include "cli/cli.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "cli/examples.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "util/folders.h"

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
  // Gradient 60 T/m at x = 1 mm: By = -0.06 T in the body.
  EXPECT_NE(out.find("    0.0000    0.00000000   -0.06000000    0.00000000\n"), std::string::npos)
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
  EXPECT_DOUBLE_EQ(j["B"][0][1].get<double>(), -0.06);
  EXPECT_NEAR(j["effective_length"].get<double>(), 0.1, 1e-12);
}

TEST(Cli, BadArgumentsAreRefused) {
  std::string out, err;
  EXPECT_NE(RunPelmora({"quad-field", "--step", "0"}, out, err), 0);
  EXPECT_NE(RunPelmora({"no-such-command"}, out, err), 0);
  EXPECT_NE(RunPelmora({}, out, err), 0);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Example() { return ProgramFolder() + "Examples/" + kExampleSystemFile; }

TEST(Cli, ShippedExampleIsWhatTheCodeBuilds) {
  test::TempHome home;
  TNucMass table;
  TSystem s(&table);
  BuildExampleSystem(s);
  ASSERT_TRUE(SaveSystem(s, home.path() + "fresh.pvsx"));
  EXPECT_EQ(Slurp(home.path() + "fresh.pvsx"), Slurp(Example()))
      << "data/Examples is stale: run pelmora example data/Examples/" << kExampleSystemFile;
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
  EXPECT_NE(summary.find("\r\n,Code,Descr,Z,kVal,Exc,alpha,beta,rho,dX,dY,dZ\r\n1,SOU1,\"3 MeV H+\",\"3.000000 MeV\",A=1,Q=1,"),
            std::string::npos);
  ASSERT_EQ(RunPelmora({"info", Example(), "--json"}, out, err), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["elements"], 9);
  EXPECT_EQ(j["grid"].size(), 10u);
  EXPECT_EQ(j["grid"][5][1], "MQU5");
}

TEST(Cli, FieldsAtAPointInTheLabAndInALensFrame) {
  std::string out, err;
  ASSERT_EQ(RunPelmora({"fields", Example(), "0.001", "0", "6.5", "--json"}, out, err), 0) << err;
  auto j = nlohmann::json::parse(out);
  EXPECT_DOUBLE_EQ(j["B"][1].get<double>(), -0.06); // Q1: 0.3 T at 5 mm
  EXPECT_FALSE(j.contains("B_local"));
  ASSERT_EQ(RunPelmora({"fields", Example(), "0.001", "0", "0", "--element", "6", "--json"}, out, err), 0);
  j = nlohmann::json::parse(out);
  EXPECT_DOUBLE_EQ(j["B_local"][1].get<double>(), 0.068); // Q2: -0.34 T
  EXPECT_NE(RunPelmora({"fields", Example(), "0", "0", "0", "--element", "2"}, out, err), 0);
  EXPECT_NE(err.find("not a multipole"), std::string::npos);
}

TEST(Cli, FieldPlotHas499SamplesAndThreeTitles) {
  std::string out, err;
  ASSERT_EQ(RunPelmora({"field-plot", Example(), "--json", "--xy", "500", "0"}, out, err), 0) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["z"].size(), 499u);
  EXPECT_EQ(j["titles"][1].get<std::string>().substr(0, 18), "Y Mag field:   Min");
}

TEST(Cli, RunAScriptOfConsoleCommands) {
  test::TempHome home;
  const std::string file = home.path() + "t.pvsx";
  std::filesystem::copy_file(Example(), file);
  std::ofstream(home.path() + "s.pel") << "btip5=0.32\nk5\nqqq\n";
  std::string out, err;
  ASSERT_EQ(RunPelmora({"run", file, home.path() + "s.pel", "--save"}, out, err), 0) << err;
  EXPECT_EQ(out.substr(0, out.find("Strength")),
            ">>> Pelmora <<<\nPole-tip field of MQU5 = 0.32000 T\n");
  EXPECT_NE(out.find("? Unrecognised command\n"), std::string::npos);
  TSystem saved;
  ASSERT_TRUE(LoadSystem(saved, file));
  EXPECT_EQ(saved.ElementByNumber(5)->Excitation(), 0.32);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "data/SysBackupFileX.pmsx"));
  EXPECT_EQ(RunPelmora({"run", file, home.path() + "missing.pel"}, out, err), 1);
  EXPECT_NE(RunPelmora({"run", home.path() + "nope.pvsx", home.path() + "s.pel"}, out, err), 0);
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
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--max-calls", "13"}, out, err), 2);
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--abs-acc", "0", "--rel-acc", "0"}, out, err), 2);
  EXPECT_EQ(RunPelmora({"ray", Example(), "0", "--max-step", "-1"}, out, err), 2);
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

} // namespace
} // namespace pelmora
