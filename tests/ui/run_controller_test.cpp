#include "ui/shell/run_controller.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace pelmora {
namespace {

// A stand-in sentry whose process can "end".
class FakeSentry : public StopControl {
public:
  bool StartMonitor() override { return alive = true; }
  void SetProgressRange(int, int, int) override {}
  void SetProgress(int position, int) override { last = position; }
  bool MonitorRunning() override { return alive; }
  bool StopMonitor() override {
    alive = false;
    ++stopped;
    return true;
  }
  std::atomic<bool> alive{false};
  std::atomic<int> last{0};
  int stopped = 0;
};

// A run of "rays" that asks its stop control after each, as a trace does.
int Rays(StopControl& stop, int n) {
  stop.StartMonitor();
  int i = 0;
  for (; i < n; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!stop.MonitorRunning()) return i;
    stop.SetProgress(i, 0);
  }
  stop.StopMonitor();
  return i;
}

TEST(RunController, OneRunAtATimeAndItsEndOnTheCallersThread) {
  FakeSentry sentry;
  RunController runs(&sentry);
  int traced = -1, doneCalls = 0;
  const auto caller = std::this_thread::get_id();
  std::thread::id doneThread;
  ASSERT_TRUE(runs.Start(
      "Trace", [&] { traced = Rays(runs.stop(), 200); },
      [&] {
        ++doneCalls;
        doneThread = std::this_thread::get_id();
      }));
  EXPECT_TRUE(runs.busy());
  EXPECT_EQ(runs.name(), "Trace");
  EXPECT_FALSE(runs.Start("Other", [] {})); // refused while the first goes on
  // The user-interface thread polls; the event loop would keep painting meanwhile.
  int polls = 0;
  while (!runs.Poll()) {
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(polls, 0);
  EXPECT_FALSE(runs.busy());
  EXPECT_EQ(traced, 200);
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(doneThread, caller);
  EXPECT_EQ(sentry.stopped, 1); // the run's own end closed the sentry
  EXPECT_FALSE(runs.Poll());
}

TEST(RunController, StopButtonAndSentryBothStopTheRun) {
  FakeSentry sentry;
  RunController runs(&sentry);
  int traced = -1;
  // The Stop button: the run ends after the ray in progress, and the open sentry is closed.
  ASSERT_TRUE(runs.Start("Trace", [&] { traced = Rays(runs.stop(), 1000000); }));
  while (sentry.last < 10)
    std::this_thread::yield();
  runs.RequestStop();
  runs.Wait();
  EXPECT_GE(traced, 10);
  EXPECT_LT(traced, 1000000);
  EXPECT_FALSE(sentry.alive);
  EXPECT_EQ(sentry.stopped, 1);
  // The sentry closed by the user: the same, and the next run starts afresh. The progress is
  // reset first: the first run may have got past 20 before it stopped (on a busy machine), and
  // closing the sentry before the second run opened it would leave that run going for minutes.
  traced = -1;
  sentry.last = 0;
  ASSERT_TRUE(runs.Start("Trace", [&] { traced = Rays(runs.stop(), 1000000); }));
  while (sentry.last < 20)
    std::this_thread::yield();
  sentry.alive = false;
  runs.Wait();
  EXPECT_GE(traced, 20);
  EXPECT_LT(traced, 1000000);
  // Destroying the controller during a run stops it and waits.
  {
    RunController other(nullptr);
    ASSERT_TRUE(other.Start("Trace", [&] { traced = Rays(other.stop(), 1000000); }));
  }
  EXPECT_LT(traced, 1000000);
}

TEST(QueuedConsole, OtherThreadsWaitForTheDrain) {
  struct Lines : ConsoleSink {
    void AddLine(const std::string& t) override { lines.push_back(t); }
    std::vector<std::string> lines;
  } target;
  QueuedConsole console(target);
  console.AddLine("own");
  EXPECT_EQ(target.lines.size(), 1u); // the owner's lines go straight through
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      console.AddLine("ray " + std::to_string(i));
  });
  worker.join();
  EXPECT_EQ(target.lines.size(), 1u);
  EXPECT_EQ(console.Drain(), 100u);
  ASSERT_EQ(target.lines.size(), 101u);
  EXPECT_EQ(target.lines[1], "ray 0");
  EXPECT_EQ(target.lines[100], "ray 99");
  EXPECT_EQ(console.Drain(), 0u);
}

} // namespace
} // namespace pelmora
