#pragma once
// Child processes (the stop-control sentry, installers): started from an argument vector, polled
// for their end without waiting, and ended on request.

#include <string>
#include <vector>

namespace pelmora {

/// A started child process. pid 0 means none. Once the process has ended and been reaped,
/// `ended` is set and `exitStatus` holds its wait status.
struct ProcessInfo {
  int pid = 0;
  bool ended = false;
  int exitStatus = 0;
  [[nodiscard]] bool started() const { return pid > 0; }
};

/// Starts commandLine[0] (looked up on PATH when it holds no '/') with the remaining arguments,
/// in a process group of its own, with standard input from /dev/null and no other inherited
/// descriptors. The show mode of a desktop window is accepted and ignored. Returns a ProcessInfo
/// whose pid is 0 when the process could not be started.
[[nodiscard]] ProcessInfo LaunchProcess(const std::vector<std::string>& commandLine,
                                        int showMode = 1);

/// True while the process has not ended. Reaps it when it has.
[[nodiscard]] bool ProcessRunning(ProcessInfo& process);

/// Ends a running process and its process group (SIGTERM, then SIGKILL after two seconds) and
/// reaps it. Returns true
/// when a running process was ended; false when there was none or it had already ended.
bool TerminateProcess(ProcessInfo& process);

} // namespace pelmora
