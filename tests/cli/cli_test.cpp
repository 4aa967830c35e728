#include "cli/cli.h"

#include <cctype>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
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

TEST(Cli, BadArgumentsAreRefused) {
  std::string out, err;
  EXPECT_NE(RunPelmora({"quad-field", "--step", "0"}, out, err), 0);
  EXPECT_NE(RunPelmora({"no-such-command"}, out, err), 0);
  EXPECT_NE(RunPelmora({}, out, err), 0);
}

} // namespace
} // namespace pelmora
