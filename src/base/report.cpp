/*
 * Holds the process-wide prompter and fatal handler behind one mutex and routes ShowMessage and
 * Fatal through them. The lock is held only while a pointer or handler is read or swapped; Ask and
 * the fatal handler run after it is released, so either may call SetPrompter or SetFatalHandler
 * without blocking on the mutex.
 */
#include "base/report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pelmora {
namespace {

std::mutex gSeamMutex;
StderrPrompter gDefaultPrompter;
Prompter* gPrompter = nullptr;
FatalHandler gFatalHandler;

} // namespace

MessageAnswer SafeAnswer(MessageButtons buttons) {
  switch (buttons) {
  case MessageButtons::Ok:
    return MessageAnswer::Ok;
  case MessageButtons::YesNo:
    return MessageAnswer::No;
  case MessageButtons::RetryIgnoreClose:
    return MessageAnswer::Close;
  }
  return MessageAnswer::Ok;
}

MessageAnswer StderrPrompter::Ask(const Message& message) {
  std::string text = message.text;
  // Trailing line breaks are cut so that each message prints as exactly one stderr line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), text.c_str());
  return SafeAnswer(message.buttons);
}

Prompter& CurrentPrompter() {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  // The reference stays in use after the lock is released, so an installed prompter must outlive
  // any call that got it.
  return gPrompter ? *gPrompter : gDefaultPrompter;
}

void SetPrompter(Prompter* prompter) {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  gPrompter = prompter;
}

MessageAnswer ShowMessage(MessageKind kind, const std::string& caption, const std::string& text,
                          MessageButtons buttons) {
  return CurrentPrompter().Ask(Message{kind, caption, text, buttons});
}

void SetFatalHandler(FatalHandler handler) {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  gFatalHandler = std::move(handler);
}

void Fatal(const std::string& message) {
  // The handler is copied under the lock and called outside it.
  FatalHandler handler;
  {
    std::lock_guard<std::mutex> lock(gSeamMutex);
    handler = gFatalHandler;
  }
  if (handler) {
    handler(message);
    // Reached only when the handler returns; Fatal is [[noreturn]], so the process must end here.
    std::abort();
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

} // namespace pelmora
