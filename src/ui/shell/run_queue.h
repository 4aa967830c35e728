#pragma once
// What a run on the worker thread hands to the windows: ray-plot points and hits on the screens.
// On the owner's (user-interface) thread calls go straight to the targets; from any other thread
// they wait, in order, in one queue that the owner drains in batches on its timer.

#include "tracing/ray.h"
#include "tracing/run.h"

#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

class RunQueue {
public:
  /// The targets: the envelope window's plot data and the screens (either may be absent).
  RunQueue(RayPlotSink* plot, RunScreens* screens);

  /// What the tracer and the run are given.
  [[nodiscard]] RayPlotSink& plot() { return plot_; }
  [[nodiscard]] RunScreens& screens() { return screens_; }

  /// On the owner's thread: replays the queued calls on the targets, in order; returns how many.
  std::size_t Drain();
  /// Calls waiting (for tests and for the timer's choice to redraw).
  [[nodiscard]] std::size_t pending();

private:
  enum class Op {
    Begin,
    Point,
    RemoveLast,
    Redraw,
    Prepare,
    Hit,
    Rebuild,
    Clear,
    Refresh,
    RunRays
  };
  struct Call {
    Op op;
    RayRecord record{};
    double x = 0, y = 0, z = 0;
    long rays = 0;
  };
  void Put(const Call& call);
  void Apply(const Call& call);

  struct PlotFace : RayPlotSink {
    RunQueue* q = nullptr;
    void BeginRay() override { q->Put({Op::Begin}); }
    void AddPoint(double x, double y, double z) override {
      Call c{Op::Point};
      c.x = x;
      c.y = y;
      c.z = z;
      q->Put(c);
    }
    void RemoveLastRay() override { q->Put({Op::RemoveLast}); }
    void Redraw() override { q->Put({Op::Redraw}); }
  };
  struct ScreensFace : RunScreens {
    RunQueue* q = nullptr;
    void Prepare() override { q->Put({Op::Prepare}); }
    void RegisterHit(const RayRecord& r) override {
      Call c{Op::Hit};
      c.record = r;
      q->Put(c);
    }
    void RebuildScreens() override { q->Put({Op::Rebuild}); }
    void ClearHits() override { q->Put({Op::Clear}); }
    void Refresh() override { q->Put({Op::Refresh}); }
    void SetRunRays(long rays) override {
      Call c{Op::RunRays};
      c.rays = rays;
      q->Put(c);
    }
  };

  RayPlotSink* plotTarget_;
  RunScreens* screensTarget_;
  PlotFace plot_;
  ScreensFace screens_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

} // namespace pelmora
