// The program as an MPI job: trace and genfit under mpirun with one and two ranks write what the
// program writes alone, byte for byte.

#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/ripple_line.h"
#include "support/support.h"
#include "tracing/run.h"
#include "util/folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace pelmora {
namespace {

using test::Slurp;

// Runs a command line through the shell; its standard output goes to `out`.
int Shell(const std::string& command, const std::string& out) {
  const int status = std::system((command + " > '" + out + "' 2> '" + out + ".err'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MpiJob : public ::testing::Test {
protected:
  void SetUp() override {
    // Open MPI refuses to start as root unless told that this is meant.
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    // Open MPI keeps what its plugins allocate until the process ends, and unloads the plugins
    // first: under the sanitizers the ranks would report it as leaked. Our own code's leaks are
    // the other tests' to find.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
    TNucMass table;
    TSystem system(&table);
    test::BuildRippleLine(system);
    file = home.path() + "line.pvsx";
    ASSERT_TRUE(SaveSystem(system, file));
  }
  // The command with its outputs under `tag`, alone or under mpirun with `ranks`; everything it
  // printed and wrote, in one text.
  std::string Run(const std::string& args, const std::string& tag, int ranks) {
    const std::string launcher =
        ranks == 0
            ? std::string()
            : std::string(PELMORA_MPIEXEC) + " --oversubscribe -np " + std::to_string(ranks) + " ";
    return RunLine(launcher + "'" + PELMORA_BINARY + "' " + args, tag);
  }
  // A whole command line, @DIR@ standing for the outputs' place.
  std::string RunLine(std::string line, const std::string& tag) {
    const std::string dir = home.path() + tag;
    for (std::string::size_type at; (at = line.find("@DIR@")) != std::string::npos;)
      line.replace(at, 5, dir);
    EXPECT_EQ(Shell(line, dir + ".out"), 0) << line << "\n" << Slurp(dir + ".out.err");
    return Slurp(dir + ".out") + Slurp(dir + "/SCR6.csv") + Slurp(dir + "/SCR7.csv") +
           Slurp(dir + "-c.csv") + Slurp(dir + "-r.csv");
  }
  test::TempHome home;
  std::string file;
};

TEST_F(MpiJob, TraceWritesWhatOneProcessWrites) {
  for (const char* integrator : {"abm", "gbs"}) {
    const std::string args =
        "trace '" + file +
        "' --mode random --volume --energy gauss --ripple --slits --tubes -n 400 --seed 3 "
        "--no-progress --json --threads 1 --csv '@DIR@' --integrator " +
        integrator;
    const std::string alone = Run(args, std::string(integrator) + "alone", 0);
    EXPECT_GT(alone.size(), 2000u);
    EXPECT_EQ(Run(args, std::string(integrator) + "one", 1), alone);
    EXPECT_EQ(Run(args, std::string(integrator) + "two", 2), alone) << integrator;
  }
}

TEST_F(MpiJob, GenFitWritesWhatOneProcessWrites) {
  const std::string args =
      "genfit '" + file +
      "' --var TH1,9,0.4,0 --var PH1,9,0.4,0 --var DE1,3,0.1,0 --json --no-progress "
      "--coeffs-csv '@DIR@-c.csv' --rays-csv '@DIR@-r.csv'";
  const std::string alone = Run(args, "fitalone", 0);
  EXPECT_NE(alone.find("\"rays\":243"), std::string::npos) << alone.substr(0, 300);
  EXPECT_EQ(Run(args, "fittwo", 2), alone);
}

// Ranks on machines that hold other things under the same names: another user folder (other
// ray-set settings), another system file, another subcommand and ray count. Every rank traces
// the root's inputs, and the job writes what the root's command writes alone.
TEST_F(MpiJob, EveryRankRunsTheRootsCommandOnTheRootsInputs) {
  auto settingsIn = [](const std::string& folder, int n, int mode) {
    // The user folder of PELMORA_HOME.
    std::filesystem::create_directories(folder + "data/");
    RaySettings s = DefaultRaySettings();
    s.n = n;
    s.mode = mode;
    EXPECT_TRUE(SaveRaySettings(folder + "data/" + kRayBackupFile, s));
  };
  const std::string mine = home.path() + "root/", theirs = home.path() + "other/";
  settingsIn(mine, 100, kModeRandom);
  settingsIn(theirs, 300, kModeStepped);
  const std::string other = std::filesystem::path(PELMORA_BINARY).parent_path().string() +
                            "/Examples/MicroprobeTriplet.pvsx";
  const std::string rootArgs = "env PELMORA_HOME='" + mine + "' '" + PELMORA_BINARY + "' trace '" +
                               file + "' --seed 3 --no-progress --json --threads 1 --csv '@DIR@'";
  const std::string otherArgs = "env PELMORA_HOME='" + theirs + "' '" + PELMORA_BINARY +
                                "' genfit '" + other +
                                "' -n 300 --seed 9 --threads 1 --csv '@DIR@-other'";
  const std::string alone = RunLine(rootArgs, "rootalone");
  EXPECT_NE(alone.find("\"n\":100"), std::string::npos) << alone.substr(0, 400);
  const std::string mpi =
      std::string(PELMORA_MPIEXEC) + " --oversubscribe -np 1 " + rootArgs + " : -np 1 " + otherArgs;
  EXPECT_EQ(RunLine(mpi, "rootjob"), alone);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "rootjob-other"));
}

TEST_F(MpiJob, AFailureOnEveryRankEndsTheJob) {
  const std::string out = home.path() + "bad.out";
  EXPECT_EQ(Shell(std::string(PELMORA_MPIEXEC) + " --oversubscribe -np 2 '" + PELMORA_BINARY +
                      "' trace /nonexistent.pvsx",
                  out),
            1);
  EXPECT_NE(Slurp(out + ".err").find("pelmora: cannot open /nonexistent.pvsx"), std::string::npos);
}

} // namespace
} // namespace pelmora
