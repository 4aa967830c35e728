/*
 * Keeps the console's lines, at most kMaxLines of them, with the input line last. AddLine and
 * NewPrompt drop the oldest lines first. Type and Backspace edit the last line, and TakeCommand
 * reads it back without its prompt.
 */
#include "app/console.h"

namespace pelmora {

void TpmTTY::AddLine(const std::string& text) {
  while (lines_.size() >= kMaxLines)
    lines_.pop_front();
  lines_.push_back(text);
  if (echo_) echo_->AddLine(text);
}

void TpmTTY::NewPrompt() {
  while (lines_.size() >= kMaxLines)
    lines_.pop_front();
  lines_.emplace_back(kPrompt);
}

void TpmTTY::Type(const std::string& text) {
  if (lines_.empty()) lines_.emplace_back();
  lines_.back() += text;
}

std::string TpmTTY::TakeCommand() const {
  if (lines_.empty()) return {};
  const std::string& line = lines_.back();
  const std::string prompt = kPrompt;
  return line.rfind(prompt, 0) == 0 ? line.substr(prompt.size()) : line;
}

void TpmTTY::RecallAbove() {
  // lines_[size - 2] is the line just above the input line: with "A", "B", "pel> x" held, "B" is
  // appended and becomes the new last line.
  if (lines_.size() >= 3) lines_.push_back(lines_[lines_.size() - 2]);
}

} // namespace pelmora
