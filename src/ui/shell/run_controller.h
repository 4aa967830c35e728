#pragma once
// Long runs (trace, optimiser, aberration fit) on one worker thread, one at a time, so that the
// windows keep painting. The run asks its stop control after every ray: the sentry's end and the
// main window's Stop button both answer "stop". Console lines written by the run wait in a queue
// that the user-interface thread drains.

#include "base/console.h"
#include "tracing/run.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {

class RunController {
public:
  /// sentry: the stop control with the companion process (none: the Stop button alone).
  explicit RunController(StopControl* sentry = nullptr);
  /// A run still going is stopped and waited for.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  /// Starts `work` on the worker thread; `done` runs afterwards on the thread that calls Poll or
  /// Wait. False, and nothing started, while another run is going.
  bool Start(std::string name, std::function<void()> work, std::function<void()> done = {});
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  /// The Stop button: the run ends after the ray in progress.
  void RequestStop() { stopRequested_ = true; }
  [[nodiscard]] bool stopRequested() const { return stopRequested_; }
  /// From the user-interface thread's timer: when the run has ended, joins it, ends a sentry the
  /// Stop button left open, and runs `done`. True when a run ended now.
  bool Poll();
  /// Waits for the run to end (then as Poll).
  void Wait();
  /// The sentry for the runs to come (not while a run goes on).
  void SetSentry(StopControl* sentry) {
    if (!busy_) stop_.SetSentry(sentry);
  }
  /// The stop control that runs use.
  [[nodiscard]] StopControl& stop() { return stop_; }

private:
  class Stop : public StopControl {
  public:
    Stop(RunController& owner, StopControl* sentry) : owner_(owner), sentry_(sentry) {}
    bool StartMonitor() override { return sentry_ ? sentry_->StartMonitor() : true; }
    void SetProgressRange(int kind, int lower, int upper) override {
      if (sentry_) sentry_->SetProgressRange(kind, lower, upper);
    }
    void SetProgress(int position, int kind) override {
      if (sentry_) sentry_->SetProgress(position, kind);
    }
    bool MonitorRunning() override {
      return !owner_.stopRequested_ && (!sentry_ || sentry_->MonitorRunning());
    }
    bool StopMonitor() override { return sentry_ ? sentry_->StopMonitor() : true; }
    StopControl* sentry() { return sentry_; }
    void SetSentry(StopControl* sentry) { sentry_ = sentry; }

  private:
    RunController& owner_;
    StopControl* sentry_;
  };

  void Finish();

  Stop stop_;
  std::thread worker_;
  std::function<void()> done_;
  std::string name_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopRequested_{false};
};

/// A console sink that writes straight through on its owner's thread and queues the lines of
/// any other thread until the owner drains them (into `drained`, or the same target).
class QueuedConsole : public ConsoleSink {
public:
  explicit QueuedConsole(ConsoleSink& target, ConsoleSink* drained = nullptr);
  void AddLine(const std::string& text) override;
  /// On the owner's thread: passes the queued lines on, in order; returns how many.
  std::size_t Drain();

private:
  ConsoleSink& target_;
  ConsoleSink& drained_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::vector<std::string> queue_;
};

} // namespace pelmora
