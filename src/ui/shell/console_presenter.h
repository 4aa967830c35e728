#pragma once
// The console pane's logic over the console model: keys and clicks become line entry, recall and
// commands run through the session's dispatch; the view draws the lines with the caret at the end.

#include <deque>
#include <string>

namespace pelmora {

class Session;
class TpmTTY;

class ConsoleView {
public:
  virtual ~ConsoleView() = default;
  /// Shows every line (the last is the input line) with the caret at its end.
  virtual void ShowLines(const std::deque<std::string>& lines) = 0;
};

class ConsolePresenter {
public:
  enum class Key { Enter, Up, Down, Left, Right, Backspace };

  ConsolePresenter(Session& session, TpmTTY& tty, ConsoleView& view);

  /// Printable text typed at the caret (always the end of the input line).
  void Type(const std::string& text);
  void Press(Key key);
  /// A click puts the caret back at the end of the input line.
  void Click();
  /// Lines written by others (a run, the banner): draw them.
  void Refresh();
  /// While a run goes on, commands that would change the system or start another run are
  /// answered with a "? " line instead (empty: none refused).
  void SetRefusal(std::string line) { refusal_ = std::move(line); }

private:
  Session& session_;
  TpmTTY& tty_;
  ConsoleView& view_;
  std::string refusal_;
};

} // namespace pelmora
