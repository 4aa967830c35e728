/*
 * Renders a screen page as text. The caption combines the element's description (or its name when
 * the description is empty) with its z and an optional axial offset in millimetres. The table has
 * seven rows of six cells: a header, five statistics filled from ComputeScreenSummary through
 * TableNumber, and a Trans row.
 */
#include "screens/table.h"

#include "screens/collector.h"
#include "util/numtext.h"

#include <charconv>
#include <cmath>

namespace pelmora {

std::string TableNumber(double value, bool dpp) {
  const double a = std::fabs(value);
  // dp/p is always fixed. Zero fails the lower bound and takes the exponent form, e.g. 1500 gives
  // "1.500e+03". Padding only touches short outputs such as "inf".
  if (dpp || (a >= 0.001 && a < 1000)) return FormatFixed(3, value);
  // "%8.3e": the exponent form, right-aligned in eight characters (locale-free).
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 3);
  std::string out(text, r.ptr);
  if (out.size() < 8) out.insert(0, 8 - out.size(), ' ');
  return out;
}

std::string ScreenCaption(const ScreenPage& page) {
  const TElement& e = *page.screen;
  // A zero first character of Descr counts as empty and falls back to the element's name.
  std::string text = e.data.Descr[0] ? std::string(e.data.Descr) : e.ElementName();
  text += ": z = " + FormatFixed(4, e.cen);
  // The offset is in metres. Example: -0.0025 adds " m (- 2.5000 mm)".
  if (std::fabs(page.offset) > 1e-6)
    text += std::string(page.offset > 0 ? " m (+ " : " m (- ") +
            FormatFixed(4, std::fabs(page.offset) * 1000) + " mm)";
  return text;
}

std::vector<std::vector<std::string>> ScreenTable(const ScreenPage& page, long passing,
                                                  long rayCount) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"", "x(um)", "y(um)", "th(mr)", "ph(mr)", "dp/p(%)"});
  ScreenSummary s;
  ComputeScreenSummary(page, s);
  const char* names[5] = {"Mean", "FWHM", "Min", "Max", "Range"};
  for (int r = 0; r < 5; ++r) {
    std::vector<std::string> row{names[r]};
    for (int c = 0; c < 5; ++c) {
      const CoordSummary& v = s.coord[c];
      // Row r takes the r-th statistic of each coordinate; column c 4 is dp/p and is always fixed.
      const double values[5] = {v.mean, v.fwhm, v.min, v.max, v.range};
      row.push_back(TableNumber(values[r], c == 4));
    }
    rows.push_back(row);
  }
  std::vector<std::string> trans{"Trans", std::to_string(passing), std::to_string(rayCount)};
  // The percentage needs at least one ray to avoid dividing by zero; resize then pads the row with
  // empty cells to the header's six.
  trans.push_back(rayCount >= 1 ? FormatFixed(3, 100.0 * double(passing) / double(rayCount)) + " %"
                                : "");
  trans.resize(6);
  rows.push_back(trans);
  return rows;
}

} // namespace pelmora
