/*
 * Tests number formatting and parsing that keep a decimal point whatever the process locale. It
 * also covers trimming number text and engineering notation with unit prefixes. Further tests
 * cover narrowing text to single bytes, axis ticks and their labels, a strict whole-string real
 * parser, and turning Latin-1 text into UTF-8.
 */
#include "util/numtext.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// The first argument of FormatFixed and FormatGeneral is the digit count. FormatFixed with -1
// gives no decimals, so 2.6 rounds to 3. FormatInt zero-pads to the width after the sign, as in
// -005, never cuts a wider number and handles the most negative int.
TEST(NumberText, FixedGeneralAndInt) {
  EXPECT_EQ(FormatFixed(3, 2), "2.000");
  EXPECT_EQ(FormatFixed(-1, 2.6), "3");
  EXPECT_EQ(FormatFixed(4, -0.00005), "-0.0001"); // printf rounds the exact binary value
  EXPECT_EQ(FormatFixed(2, float(0.1f)), "0.10");
  EXPECT_EQ(FormatGeneral(4, 1234567.0), "1.235e+06");
  EXPECT_EQ(FormatGeneral(6, 0.0001), "0.0001");
  EXPECT_EQ(FormatGeneral(-3, 26.0), "3e+01");
  EXPECT_EQ(FormatInt(5, 3), "005");
  EXPECT_EQ(FormatInt(1234, 3), "1234");
  EXPECT_EQ(FormatInt(5, 0), "5");
  EXPECT_EQ(FormatInt(-5, 3), "-005");
  EXPECT_EQ(FormatInt(-2147483647 - 1), "-2147483648");
}

// Skipping happens only when neither locale could be set, so the locale then needs no restoring.
TEST(NumberText, FormattingIgnoresTheProcessLocale) {
  // A desktop toolkit sets LC_NUMERIC from the environment; our files must keep the point.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(FormatFixed(2, 1.5), "1.50");
  double v = 0;
  EXPECT_EQ(ParseReals("2.25", &v, 1), 1);
  EXPECT_EQ(v, 2.25);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Trailing zeros and a bare point go, as do leading zeros, so "0.500" becomes ".5" and an all-zero
// value becomes empty. Text after the number such as " mm" is dropped, while exponent forms are
// left untouched.
TEST(NumberText, TrimNumberText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},          {"0.000", ""},     {"1.590", "1.59"},          {"-0.50", "-0.5"},
      {"2.0", "2"},      {"0.500", ".5"},   {"12.000", "12"},           {"100", "100"},
      {"007", "7"},      {"100.0", "100"},  {"100.000", "100"},         {"10.50 ", "10.5"},
      {"3.000 mm", "3"}, {"  20.00", "20"}, {"1.000e+05", "1.000e+05"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrimNumberText(c.in), c.out) << "\"" << c.in << "\"";
}

TEST(NumberText, FormatEng) {
  const int metre = kEngUnitMetre * 256 + kEngPrefixNone;
  struct Case {
    int kind;
    int digits;
    double value;
    const char* out;
  } cases[] = {
      {metre, 3, 0.0012, "1.2 mm"},
      {metre, 3, 999, "999 m"},
      {metre, 3, 1000, "1 km"},
      {metre, 3, 1500, "1.5 km"},
      {metre, 3, 0, "0m"},
      {metre, 3, -0.0254, "-25.4 mm"},
      {metre, 4, 123.456, "123.5 m"},
      {metre, -2, 0.5, "500.00 mm"},
      {kEngUnitMetre * 256 + 5, 3, 0, "0mm"}, // input in mm
      {kEngUnitMetre * 256 + 5, 3, 2500, "2.5 m"},
      {kEngUnitTime * 256 + kEngPrefixNone, 3, 3725, "01:02:05"},
      {kEngUnitHertz * 256 + kEngPrefixNone, 3, 2.5e9, "2.5 GHz"},
      // Below the smallest prefix the number is still written, with its significant digits.
      {metre, 3, 1.5e-18, ".0015 fm"},
      {metre, 3, 1e-18, ".001 fm"},
      {kEngUnitByte * 256 + 9, 2, 1e-300, "0 fB"}, // scaling underflows: still a number
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatEng(c.kind, c.digits, c.value), c.out) << c.value;
}

// Numbers are picked out of free text, and the last argument caps how many are stored. Empty
// fields between separators give nothing, and an overflowing value is stored as infinity.
TEST(NumberText, ParseReals) {
  double v[4] = {};
  EXPECT_EQ(ParseReals("x = 1.5, y = -2e3", v, 4), 2);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], -2000);
  EXPECT_EQ(ParseReals("1,2,,3", v, 2), 2);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(ParseReals("no digits here", v, 4), 0);
  // "1-2" gives one value, not 1 and -2.
  EXPECT_EQ(ParseReals("1-2", v, 4), 1); // the read stops inside the run
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(ParseReals("e 5", v, 4), 1); // a lone e yields no value
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(ParseReals(".5;1e-3;-.25", v, 4), 3);
  EXPECT_EQ(v[2], -0.25);
  EXPECT_EQ(ParseReals("1e999", v, 1), 1);
  EXPECT_TRUE(std::isinf(v[0]));
}

// An integer too large for 32 bits is clamped to 2147483647, and "-+4" yields no value. Hex mode
// reads digits without a prefix and skips words that are not hex, and an unknown mode (9) reads
// nothing.
TEST(NumberText, ParseIntsHexAndFloats) {
  std::int32_t i[4] = {};
  EXPECT_EQ(ParseInts("a=12, b=-7;+3 -+4", i, 4), 3);
  EXPECT_EQ(i[0], 12);
  EXPECT_EQ(i[1], -7);
  EXPECT_EQ(i[2], 3);
  EXPECT_EQ(ParseInts("99999999999", i, 1), 1);
  EXPECT_EQ(i[0], 2147483647);
  std::uint32_t h[2] = {};
  EXPECT_EQ(ParseNumbers("0F0F0002 zz ff", kParseHex, h, 2), 2);
  EXPECT_EQ(h[0], 0x0F0F0002u);
  EXPECT_EQ(h[1], 0xFFu);
  float f[2] = {};
  EXPECT_EQ(ParseNumbers("0.25 x 3", kParseFloat, f, 2), 2);
  EXPECT_EQ(f[0], 0.25f);
  EXPECT_EQ(f[1], 3.0f);
  EXPECT_EQ(ParseNumbers("1 2", 9, f, 2), 0);
}

TEST(NumberText, ParseNeverReadsPastTheText) {
  // The view ends inside a longer buffer: the digits after it must not be read.
  const char buffer[] = "12.5,7";
  double v[2] = {};
  // Only "12" lies inside the view, so ".5" and "7" are never seen.
  EXPECT_EQ(ParseReals(std::string_view(buffer, 2), v, 2), 1);
  EXPECT_EQ(v[0], 12);
}

// UTF-8 or UTF-16 input is narrowed to one byte per character by keeping each code point's low
// byte. The output is cut to leave room for the terminator: 8 bytes hold 7 characters. The fourth
// argument is how many bytes are cleared first, and the fifth caps the characters written.
TEST(NumberText, ToNarrowTakesLowBytesAndCuts) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ToNarrow(buf, sizeof buf, std::string_view("MQU3"), sizeof buf), 4u);
  EXPECT_STREQ(buf, "MQU3");
  EXPECT_EQ(buf[7], '\0'); // cleared first
  EXPECT_EQ(ToNarrow(buf, sizeof buf, std::string_view("a longer name")), 7u);
  EXPECT_STREQ(buf, "a longe");
  EXPECT_EQ(ToNarrow(buf, sizeof buf, std::string_view("\xC2\xB5m 5\xE2\x82\xAC")), 5u);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xB5); // U+00B5 micro sign
  EXPECT_EQ(static_cast<unsigned char>(buf[4]), 0xAC); // U+20AC euro: its low byte
  EXPECT_EQ(ToNarrow(buf, sizeof buf, std::u16string_view(u"\u0141od\u017a"), 0, 2), 2u);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x41);
  EXPECT_EQ(buf[1], 'o');
  EXPECT_EQ(buf[2], '\0');
  EXPECT_EQ(ToNarrow(buf, 0, std::string_view("x")), 0u);
}

// Ticks are multiples of one round step lying inside [lo, hi], so -0.37..0.41 uses step 0.2 and
// starts at -0.2, since -0.4 is outside. A zero span, NaN, or a span whose width overflows to
// infinity gives no ticks.
TEST(NumText, AxisTicksAreRoundNumbersInsideTheSpan) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
  } cases[] = {
      {0, 10, {0, 2, 4, 6, 8, 10}},
      {-0.37, 0.41, {-0.2, 0, 0.2, 0.4}},
      {995, 1012, {995, 1000, 1005, 1010}},
      {-3e-4, 3e-4, {-3e-4, -2e-4, -1e-4, 0, 1e-4, 2e-4, 3e-4}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = AxisTicks(c.lo, c.hi);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
    for (std::size_t k = 0; k < t.size(); ++k)
      EXPECT_NEAR(t[k], c.ticks[k], 1e-12 * std::fabs(c.hi)) << c.lo;
  }
  EXPECT_FALSE(std::signbit(AxisTicks(0, 5).front())); // "0", never "-0"
  EXPECT_TRUE(AxisTicks(1, 1).empty());
  EXPECT_TRUE(AxisTicks(0, std::nan("")).empty());
  EXPECT_TRUE(AxisTicks(-1e308, 1e308).empty());
}

// All labels share the precision needed to tell neighbours apart, so 0 beside ±0.2 is written
// "0.0". Very small steps switch to exponent form.
TEST(NumText, TickLabelsTellTheTicksApart) {
  EXPECT_EQ(TickLabels({-0.2, 0, 0.2}), (std::vector<std::string>{"-0.2", "0.0", "0.2"}));
  EXPECT_EQ(TickLabels({995, 1000, 1005}), (std::vector<std::string>{"995", "1000", "1005"}));
  EXPECT_EQ(TickLabels({-5e-11, 0, 5e-11}), (std::vector<std::string>{"-5e-11", "0", "5e-11"}));
}

// The whole text, apart from surrounding spaces, must be one finite number. A comma decimal,
// trailing letters, NaN and overflow are refused.
TEST(NumText, WholeRealsAreWholeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"1.5", true, 1.5}, {" -0.25 ", true, -0.25}, {"+3", true, 3},   {"1e3", true, 1000},
               {"0,2", false, 0},  {"1e999", false, 0},      {"abc", false, 0}, {"", false, 0},
               {"  ", false, 0},   {"nan", false, 0},        {"2x", false, 0}};
  for (const Case& c : cases) {
    double v = 42;
    EXPECT_EQ(ParseWholeReal(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text; // untouched when refused
  }
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// Text that is valid UTF-8 is kept as it is. Otherwise every byte is taken as Latin-1, so one
// overlong, surrogate or cut-off sequence converts the whole string, as in \xD8 becoming \xC3\x98.
TEST(TextAsUtf8, Latin1BecomesUtf8AndUtf8Stays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Linse \xD8 5 mm", "Linse \xC3\x98 5 mm"},     // Latin-1
      {"Linse \xC3\x98 5 mm", "Linse \xC3\x98 5 mm"}, // UTF-8 already
      {"\xE2\x82\xAC 3", "\xE2\x82\xAC 3"},           // the euro sign, three bytes
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},               // an overlong form is no UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},   // nor is a surrogate
      {"cut \xC3", "cut \xC3\x83"},                   // nor a sequence that breaks off
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextAsUtf8(c.in), c.out) << c.in;
}

} // namespace
} // namespace pelmora
