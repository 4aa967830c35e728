/*
 * Checks that RunQueue holds back calls a worker thread makes to a plot sink and a screens sink
 * until the owner drains them. Drain then passes them on in the order they were made. Calls on the
 * owning thread go straight through. Journal implements both sink interfaces and logs each call as
 * a word. Given as both targets, it records one interleaved order for the two.
 */
#include "ui/shell/run_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

// Writes down every call as a word, in order.
struct Journal : RayPlotSink, RunScreens {
  void BeginRay() override { log.push_back("begin"); }
  void AddPoint(double x, double, double z) override {
    // Coordinates are cut to whole numbers so the log words can be compared exactly.
    log.push_back("point " + std::to_string(int(x)) + " " + std::to_string(int(z)));
  }
  void RemoveLastRay() override { log.push_back("remove"); }
  void Redraw() override { log.push_back("redraw"); }
  void Prepare() override { log.push_back("prepare"); }
  void RegisterHit(const RayRecord& r) override { log.push_back("hit " + std::to_string(r.index)); }
  void RebuildScreens() override { log.push_back("rebuild"); }
  void ClearHits() override { log.push_back("clear"); }
  void Refresh() override { log.push_back("refresh"); }
  std::vector<std::string> log;
};

TEST(RunQueue, AWorkersCallsWaitAndArriveInOrder) {
  Journal journal;
  RunQueue queue(&journal, &journal);
  std::thread worker([&queue] {
    queue.screens().ClearHits();
    for (int ray = 0; ray < 3; ++ray) {
      queue.screens().Prepare();
      queue.plot().BeginRay();
      queue.plot().AddPoint(ray, 0, 1);
      RayRecord r;
      r.index = ray;
      queue.screens().RegisterHit(r);
    }
    queue.plot().RemoveLastRay();
    queue.plot().Redraw();
    queue.screens().Refresh();
  });
  worker.join();
  EXPECT_TRUE(journal.log.empty()); // nothing reached the windows from the worker's thread
  // 1 clear, 4 calls for each of the 3 rays, then remove, redraw and refresh: 1 + 12 + 3 = 16.
  EXPECT_EQ(queue.pending(), 16u);
  EXPECT_EQ(queue.Drain(), 16u);
  const std::vector<std::string> expected = {
      "clear", "prepare", "begin", "point 0 1", "hit 0", "prepare", "begin",  "point 1 1",
      "hit 1", "prepare", "begin", "point 2 1", "hit 2", "remove",  "redraw", "refresh"};
  EXPECT_EQ(journal.log, expected);
  // On the owner's thread a call goes straight through, after anything still queued.
  std::thread late([&queue] { queue.plot().BeginRay(); });
  late.join();
  queue.screens().RebuildScreens();
  ASSERT_GE(journal.log.size(), 2u);
  EXPECT_EQ(journal.log[journal.log.size() - 2], "begin");
  EXPECT_EQ(journal.log.back(), "rebuild");
  EXPECT_EQ(queue.pending(), 0u);
  // Absent targets take nothing.
  RunQueue none(nullptr, nullptr);
  none.plot().BeginRay();
  none.screens().Refresh();
}

} // namespace
} // namespace pelmora
