#pragma once
// Where engine code writes console lines (result lines of commands, progress, messages). The
// desktop program shows them in its console pane, the command-line program prints them.

#include <string>

namespace pelmora {

class ConsoleSink {
public:
  virtual ~ConsoleSink() = default;
  virtual void AddLine(const std::string& text) = 0;
};

/// Discards every line.
class NullConsole : public ConsoleSink {
public:
  void AddLine(const std::string&) override {}
};

} // namespace pelmora
