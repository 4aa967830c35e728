#include "app/estop.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "util/random.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace pelmora {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Alive(int pid) {
  return kill(pid, 0) == 0;
}

class EstopTest : public ::testing::Test {
protected:
  test::TempHome home;
  std::string path = home.path() + kMonitorFile;
};

TEST_F(EstopTest, StartProgressAndCleanUp) {
  TpmEstop stop(path, {"/bin/sh", "-c", "sleep 30"});
  ASSERT_TRUE(stop.StartMonitor());
  ASSERT_TRUE(stop.process().started());
  const int pid = stop.process().pid;
  EXPECT_TRUE(stop.MonitorRunning());
  stop.SetProgressRange(1, 0, 10);
  stop.SetProgress(2, 1); // within 20 ms of the last write: kept for the next one
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop.SetProgress(3, 1);
  const std::string text = Slurp(path);
  EXPECT_NE(text.find("<PelmoraMonitor>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Data>"), std::string::npos);
  // The four entries in their order.
  const auto at = [&](const char* s) { return text.find(s); };
  EXPECT_LT(at("<type>1</type>"), at("<x0>0</x0>"));
  EXPECT_LT(at("<x1>10</x1>"), at("<pos>3</pos>"));
  EXPECT_EQ(at("<pos>2</pos>"), std::string::npos);
  EXPECT_TRUE(stop.StopMonitor());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(stop.process().started());
  EXPECT_FALSE(Alive(pid)); // ended and reaped
}

TEST_F(EstopTest, NewRunEndsTheOldSentryFirst) {
  TpmEstop stop(path, {"/bin/sh", "-c", "sleep 30"});
  stop.StartMonitor();
  const int first = stop.process().pid;
  stop.StartMonitor();
  EXPECT_FALSE(Alive(first));
  EXPECT_NE(stop.process().pid, first);
  EXPECT_TRUE(stop.MonitorRunning());
  EXPECT_TRUE(stop.StopMonitor());
}

TEST_F(EstopTest, SentryThatCannotStartLetsTheRunGoOn) {
  TpmEstop stop(path, {home.path() + "no-such-sentry"});
  EXPECT_TRUE(stop.StartMonitor());
  EXPECT_FALSE(stop.process().started());
  EXPECT_TRUE(stop.MonitorRunning());
  stop.SetProgress(1, 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(stop.StopMonitor());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(EstopTest, UserStopsARunThroughTheSentry) {
  // The stand-in ends itself once the run has reported ray 5 or later, as a user pressing Stop
  // would.
  const std::string script = "while ! grep -qE '<pos>([5-9]|[0-9]{2,})</pos>' '" + path +
                             "' 2>/dev/null; do sleep 0.01; done";
  TpmEstop stop(path, {"/bin/sh", "-c", script});
  TNucMass table;
  TSystem system(&table);
  auto source = MakeSource(1, 1, 1, 3, 10, 10, 0.1, 0.1);
  auto screen = MakeScreen(1.0);
  system.AddElement(source);
  system.AddElement(screen);
  TpmOptics tracer(system);
  TRaySet rays(system);
  ScreenCollector screens(system);
  RunContext run{&system, &tracer, &rays, &screens, &stop, nullptr, nullptr};
  SeedUniform(5);
  RaySettings s = DefaultRaySettings();
  s.n = 100000;
  s.volume = 1;
  ASSERT_EQ(RunTrace(s, run), kRunStopped);
  const std::size_t hits = screens.PageOf(2)->hits.size();
  EXPECT_GT(hits, 6u);      // the reference ray and rays 0 to 5 at least
  EXPECT_LT(hits, 100001u); // ended early, keeping what was traced
  // The stopped run leaves its file; the next run replaces it, and a normal end removes it.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(stop.MonitorRunning());
  s.n = 3; // never reaches ray 5: the sentry stays until the program ends it
  ASSERT_EQ(RunTrace(s, run), kRunDone);
  EXPECT_EQ(screens.PageOf(2)->hits.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(stop.process().started());
}

} // namespace
} // namespace pelmora
