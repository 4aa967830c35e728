#include "ui/shell/console_presenter.h"

#include "app/console.h"
#include "app/session.h"

namespace pelmora {

ConsolePresenter::ConsolePresenter(Session& session, TpmTTY& tty, ConsoleView& view)
    : session_(session), tty_(tty), view_(view) {}

void ConsolePresenter::Type(const std::string& text) {
  // Only printable characters reach the line: a pasted line break is not an Enter.
  std::string clean;
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  if (clean.empty()) return;
  tty_.Type(clean);
  view_.ShowLines(tty_.lines());
}

void ConsolePresenter::Press(Key key) {
  switch (key) {
  case Key::Enter: {
    const std::string command = tty_.TakeCommand();
    if (!refusal_.empty() && !command.empty())
      tty_.AddLine(refusal_);
    else
      (void)session_.ExecuteCommand(command);
    tty_.NewPrompt();
    break;
  }
  case Key::Up:
    tty_.RecallAbove();
    break;
  case Key::Backspace:
    tty_.Backspace();
    break;
  case Key::Down:
  case Key::Left:
  case Key::Right:
    break; // the caret goes back to the end of the input line
  }
  view_.ShowLines(tty_.lines());
}

void ConsolePresenter::Click() {
  Refresh();
}

void ConsolePresenter::Refresh() {
  view_.ShowLines(tty_.lines());
}

} // namespace pelmora
