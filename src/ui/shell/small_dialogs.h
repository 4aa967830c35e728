#pragma once
// The logic of the small dialogs: when the prompt dialog accepts its line, and the About
// dialog's version line.

#include <string>

namespace pelmora {

/// The prompt accepts any line without an expected count (0); with a count n it needs at least
/// n real numbers in the line.
[[nodiscard]] bool PromptAccepts(const std::string& text, int expectedNumbers);

/// "Version: " major "." minor (2 digits or more) "." build (3 digits or more), " Build date: "
/// and the date.
[[nodiscard]] std::string AboutVersionLine(int major, int minor, int build,
                                           const std::string& buildDate);

} // namespace pelmora
