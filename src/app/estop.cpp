#include "app/estop.h"

#include "files/xmlstore.h"
#include "util/fileio.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace pelmora {

TpmEstop::TpmEstop(std::string monitorPath, std::vector<std::string> sentry)
    : monitorPath_(std::move(monitorPath)), sentry_(std::move(sentry)) {}

TpmEstop::~TpmEstop() {
  if (process_.started() && !process_.ended) StopMonitor();
}

void TpmEstop::Release() {
  store_.reset();
  std::remove(monitorPath_.c_str());
}

bool TpmEstop::StartMonitor() {
  if (process_.started() && ProcessRunning(process_)) {
    StopMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A run the user stopped leaves its store and file (and a reaped process) behind.
  Release();
  process_ = ProcessInfo{};
  store_ = std::make_unique<TDataStoreXml>(monitorPath_, "PelmoraMonitor", "Section", 0, true);
  kind_ = position_ = lower_ = upper_ = 0;
  Write();
  if (!sentry_.empty()) process_ = LaunchProcess(sentry_, 1);
  if (process_.started()) {
    for (int k = 0; k < 10 && !ProcessRunning(process_); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

void TpmEstop::Write() {
  if (!store_) return;
  // The four entries, each written only after the one before it of its pair.
  if (store_->Bind(false, "Data", nullptr, kXmlInt32, 1, &kind_, "init|type") == 1) {
    int limits[2] = {lower_, upper_};
    store_->Bind(false, "Data", nullptr, kXmlInt32, 2, limits, "init|lim");
  }
  if (store_->Bind(false, "Data", nullptr, kXmlInt32, 1, &kind_, "pos|type") == 1)
    store_->Bind(false, "Data", nullptr, kXmlInt32, 1, &position_, "pos|pos");
  // Written whole and renamed into place, so the sentry never reads half a file; a file that
  // cannot be written is not reported.
  lastWrite_ = std::chrono::steady_clock::now();
  const std::string text = store_->Text();
  (void)WriteFileAtomically(monitorPath_, text.data(), text.size(), nullptr, false);
}

void TpmEstop::SetProgressRange(int kind, int lower, int upper) {
  kind_ = kind;
  lower_ = lower;
  upper_ = upper;
  Write();
}

void TpmEstop::SetProgress(int position, int kind) {
  position_ = position;
  kind_ = kind;
  // The sentry shows the position to a person: a fresh file every 20 ms is plenty, and a run of
  // fast rays does not spend its time rewriting it.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastWrite_ < std::chrono::milliseconds(20)) return;
  Write();
}

bool TpmEstop::MonitorRunning() {
  if (!process_.started()) return true; // no sentry: the run cannot be stopped this way
  return ProcessRunning(process_);
}

bool TpmEstop::StopMonitor() {
  bool ended = false;
  if (process_.started() && !process_.ended) {
    ended = TerminateProcess(process_);
    if (ended) process_ = ProcessInfo{};
  }
  Release();
  return ended;
}

} // namespace pelmora
