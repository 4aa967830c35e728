#pragma once
// The two seams through which the engine tells the user something: message boxes (a prompter
// that the front end installs) and fatal conditions ("the program ends").
//
// The engine never shows a window and never calls exit. A desktop front end installs a prompter
// that shows a modal message box; the command-line front end prints. The default prompter writes
// to stderr and gives the safe answer; the default fatal handler prints and exits with status 1.

#include <functional>
#include <string>

namespace pelmora {

enum class MessageKind { Warning, Error, Confirmation, Information };

enum class MessageButtons { Ok, YesNo, RetryIgnoreClose };

enum class MessageAnswer { Ok, Yes, No, Retry, Ignore, Close };

/// One message box: kind, caption (window title), fixed text and the buttons offered.
struct Message {
  MessageKind kind = MessageKind::Information;
  std::string caption;
  std::string text;
  MessageButtons buttons = MessageButtons::Ok;
};

/// The answer that a prompter without a user gives: OK, No, Close.
MessageAnswer SafeAnswer(MessageButtons buttons);

/// Shows a message and returns the button chosen.
class Prompter {
public:
  virtual ~Prompter() = default;
  virtual MessageAnswer Ask(const Message& message) = 0;
};

/// Writes "caption: text" to stderr and gives the safe answer.
class StderrPrompter : public Prompter {
public:
  MessageAnswer Ask(const Message& message) override;
};

/// The prompter that engine code without a session of its own (kernels, utilities) reports
/// through. Never null: the default is a StderrPrompter.
Prompter& CurrentPrompter();

/// Installs a prompter; nullptr restores the default. The caller keeps ownership and must keep
/// it alive while it is installed.
void SetPrompter(Prompter* prompter);

/// Shorthand for CurrentPrompter().Ask(...).
MessageAnswer ShowMessage(MessageKind kind, const std::string& caption, const std::string& text,
                          MessageButtons buttons = MessageButtons::Ok);

using FatalHandler = std::function<void(const std::string& message)>;

/// Installs the handler of fatal conditions; an empty handler restores the default (print the
/// message to stderr and exit with status 1).
void SetFatalHandler(FatalHandler handler);

/// Ends the program through the installed handler. A handler that returns (instead of exiting
/// or throwing) makes the process abort: the caller cannot go on.
[[noreturn]] void Fatal(const std::string& message);

} // namespace pelmora
