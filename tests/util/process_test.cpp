/*
 * Tests child processes started from an argument list. ProcessRunning polls a child and, once it
 * has ended, sets ended and exitStatus. TerminateProcess ends and reaps a running child, and both
 * return false for a process that never started. Standard input of a child is /dev/null.
 */
#include "util/process.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace pelmora {
namespace {

// Polls every 10 ms, 500 times for 5000 ms, then checks once more after the last sleep.
bool WaitForEnd(ProcessInfo& p, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (!ProcessRunning(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !ProcessRunning(p);
}

TEST(Process, ChildThatEndsIsSeenAsEnded) {
  ProcessInfo p = LaunchProcess({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(WaitForEnd(p, 5000));
  EXPECT_TRUE(p.ended);
  EXPECT_TRUE(WIFEXITED(p.exitStatus));
  EXPECT_EQ(WEXITSTATUS(p.exitStatus), 3);
  // A child already reaped gives false.
  EXPECT_FALSE(TerminateProcess(p)); // nothing left to end
}

TEST(Process, RunningChildIsTerminatedAndReaped) {
  ProcessInfo p = LaunchProcess({"sleep", "30"});
  ASSERT_TRUE(p.started());
  EXPECT_TRUE(ProcessRunning(p));
  EXPECT_TRUE(TerminateProcess(p));
  // TerminateProcess has already collected the status, so no polling is needed.
  EXPECT_FALSE(ProcessRunning(p));
  EXPECT_TRUE(p.ended);
  EXPECT_TRUE(WIFSIGNALED(p.exitStatus));
}

TEST(Process, ChildWithoutStandardInputReadsEndOfFile) {
  // Standard input is /dev/null: a child that reads it ends at once instead of waiting.
  ProcessInfo p = LaunchProcess({"/bin/sh", "-c", "read line; exit 4"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(WaitForEnd(p, 5000));
  EXPECT_EQ(WEXITSTATUS(p.exitStatus), 4);
}

TEST(Process, MissingProgramGivesNoHandle) {
  EXPECT_FALSE(LaunchProcess({"/nonexistent/sentry"}).started());
  // An empty argument list starts nothing.
  EXPECT_FALSE(LaunchProcess({}).started());
  ProcessInfo none;
  EXPECT_FALSE(ProcessRunning(none));
  EXPECT_FALSE(TerminateProcess(none));
}

} // namespace
} // namespace pelmora
