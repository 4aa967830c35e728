/*
 * RunController runs one worker thread at a time: Start refuses while busy_ is set, launches the
 * work, and the worker sets finished_ when the work returns. Poll or Wait calls Finish, which
 * joins the thread, ends a sentry that the Stop button left open, clears busy_ and runs done on
 * the calling thread. QueuedConsole writes lines from its owning thread straight to the target and
 * queues lines from other threads under a mutex until Drain.
 */
#include "ui/shell/run_controller.h"

namespace pelmora {

RunController::RunController(StopControl* sentry) : stop_(*this, sentry) {}

RunController::~RunController() {
  // The thread is stopped and joined here, because destroying a joinable std::thread terminates
  // the program.
  RequestStop();
  Wait();
}

bool RunController::Start(std::string name, std::function<void()> work,
                          std::function<void()> done) {
  if (busy_) return false;
  if (worker_.joinable()) worker_.join(); // an earlier run that nobody polled
  name_ = std::move(name);
  done_ = std::move(done);
  // The flags are reset before the thread starts, so a new run does not inherit an earlier stop
  // request.
  stopRequested_ = false;
  finished_ = false;
  busy_ = true;
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    // finished_ is set only after work returns, so Poll never joins a thread whose work is still
    // running.
    finished_ = true;
  });
  return true;
}

void RunController::Finish() {
  worker_.join();
  // Stopped with the button: the sentry is still open and is ended here, as a run's own end
  // would end it.
  if (stopRequested_ && stop_.sentry() && stop_.sentry()->MonitorRunning())
    (void)stop_.sentry()->StopMonitor();
  busy_ = false;
  // done is moved out and busy_ cleared before it runs, so done can start another run.
  std::function<void()> done = std::move(done_);
  done_ = {};
  if (done) done();
}

bool RunController::Poll() {
  if (!busy_ || !finished_) return false;
  Finish();
  return true;
}

void RunController::Wait() {
  if (!busy_) return;
  Finish();
}

QueuedConsole::QueuedConsole(ConsoleSink& target, ConsoleSink* drained)
    : target_(target), drained_(drained ? *drained : target), owner_(std::this_thread::get_id()) {}

void QueuedConsole::AddLine(const std::string& text) {
  if (std::this_thread::get_id() == owner_) {
    target_.AddLine(text);
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(text);
}

std::size_t QueuedConsole::Drain() {
  std::vector<std::string> lines;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock and delivering outside it keeps writers waiting only for the swap.
    lines.swap(queue_);
  }
  for (const std::string& line : lines)
    drained_.AddLine(line);
  return lines.size();
}

} // namespace pelmora
