// The real sentry beside a trace run: it starts, lives through the run reading the monitor file,
// and when it is closed (as a user closes its window) the run stops after the ray in progress.

#include "app/estop.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/raysets.h"
#include "ui/shell/monitor_reading.h"
#include "util/folders.h"
#include "util/random.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace pelmora {
namespace {

TEST(Sentry, ClosingItStopsTheRun) {
  test::TempHome home;
  const std::string monitor = home.path() + kMonitorFile;
  TpmEstop stop(monitor, {ProgramFolder() + "pelmora-sentry", monitor});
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
  // The user: waits until the sentry has been alive through a few rays, then closes it.
  std::atomic<bool> aliveMidRun{false}, closed{false};
  std::thread user([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const MonitorReading r = ReadMonitorFile(monitor);
      const int pid = stop.process().pid;
      if (r.ok && r.position >= 50 && pid > 0) {
        aliveMidRun = ::kill(pid, 0) == 0;
        closed = ::kill(pid, SIGTERM) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  SeedUniform(5);
  RaySettings s = DefaultRaySettings();
  s.n = 1000000;
  s.volume = 1;
  const int outcome = RunTrace(s, run);
  user.join();
  ASSERT_TRUE(closed) << "the sentry did not start or the run did not report";
  EXPECT_TRUE(aliveMidRun);
  EXPECT_EQ(outcome, kRunStopped);
  const std::size_t hits = screens.PageOf(2)->hits.size();
  EXPECT_GT(hits, 50u);
  EXPECT_LT(hits, 1000001u);
}

} // namespace
} // namespace pelmora
