#pragma once
// The stop control of long runs: a companion sentry process shows the progress it reads from a
// small monitor file and asks for a stop by ending itself.

#include "tracing/run.h"
#include "util/process.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class TDataStoreXml;

constexpr const char* kMonitorFile = "PmMonitor.xml";

class TpmEstop : public StopControl {
public:
  /// monitorPath: the monitor file; sentry: the sentry's command line (argv).
  TpmEstop(std::string monitorPath, std::vector<std::string> sentry);
  ~TpmEstop() override;
  TpmEstop(const TpmEstop&) = delete;
  TpmEstop& operator=(const TpmEstop&) = delete;

  /// Ends what an earlier run left behind (its sentry, its store, its file), writes a fresh
  /// monitor file and starts the sentry, waiting up to 2.5 s for it to run. A sentry that cannot
  /// start leaves the run going to its end.
  bool StartMonitor() override;
  void SetProgressRange(int kind, int lower, int upper) override;
  /// Rewrites the monitor file at most every 20 ms.
  void SetProgress(int position, int kind) override;
  /// False once the sentry has ended; true while it lives, and through a run whose sentry could
  /// not be started.
  bool MonitorRunning() override;
  /// Ends the sentry, releases the store and deletes the monitor file; true when the sentry
  /// could be ended.
  bool StopMonitor() override;

  [[nodiscard]] const std::string& monitorPath() const { return monitorPath_; }
  [[nodiscard]] const ProcessInfo& process() const { return process_; }
  [[nodiscard]] bool monitoring() const { return store_ != nullptr; }

private:
  void Write();
  void Release();

  std::unique_ptr<TDataStoreXml> store_;
  std::string monitorPath_;
  std::vector<std::string> sentry_;
  ProcessInfo process_;
  int kind_ = 0;
  int position_ = 0;
  int lower_ = 0;
  int upper_ = 0;
  std::chrono::steady_clock::time_point lastWrite_{};
};

} // namespace pelmora
