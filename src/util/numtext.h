#pragma once
// Number text: how every number in a grid, a label, a console line or a CSV file is written and
// read back. Formatting and parsing are independent of the process locale (a Qt front end sets
// LC_NUMERIC from the user's environment; a decimal comma must never reach our files).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// Fixed-point with d decimals, as printf "%.<d>lf" (d < 0 counts as 0).
[[nodiscard]] std::string FormatFixed(int decimals, double value);

/// As printf "%.<d>lg" (d < 0 counts as 0).
[[nodiscard]] std::string FormatGeneral(int digits, double value);

/// Decimal integer; with width > 0 at least that many digits, zero-padded (printf "%.0<w>d").
[[nodiscard]] std::string FormatInt(int value, int width = 0);

/// Tidies number text: drops leading zeros and blanks and trailing non-digits, and in text with
/// a decimal point drops trailing zeros (and then a trailing point). "0.500" -> ".5",
/// "12.000" -> "12", "100.0" -> "100", "0.000" -> "".
[[nodiscard]] std::string TrimNumberText(std::string_view text);

/// Unit indices of FormatEng value kinds (kind = unit * 256 + input prefix index).
enum EngUnit : int {
  kEngUnitNone = 0,
  kEngUnitMetre = 1,
  kEngUnitSecond = 2,
  kEngUnitDegree = 3,
  kEngUnitHertz = 4,
  kEngUnitByte = 5,
  kEngUnitCoulomb = 6,
  kEngUnitTime = 7, ///< seconds written as hh:mm:ss
  kEngUnitRadian = 8,
};

/// Prefix index of a value given in base units (10^(12 - 3 * 4) = 1).
constexpr int kEngPrefixNone = 4;

/// Engineering notation with an SI prefix and unit: FormatEng(1 * 256 + 4, 3, 1500) = "1.5 km".
/// digits >= 1 counts significant digits (trimmed), digits < 1 gives -digits decimals.
[[nodiscard]] std::string FormatEng(int kind, int digits, double value);

/// Number-parsing kinds of ParseNumbers.
enum ParseKind : int {
  kParseInt = 0,    ///< signed decimal integer, int32 outputs
  kParseHex = 1,    ///< hexadecimal, uint32 outputs
  kParseHex2 = 2,   ///< hexadecimal, uint32 outputs
  kParseFloat = 3,  ///< single precision, float outputs
  kParseDouble = 4, ///< double precision, double outputs
};

/// A cell of comma-separated text: as it is, or in double quotes (inner quotes doubled) when it
/// holds a blank, a comma, a double quote or a control character.
[[nodiscard]] std::string CommaTextCell(std::string_view cell);

/// Reads up to n numbers from text: skips characters that cannot belong to a number of the kind,
/// reads one value from each run of characters that can, and counts the values read. Output
/// positions are 4 bytes wide for kinds 0 to 3 and 8 bytes for kind 4. Returns the count.
int ParseNumbers(std::string_view text, int kind, void* output, int n);

/// ParseNumbers with kind 4.
int ParseReals(std::string_view text, double* output, int n);

/// ParseNumbers with kind 0.
int ParseInts(std::string_view text, std::int32_t* output, int n);

/// Copies text into an 8-bit buffer of bufferSize bytes: first clears clearBytes bytes (at most
/// the buffer), then stores the low byte of every character (UTF-8 is decoded to characters
/// first) and a terminating zero. Text that does not fit is cut. maxChars < 0 means no limit.
/// Returns the number of characters stored.
std::size_t ToNarrow(char* buffer, std::size_t bufferSize, std::string_view text,
                     std::size_t clearBytes = 0, long maxChars = -1);

/// The same for UTF-16 text (as a desktop toolkit holds it).
std::size_t ToNarrow(char* buffer, std::size_t bufferSize, std::u16string_view text,
                     std::size_t clearBytes = 0, long maxChars = -1);

/// Tick positions for an axis from lo to hi: multiples of 1, 2 or 5 times a power of ten, four
/// to seven of them, all within [lo, hi]. Empty for a span that is not a positive number.
[[nodiscard]] std::vector<double> AxisTicks(double lo, double hi);
/// Labels of evenly spaced ticks: fixed decimals enough to tell them apart while they are few
/// (at most 4), otherwise the short exponent form ("5e-11").
[[nodiscard]] std::vector<std::string> TickLabels(const std::vector<double>& ticks);

/// A whole text as one finite real number (blanks around it and a leading "+" allowed); false
/// for anything else ("0,2", "1e999", "abc", an empty text).
bool ParseWholeReal(std::string_view text, double& value);
/// Reads a whole number from a text ("13", " 2 "), at most 2e9 in magnitude; false for "1.5" or
/// text.
bool ParseWholeInt(std::string_view text, int& value);

/// The text with its ASCII letters in upper case (commands and parameter names).
[[nodiscard]] std::string UpperText(std::string text);
/// A text of the records as UTF-8: kept when it is valid UTF-8 already, otherwise read as
/// Latin-1, the 8-bit text of legacy files ("Linse \xD8 5 mm" becomes "Linse Ø 5 mm").
[[nodiscard]] std::string TextAsUtf8(std::string_view text);
/// The text with its first letter in upper case ("quadrupole" -> "Quadrupole").
[[nodiscard]] std::string FirstUpper(std::string text);

} // namespace pelmora
