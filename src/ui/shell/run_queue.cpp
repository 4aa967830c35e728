/*
 * Carries ray-plot and screen calls from a tracing run to the plot and screens targets. The
 * queue's own plot and screens faces turn each call into a Call record and hand it to Put. On the
 * thread that built the queue, Put applies the record at once; on any other thread it appends the
 * record under the mutex. Drain, called on the building thread, replays the appended records in
 * arrival order through Apply.
 */
#include "ui/shell/run_queue.h"

namespace pelmora {

RunQueue::RunQueue(RayPlotSink* plot, RunScreens* screens)
    : plotTarget_(plot), screensTarget_(screens), owner_(std::this_thread::get_id()) {
  plot_.q = this;
  screens_.q = this;
}

void RunQueue::Put(const Call& call) {
  if (std::this_thread::get_id() == owner_) {
    (void)Drain(); // what the worker queued comes first
    Apply(call);
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

std::size_t RunQueue::pending() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

std::size_t RunQueue::Drain() {
  std::vector<Call> calls;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock and applying after it keeps the lock short, and lets other threads
    // keep queueing while the targets run.
    calls.swap(calls_);
  }
  for (const Call& c : calls)
    Apply(c);
  return calls.size();
}

void RunQueue::Apply(const Call& c) {
  switch (c.op) {
  case Op::Begin:
    if (plotTarget_) plotTarget_->BeginRay();
    break;
  case Op::Point:
    if (plotTarget_) plotTarget_->AddPoint(c.x, c.y, c.z);
    break;
  case Op::RemoveLast:
    if (plotTarget_) plotTarget_->RemoveLastRay();
    break;
  case Op::Redraw:
    if (plotTarget_) plotTarget_->Redraw();
    break;
  case Op::Prepare:
    if (screensTarget_) screensTarget_->Prepare();
    break;
  case Op::Hit:
    if (screensTarget_) screensTarget_->RegisterHit(c.record);
    break;
  case Op::Rebuild:
    if (screensTarget_) screensTarget_->RebuildScreens();
    break;
  case Op::Clear:
    if (screensTarget_) screensTarget_->ClearHits();
    break;
  case Op::Refresh:
    if (screensTarget_) screensTarget_->Refresh();
    break;
  case Op::RunRays:
    if (screensTarget_) screensTarget_->SetRunRays(c.rays);
    break;
  }
}

} // namespace pelmora
