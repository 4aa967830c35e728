/*
 * Scans numbers from text independently of the locale. A TextScanner keeps a position in a
 * borrowed string_view, and each read except Literal skips blanks first. On success a read moves
 * past what it consumed; on failure the position stays just after the blanks.
 */
#include "util/scan.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>

namespace pelmora {
namespace {

locale_t CLocale() {
  // The locale is created once and shared, and strtod_l with it reads '.' as the decimal point
  // whatever LC_NUMERIC says.
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

void TextScanner::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_]))
    ++pos_;
}

bool TextScanner::Int(std::int32_t& value) {
  SkipBlanks();
  std::size_t p = pos_;
  bool negative = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
  const std::size_t digits = p;
  long long v = 0;
  while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
    // Digits past 10^10 are consumed but no longer added, because the value already lies beyond
    // int32, so "-99999999999" clamps to INT32_MIN.
    if (v < 10000000000LL) v = v * 10 + (text_[p] - '0');
    ++p;
  }
  // A sign without digits is not a number, and the sign is not consumed.
  if (p == digits) return false;
  v = negative ? -v : v;
  value = std::int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  pos_ = p;
  return true;
}

bool TextScanner::Real(double& value) {
  SkipBlanks();
  // strtod needs a terminated string; a number is never longer than this window in practice,
  // and a longer run of digits still parses to the same value class.
  const std::size_t window = std::min<std::size_t>(text_.size() - pos_, 400);
  const std::string copy(text_.substr(pos_, window));
  char* end = nullptr;
  const double v = strtod_l(copy.c_str(), &end, CLocale());
  if (end == copy.c_str()) return false;
  value = v;
  pos_ += std::size_t(end - copy.c_str());
  return true;
}

bool TextScanner::Literal(char c) {
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

int ScanCommaReals(std::string_view text, double* values, int n) {
  TextScanner s(text);
  int count = 0;
  while (count < n) {
    // Literal does not skip blanks, so "1.5, 2" gives 2 values but "1.5 ,2" gives only 1.
    if (count > 0 && !s.Literal(',')) break;
    if (!s.Real(values[count])) break;
    ++count;
  }
  return count;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // One trailing \r is dropped, so "a\r\nb\n" gives "a" and "b", and "\n\n" gives two empty
    // lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

} // namespace pelmora
