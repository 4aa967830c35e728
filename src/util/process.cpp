/*
 * Starts programs with posix_spawnp and tracks them through ProcessInfo: ProcessRunning polls with
 * a non-blocking waitpid, and TerminateProcess signals the child's process group. Once the child
 * is reaped, ended is set, so later calls return false without waiting on a pid the system may
 * have reused.
 */
#include "util/process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelmora {

ProcessInfo LaunchProcess(const std::vector<std::string>& commandLine, int /*showMode*/) {
  ProcessInfo info;
  // An empty command starts nothing, and the pid stays 0.
  if (commandLine.empty() || commandLine[0].empty()) return info;
  std::vector<char*> argv;
  argv.reserve(commandLine.size() + 1);
  for (const std::string& arg : commandLine)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Input comes from /dev/null and every descriptor from 3 upward is closed, while 1 and 2 stay
  // shared with this process.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  // The child starts with no blocked signals, and with SIGTERM, SIGINT and SIGPIPE at their
  // default action even where this process ignores them.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child lead a group whose id is its own pid, which is the group that
  // kill(-pid) in TerminateProcess reaches.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == 0 && pid > 0) info.pid = pid;
  return info;
}

bool ProcessRunning(ProcessInfo& process) {
  if (!process.started() || process.ended) return false;
  int status = 0;
  const pid_t r = waitpid(process.pid, &status, WNOHANG);
  if (r == 0) return true;
  process.ended = true;
  // Any other result, such as an error, also counts as ended but leaves exitStatus as it was.
  if (r == process.pid) process.exitStatus = status;
  return false;
}

bool TerminateProcess(ProcessInfo& process) {
  if (!ProcessRunning(process)) return false;
  // The process leads a group of its own: its children (a shell's commands) end with it.
  if (kill(-process.pid, SIGTERM) != 0) kill(process.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ProcessRunning(process)) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (kill(-process.pid, SIGKILL) != 0) kill(process.pid, SIGKILL);
      int status = 0;
      if (waitpid(process.pid, &status, 0) == process.pid) process.exitStatus = status;
      process.ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace pelmora
