/*
 * Decides when the prompt dialog's line holds enough real numbers, and builds the About dialog's
 * version line.
 */
#include "ui/shell/small_dialogs.h"

#include "util/numtext.h"

#include <vector>

namespace pelmora {

bool PromptAccepts(const std::string& text, int expectedNumbers) {
  // A count of zero or less accepts any line, even an empty one.
  if (expectedNumbers <= 0) return true;
  std::vector<double> values(static_cast<std::size_t>(expectedNumbers));
  return ParseReals(text, values.data(), expectedNumbers) >= expectedNumbers;
}

std::string AboutVersionLine(int major, int minor, int build, const std::string& buildDate) {
  return "Version: " + std::to_string(major) + "." + FormatInt(minor, 2) + "." +
         FormatInt(build, 3) + " Build date: " + buildDate;
}

} // namespace pelmora
