#pragma once
// A screen as text: the caption of its page and its statistics table.

#include <string>
#include <vector>

namespace pelmora {

struct ScreenPage;

/// The screen's description (its name when the description is empty), ": z = " and z with four
/// decimals; with an axial offset beyond 1e-6 m, " m (+ " or " m (- ", the offset in mm and " mm)".
[[nodiscard]] std::string ScreenCaption(const ScreenPage& page);

/// The statistics table: a header row ("", "x(um)", "y(um)", "th(mr)", "ph(mr)", "dp/p(%)"), the
/// rows Mean, FWHM, Min, Max, Range over all hits, and the row Trans with the hits shown, the
/// ray counter and their ratio in percent.
[[nodiscard]] std::vector<std::vector<std::string>> ScreenTable(const ScreenPage& page,
                                                                long passing, long rayCount);

/// A table value: "%.3f" for 0.001 <= |v| < 1000, otherwise "%8.3e"; dp/p always "%.3f".
[[nodiscard]] std::string TableNumber(double value, bool dpp);

} // namespace pelmora
