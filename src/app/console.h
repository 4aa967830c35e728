#pragma once
// The console's model: the last 32 lines, the prompt "pel> " and the input line, line entry and
// the recall of the line above. The desktop pane draws it; the command-line program echoes it.

#include "base/console.h"

#include <deque>
#include <string>

namespace pelmora {

class TpmTTY : public ConsoleSink {
public:
  static constexpr std::size_t kMaxLines = 32;
  static constexpr const char* kPrompt = "pel> ";

  /// While 32 or more lines are held, drops the first; then appends the text. Forwards the line
  /// to the echo sink when one is set.
  void AddLine(const std::string& text) override;
  /// Appends a fresh prompt line: the input line.
  void NewPrompt();
  /// Typing: text added to the input line.
  void Type(const std::string& text);
  /// A line written while the user may be typing: it goes above the input line (a line that
  /// begins with the prompt), which stays the last line as it was.
  void AddLineAboveInput(const std::string& text) {
    if (lines_.empty() || lines_.back().rfind(kPrompt, 0) != 0) {
      AddLine(text);
      return;
    }
    const std::string input = lines_.back();
    lines_.pop_back();
    AddLine(text);
    lines_.push_back(input);
    if (lines_.size() > kMaxLines) lines_.pop_front();
  }
  /// Backspace: the last character of the input line goes.
  void Backspace() {
    if (!lines_.empty() && !lines_.back().empty()) lines_.back().pop_back();
  }
  /// Enter: the input line becomes the command (the prompt removed when it begins with it).
  [[nodiscard]] std::string TakeCommand() const;
  /// Up arrow: with at least three lines, a copy of the line above the input line is appended
  /// (without the 32-line trimming), so that it can be edited and entered again.
  void RecallAbove();

  [[nodiscard]] const std::deque<std::string>& lines() const { return lines_; }
  /// Every line added is also written here (the terminal of the command-line program).
  void SetEcho(ConsoleSink* echo) { echo_ = echo; }

private:
  std::deque<std::string> lines_;
  ConsoleSink* echo_ = nullptr;
};

} // namespace pelmora
