/*
 * Turns numbers into text and back, independent of the C locale. Fixed and general forms go
 * through std::to_chars; FormatEng gives engineering notation with SI prefixes and units;
 * TickLabels labels the steps AxisTicks picks; FormatInt pads integers with zeros. ParseNumbers
 * scans free text for runs of the characters a kind accepts and converts each run as scanf would,
 * while ParseWholeReal and ParseWholeInt demand that the whole text be a single number. ToNarrow
 * and TextAsUtf8 convert between UTF-8, UTF-16 and one-byte text, with each character keeping only
 * its low byte when narrowed.
 */
#include "util/numtext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pelmora {
namespace {

constexpr int kMaxDecimals = 1100; // enough for the exact value of any double

std::string ToChars(double value, std::chars_format format, int precision) {
  precision = std::clamp(precision, 0, kMaxDecimals);
  // 340 characters cover the integer digits of the largest double (309) plus sign and point, and
  // precision adds room for the decimals, so to_chars never runs out of space.
  std::string buffer(std::size_t(340 + precision), '\0');
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
  // Cut back to what to_chars wrote.
  buffer.resize(std::size_t(result.ptr - buffer.data()));
  return buffer;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// strtod and strtof in the "C" locale, whatever LC_NUMERIC says.
locale_t CLocale() {
  // Made once, on first use, and kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

// Decides which characters may form a run for ParseNumbers. Hex runs take neither 'x' nor a sign,
// so "0x1F" splits into the runs "0" and "1F", giving 0 and 31.
bool Accepted(char c, int kind) {
  if (IsDigit(c)) return true;
  switch (kind) {
  case kParseInt:
    return c == '-' || c == '+';
  case kParseHex:
  case kParseHex2:
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  case kParseFloat:
  case kParseDouble:
    return c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
  default:
    return false;
  }
}

// Reads one value from the start of a run, as scanf's conversion of the kind would.
bool ReadValue(const std::string& run, int kind, void* slot) {
  const char* s = run.c_str();
  char* end = nullptr;
  switch (kind) {
  case kParseInt: {
    const char* p = s;
    // strtoll would accept leading space or a lone sign; this check makes runs such as "-" and
    // "+-3" fail. A run such as "-5-3" gives -5, and the rest of it is lost.
    if (*p == '+' || *p == '-') ++p;
    if (!IsDigit(*p)) return false;
    long long v = std::strtoll(s, &end, 10);
    // Out-of-range text such as "99999999999" is clamped to INT32_MAX rather than wrapped.
    v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
    const auto value = std::int32_t(v);
    std::memcpy(slot, &value, sizeof value);
    return true;
  }
  case kParseHex:
  case kParseHex2: {
    unsigned long long v = std::strtoull(s, &end, 16);
    if (end == s) return false;
    // Values above 32 bits saturate at UINT32_MAX.
    const auto value = std::uint32_t(std::min<unsigned long long>(v, UINT32_MAX));
    std::memcpy(slot, &value, sizeof value);
    return true;
  }
  case kParseFloat: {
    // A run with no number in front, such as the lone "e" taken from a word like "temp", fails
    // here and is not counted.
    const float value = strtof_l(s, &end, CLocale());
    if (end == s) return false;
    std::memcpy(slot, &value, sizeof value);
    return true;
  }
  case kParseDouble: {
    const double value = strtod_l(s, &end, CLocale());
    if (end == s) return false;
    std::memcpy(slot, &value, sizeof value);
    return true;
  }
  default:
    return false;
  }
}

template <class Char>
std::size_t Narrow(char* buffer, std::size_t bufferSize, const Char* chars, std::size_t count,
                   std::size_t clearBytes, long maxChars) {
  // Clears up to clearBytes of the buffer, never past its size. It then copies at most
  // bufferSize-1 characters, cut further to maxChars when that is not negative, and always adds a
  // NUL. With bufferSize 8, maxChars 3 and 10 characters, 3 are copied and buffer[3] is 0.
  if (!buffer || bufferSize == 0) return 0;
  std::memset(buffer, 0, std::min(clearBytes, bufferSize));
  std::size_t limit = bufferSize - 1;
  if (maxChars >= 0) limit = std::min(limit, std::size_t(maxChars));
  const std::size_t n = std::min(limit, count);
  for (std::size_t i = 0; i < n; ++i)
    buffer[i] = char(static_cast<unsigned char>(chars[i] & 0xFF));
  buffer[n] = '\0';
  return n;
}

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = b;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    }
    // The last continuation byte sits at i + extra, so that index must lie inside the text.
    bool valid = extra > 0 && i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (valid) {
      out.push_back(cp);
      i += extra + 1;
    } else {
      // A lone 0xE9 (Latin-1 é) passes through as U+00E9.
      out.push_back(b);
      ++i;
    }
  }
  return out;
}

} // namespace

std::string FormatFixed(int decimals, double value) {
  // Negative counts are treated as 0.
  return ToChars(value, std::chars_format::fixed, std::max(decimals, 0));
}

std::string FormatGeneral(int digits, double value) {
  return ToChars(value, std::chars_format::general, std::max(digits, 0));
}

std::string FormatInt(int value, int width) {
  // Widened to long long first so that INT_MIN can be negated. The width counts digits only and
  // the sign comes after: FormatInt(-5, 3) is "-005".
  const long long v = value;
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (width > 0 && digits.size() < std::size_t(width))
    digits.insert(0, std::size_t(width) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

// Strips leading zeros and spaces and any trailing non-digits, such as a unit. Trailing zeros
// after a decimal point go, and then the bare point: "1.000" becomes "1" and "0.50" becomes ".5",
// while "100" stays.
std::string TrimNumberText(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && (text[first] == '0' || text[first] == ' '))
    ++first;
  std::string s(text.substr(first));
  while (!s.empty() && !IsDigit(s.back()))
    s.pop_back();
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0')
      s.pop_back();
    // Zeros before the decimal point belong to the integer part and stay.
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string FormatEng(int kind, int digits, double value) {
  static const char* const kPrefix[] = {"T", "G", "M", "k", "", "m", "u", "n", "p", "f"};
  static const char* const kUnit[] = {"", "m", "s", "deg", "Hz", "B", "C", "", "r"};
  // Bits above the low byte pick the unit; an index outside 0 to 8, including a negative kind,
  // gives no unit.
  const int unit = (kind >> 8) >= 0 && (kind >> 8) <= 8 ? (kind >> 8) : 0;
  // The low byte is the prefix the input value is given in: 0 is T, 4 none, 9 f.
  const int prefix = std::clamp(kind & 0xFF, 0, 9);
  if (!std::isfinite(value)) {
    std::string word = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return word + " " + kUnit[unit];
  }
  // Base units: one multiplication or division by an exact power of ten.
  const int inExp = 12 - 3 * prefix;
  double v = std::fabs(value);
  v = inExp >= 0 ? v * std::pow(10.0, inExp) : v / std::pow(10.0, -inExp);

  // Time always prints as hh:mm:ss, whatever digits says, without sign, and with hours capped at
  // INT_MAX: 3725 s gives "01:02:05".
  if (unit == kEngUnitTime) {
    const double capped = std::min(v, 3600.0 * INT_MAX);
    const int hours = int(capped / 3600);
    const double rest = capped - 3600.0 * hours;
    const int minutes = int(rest / 60);
    const int seconds = int(rest - 60.0 * minutes);
    return FormatInt(hours, 2) + ":" + FormatInt(minutes, 2) + ":" + FormatInt(seconds, 2);
  }
  // Zero keeps the caller's input prefix.
  if (v == 0) return std::string("0") + kPrefix[prefix] + kUnit[unit];

  // q at prefix index l is v / 10^(12 - 3l): for decimal steps computed as one correctly rounded
  // operation, so that 1000 m is exactly 1 km.
  const bool binary = unit == kEngUnitByte;
  auto scaled = [&](int l) {
    if (binary) return v * 1e-12 * std::pow(1024.0, l);
    const int e = 12 - 3 * l;
    return e >= 0 ? v / std::pow(10.0, e) : v * std::pow(10.0, -e);
  };
  // Walks from T toward f until q reaches 1, so the largest prefix giving q >= 1 wins. For 0.0042
  // base units, l=4 gives 0.0042 and l=5 (m) gives 4.2.
  int l = 0;
  double q = scaled(0);
  while (q < 1 && l < 10)
    q = scaled(++l);
  // Nothing reached 1 even at f: stay at f with q below 1.
  if (l == 10) {
    l = 9;
    q = scaled(9);
  }
  int decimals = 0;
  if (digits >= 1) {
    if (q > 0 && q < 1) // below the smallest prefix: keep the significant digits visible
      decimals = digits - 1 - int(std::max(std::floor(std::log10(q)), -400.0));
    else if (q >= 10 && q <= 100)
      decimals = digits - 2;
    else if (q > 100)
      decimals = digits - 3;
    else // 1 to 10, and what is too small to scale at all
      decimals = digits - 1;
  } else {
    // Negative digits give a fixed count of decimals and skip trimming. With q = 4.2 and digits 3,
    // the branch above yields 2 decimals, then "4.20" trims to "4.2".
    decimals = -digits;
  }
  std::string number = FormatFixed(decimals, value < 0 ? -q : q);
  if (digits >= 0) number = TrimNumberText(number);
  if (q == 0) number = "0"; // underflowed in scaling: "0", not an empty text
  return number + " " + kPrefix[l] + kUnit[unit];
}

int ParseNumbers(std::string_view text, int kind, void* output, int n) {
  // Values are written packed, width bytes each, through memcpy, so output needs no alignment but
  // must hold n of them.
  if (kind < kParseInt || kind > kParseDouble || n <= 0 || !output) return 0;
  const std::size_t width = kind == kParseDouble ? 8 : 4;
  auto* out = static_cast<unsigned char*>(output);
  int count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < n) {
    while (i < text.size() && !Accepted(text[i], kind))
      ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && Accepted(text[i], kind))
      ++i;
    const std::string run(text.substr(start, i - start));
    // A run that does not convert is not counted, and its slot is reused by the next run.
    if (ReadValue(run, kind, out + width * std::size_t(count))) ++count;
    // The character that ended the run was not accepted, so skipping it loses nothing.
    ++i; // past the character that ended the run
  }
  return count;
}

int ParseReals(std::string_view text, double* output, int n) {
  return ParseNumbers(text, kParseDouble, output, n);
}

int ParseInts(std::string_view text, std::int32_t* output, int n) {
  return ParseNumbers(text, kParseInt, output, n);
}

std::size_t ToNarrow(char* buffer, std::size_t bufferSize, std::string_view text,
                     std::size_t clearBytes, long maxChars) {
  // Decoded first so that one character becomes one byte: "é" (C3 A9) becomes 0xE9.
  const std::u32string chars = DecodeUtf8(text);
  return Narrow(buffer, bufferSize, chars.data(), chars.size(), clearBytes, maxChars);
}

std::size_t ToNarrow(char* buffer, std::size_t bufferSize, std::u16string_view text,
                     std::size_t clearBytes, long maxChars) {
  // UTF-16 units are narrowed one by one, so a surrogate pair gives two bytes.
  return Narrow(buffer, bufferSize, text.data(), text.size(), clearBytes, maxChars);
}

std::string CommaTextCell(std::string_view cell) {
  // A space, comma, quote or control character makes the cell quoted, with inner quotes doubled:
  // a"b becomes "a""b". An empty cell stays empty and unquoted.
  const bool quote = std::any_of(cell.begin(), cell.end(), [](char c) {
    return c == ' ' || c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (!quote) return std::string(cell);
  std::string out = "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<double> AxisTicks(double lo, double hi) {
  std::vector<double> ticks;
  const double span = hi - lo;
  // Rejects hi <= lo, NaN and infinite bounds by returning no ticks.
  if (!(span > 0) || !std::isfinite(span) || !std::isfinite(lo)) return ticks;
  // Aims at about six intervals, rounding the raw step up to 1, 2, 5 or 10 times a power of ten.
  // For lo 0 and hi 7, raw is 1.17, the step 2, and the ticks 0, 2, 4, 6.
  const double raw = span / 6;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double f : {1.0, 2.0, 5.0, 10.0})
    if (f * power >= raw) {
      step = f * power;
      break;
    }
  // Counted in whole steps, so that 0 is exactly 0 and the ends do not drift.
  const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
  // More than 100 ticks gives none at all; the negated test also catches NaN.
  if (!(last - first < 100)) return ticks;
  for (double k = first; k <= last; ++k)
    ticks.push_back(k * step + 0.0); // + 0.0: no negative zero
  return ticks;
}

std::vector<std::string> TickLabels(const std::vector<double>& ticks) {
  const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  // Decimals follow the step: 0.5 gives ceil(0.301) = 1, while steps of 1 and above give 0. A
  // single tick counts as step 1.
  const int decimals = std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 12);
  double largest = 0;
  for (const double t : ticks)
    largest = std::max(largest, std::fabs(t));
  std::vector<std::string> labels;
  for (double v : ticks) {
    if (std::fabs(v) < 1e-300) v = 0; // no "-0"
    // More than 4 decimals, or any value of a million or more, switches every label to three
    // significant digits in %g form.
    if (decimals <= 4 && largest < 1e6) {
      labels.push_back(FormatFixed(decimals, v));
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "%.3g", v);
      labels.emplace_back(text);
    }
  }
  return labels;
}

bool ParseWholeInt(std::string_view text, int& value) {
  double v = 0;
  // Goes through ParseWholeReal, so "1e3" and "4.0" give 1000 and 4 while "4.5" fails. The ±2e9
  // bound lies inside int's range.
  if (!ParseWholeReal(text, v) || v != std::floor(v) || std::fabs(v) > 2e9) return false;
  value = int(v);
  return true;
}

bool ParseWholeReal(std::string_view text, double& value) {
  const std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string_view::npos) return false;
  // Trims spaces and tabs only. One leading '+' is dropped because from_chars does not take it;
  // "++1" still fails.
  text = text.substr(a, text.find_last_not_of(" \t") - a + 1);
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars must consume the whole rest, so "12abc" fails; a lone "+" leaves empty text and
  // fails. Infinities and NaN are refused.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
      !std::isfinite(v))
    return false;
  value = v;
  return true;
}

std::string FirstUpper(std::string text) {
  // Only ASCII a to z change, whatever the locale.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

std::string UpperText(std::string text) {
  for (char& c : text)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

} // namespace pelmora

namespace pelmora {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    int extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte would lie past the end.
    if (i + std::size_t(extra) >= t.size()) return false; // cut off
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(t[i + std::size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Starting at 0xC2 already excludes overlong two-byte forms. Three- and four-byte forms are
    // checked here against their smallest code point, and a lead F4 is checked against U+10FFFF.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += std::size_t(extra) + 1;
  }
  return true;
}

} // namespace

std::string TextAsUtf8(std::string_view text) {
  // Valid UTF-8 passes through unchanged. Anything else is read as Latin-1, each byte one code
  // point, so 0xE9 becomes C3 A9. A single bad byte converts the whole text, and any valid
  // multi-byte sequences in it become two characters per byte.
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

} // namespace pelmora
