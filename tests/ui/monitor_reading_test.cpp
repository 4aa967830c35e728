#include "app/estop.h"
#include "support/support.h"
#include "ui/shell/monitor_reading.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace pelmora {
namespace {

TEST(MonitorReading, TheSentryReadsWhatTheRunWrites) {
  test::TempHome home;
  const std::string path = home.path() + kMonitorFile;
  // Nothing yet: not ok, and the file is not made by reading.
  EXPECT_FALSE(ReadMonitorFile(path).ok);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(MonitorProgressText(ReadMonitorFile(path)), "Waiting for the run");
  TpmEstop stop(path, {}); // no sentry process: the file alone
  ASSERT_TRUE(stop.StartMonitor());
  stop.SetProgressRange(0, 0, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(25)); // reports come at most every 20 ms
  stop.SetProgress(120, 0);
  const MonitorReading r = ReadMonitorFile(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.lower, 0);
  EXPECT_EQ(r.upper, 1000);
  EXPECT_EQ(r.position, 120);
  EXPECT_EQ(MonitorKindText(r.kind), "Trace run");
  EXPECT_EQ(MonitorProgressText(r), "Ray 120 of 1000");
  stop.SetProgressRange(1, 0, 400);
  EXPECT_EQ(MonitorProgressText(ReadMonitorFile(path)), "Evaluation 120 of at most 400");
  // After the run the file is gone.
  stop.StopMonitor();
  EXPECT_FALSE(ReadMonitorFile(path).ok);
  EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace pelmora
