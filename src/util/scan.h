#pragma once
// Reading numbers from text the way a scanf pattern of "%d", "%lf" and literal characters does
// (skip blanks before a number, a literal must match at once), independent of the locale.
// Used for the nuclide table, the single-ray entry and measured field profiles.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pelmora {

class TextScanner {
public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  /// "%d": blanks, an optional sign and decimal digits; values beyond int32 are clamped.
  bool Int(std::int32_t& value);
  /// "%lf": blanks, then the longest prefix that strtod accepts.
  bool Real(double& value);
  /// A literal character, matched without skipping blanks.
  bool Literal(char c);

  [[nodiscard]] std::size_t position() const { return pos_; }

private:
  void SkipBlanks();
  std::string_view text_;
  std::size_t pos_ = 0;
};

/// The lines of a text, each without its line end ("\n" or "\r\n"); a last line end opens no
/// line of its own. The views point into the text.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);

/// The lines of a text one at a time, as SplitLines gives them, without a list of them (a text
/// of millions of short lines costs nothing more). A copy goes on from where it was made.
class LineCursor {
public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  /// The next line; false at the end.
  bool Next(std::string_view& line) {
    if (start_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(start_, end - start_);
    start_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++index_;
    return true;
  }
  /// The 0-based number of the line Next gave last.
  [[nodiscard]] std::size_t index() const { return index_ - 1; }

private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t index_ = 0;
};

/// Reads up to n reals separated by commas ("%lf,%lf,..."): returns how many were read before the
/// first that could not be.
int ScanCommaReals(std::string_view text, double* values, int n);

} // namespace pelmora
