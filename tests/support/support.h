#pragma once
// Helpers shared by the tests: a prompter that records messages, a fatal handler that throws,
// a temporary PELMORA_HOME, and a tolerance check that prints actual, expected and difference.

#include "base/console.h"
#include "base/report.h"
#include "tracing/run.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmora::test {

/// Records every message and answers with a fixed answer (the safe answer by default).
class RecordingPrompter : public Prompter {
public:
  RecordingPrompter() { SetPrompter(this); }
  ~RecordingPrompter() override { SetPrompter(nullptr); }
  MessageAnswer Ask(const Message& message) override {
    messages.push_back(message);
    return hasAnswer ? answer : SafeAnswer(message.buttons);
  }
  [[nodiscard]] std::string Texts() const {
    std::string all;
    for (const Message& m : messages)
      all += m.text + "|";
    return all;
  }
  std::vector<Message> messages;
  bool hasAnswer = false;
  MessageAnswer answer = MessageAnswer::Ok;
};

/// Thrown by the fatal handler that FatalTrap installs.
struct FatalCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// While alive, "the program ends" throws FatalCalled instead of exiting.
class FatalTrap {
public:
  FatalTrap();
  ~FatalTrap();
};

/// A fresh temporary folder set as PELMORA_HOME while alive (removed afterwards).
class TempHome {
public:
  TempHome();
  ~TempHome();
  [[nodiscard]] const std::string& path() const { return path_; } // ends in '/'
private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

/// A file's bytes (empty when it cannot be read).
[[nodiscard]] std::string Slurp(const std::string& path);

/// |actual - expected| <= tolerance, printing all three and the difference on failure.
::testing::AssertionResult Near(double actual, double expected, double tolerance);

/// Keeps every console line.
class RecordingConsole : public ConsoleSink {
public:
  void AddLine(const std::string& t) override { lines.push_back(t); }
  std::vector<std::string> lines;
};

/// A stop control whose user stops the run after `allow` checks; it records what it was told.
class StubStop : public StopControl {
public:
  explicit StubStop(int allow) : allow_(allow) {}
  bool StartMonitor() override { return ++starts > 0; }
  void SetProgressRange(int kind, int, int upper) override {
    rangeKind = kind;
    range = upper;
  }
  void SetProgress(int position, int kind) override {
    last = position;
    progressKind = kind;
  }
  bool MonitorRunning() override { return checks++ < allow_; }
  bool StopMonitor() override { return ++stops > 0; }
  int starts = 0, stops = 0, checks = 0, range = -1, rangeKind = -1, last = -1, progressKind = -1;

private:
  int allow_;
};

} // namespace pelmora::test
