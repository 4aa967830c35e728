/*
 * Checks element values against allowed ranges. ElementRanges gives one table per element kind,
 * naming each value by the record field it is stored under, and ValueOf and ComponentValueOf turn
 * those names into addresses. RangeRefusal builds the refusal text for one value, which is empty
 * when the value passes. FirstRangeProblem checks the element's table, then the user-given mass,
 * then each multipole component; ElementRangeRefusal and ElementLabel turn the first problem into
 * message text.
 */
#include "model/value_ranges.h"

#include "model/element.h"
#include "model/multipole.h"
#include "util/numtext.h"

#include <cmath>
#include <cstring>

namespace pelmora {
namespace {

// Upper bounds at or above this count as open: RangeRefusal names no upper limit for them.
constexpr double kHuge = 1e300;

// Where a value of the records sits, by the name it is stored under.
const double* ValueOf(const TElement& e, const char* field) {
  // Names not listed here give null, and FirstRangeProblem then skips that range.
  if (std::strcmp(field, "Radius") == 0) return &e.data.Radius;
  if (std::strcmp(field, "DesignLength") == 0) return &e.data.DesignLength;
  // atoi reads the digits after "v[" and stops at "]"; slots outside 0..23 give null.
  if (std::strncmp(field, "v[", 2) == 0) {
    const int slot = std::atoi(field + 2);
    return slot >= 0 && slot < 24 ? &e.data.v[slot] : nullptr;
  }
  return nullptr;
}

const double* ComponentValueOf(const TMultipole& m, const char* field) {
  if (std::strcmp(field, "radius") == 0) return &m.radius;
  // Same scheme for components, with slots 0..13.
  if (std::strncmp(field, "ffCoeff[", 8) == 0) {
    const int slot = std::atoi(field + 8);
    return slot >= 0 && slot < 14 ? &m.ffCoeff[slot] : nullptr;
  }
  return nullptr;
}

} // namespace

const std::vector<ValueRange>& ElementRanges(int elType) {
  // Built once on the first call; the returned references stay valid for the rest of the program.
  static const std::vector<ValueRange> kSource = {
      {"v[0]", "mass number A", "", 1, 300, false, false, true},
      {"v[1]", "atomic number Z", "", 1, 120, false, false, true},
      {"v[2]", "charge state Q", "", -120, 120, false, true, true},
      {"v[3]", "full width X of the object", "um", 0, 1e6},
      {"v[4]", "full width Y of the object", "um", 0, 1e6},
      {"v[5]", "full angle TH", "mr", 0, 1000},
      {"v[6]", "full angle PH", "mr", 0, 1000},
      {"v[7]", "absolute energy spread", "keV", 0, 1e6},
      {"v[8]", "relative energy spread", "%", 0, 100},
      {"v[9]", "source energy E0", "MeV", 0, 1e5, true},
      {"v[10]", "ion mass given by the user", "u", 0, 1000},
      {"v[11]", "mass choice (0 the nuclide table, 1 the given mass)", "", 0, 1, false, false,
       true},
  };
  static const std::vector<ValueRange> kSlit = {
      {"v[0]", "full width X of the opening", "um", 0, 1e6},
      {"v[1]", "full width Y of the opening", "um", 0, 1e6},
      {"v[2]", "grid bar width X", "um", 0, 1e6},
      {"v[3]", "grid bar width Y", "um", 0, 1e6},
      {"v[4]", "slit shape (0 to 3)", "", 0, 3, false, false, true},
  };
  static const std::vector<ValueRange> kMultipole = {
      {"Radius", "design radius", "mm", 0, 1000, true},
      {"DesignLength", "design length of a lens", "m", 0, 100, true},
      {"v[0]", "turns per pole", "", 0, 1e6},
  };
  static const std::vector<ValueRange> kTube = {
      {"DesignLength", "wall length of a beam tube", "m", 0, 100},
      {"v[0]", "full aperture X of a beam tube", "mm", 0, 1000, true},
      {"v[1]", "full aperture Y of a beam tube", "mm", 0, 1000, true},
      {"v[2]", "tube shape (0 rectangular, 1 elliptical)", "", 0, 1, false, false, true},
  };
  // Only the ripple and shift values of a link block are checked here.
  static const std::vector<ValueRange> kLink = {
      {"v[11]", "relative ripple", "%", 0, 100},
      {"v[12]", "shift", "%", -100, 100},
      {"v[13]", "ripple type (0 to 3)", "", 0, 3, false, false, true},
      {"v[14]", "absolute ripple", "", 0, kHuge},
  };
  // Kinds without a table get no checks.
  static const std::vector<ValueRange> kNone;
  switch (elType) {
  case kKindSource:
    return kSource;
  case kKindSlit:
    return kSlit;
  case kKindMultipole:
    return kMultipole;
  case kKindTube:
    return kTube;
  case kKindLink:
    return kLink;
  default:
    return kNone;
  }
}

// Each listed value is checked on every component that FirstRangeProblem does not skip.
const std::vector<ValueRange>& ComponentRanges() {
  // Z0 may be negative: an edge behind the centre (a very short effective length) is handled.
  static const std::vector<ValueRange> kComponent = {
      {"radius", "bore radius", "mm", 0, 1000, true},
      {"ffCoeff[2]", "fringe length ZL of the entrance", "m", 0, 100},
      {"ffCoeff[3]", "fringe length ZL of the exit", "m", 0, 100},
  };
  return kComponent;
}

// name, when given, replaces the field name in the text. Checks run in order: finite, non-zero,
// bounds, then whole. The bound tests are written as negations so that they also fail on NaN. An
// empty string means the value passes.
std::string RangeRefusal(const ValueRange& r, double value, const char* name) {
  const std::string field = name ? name : r.field;
  if (!std::isfinite(value)) return field + " is not a finite number";
  const std::string unit = r.unit[0] ? std::string(" ") + r.unit : std::string();
  const std::string is = field + " is " + FormatGeneral(10, value) + unit + ": the " + r.meaning;
  if (r.nonZero && value == 0) return is + " must not be 0";
  const bool low = r.lowerOpen ? !(value > r.lower) : !(value >= r.lower);
  if (low || !(value <= r.upper)) {
    std::string range = r.lowerOpen ? "above " + FormatGeneral(10, r.lower) + unit
                                    : "at least " + FormatGeneral(10, r.lower) + unit;
    // With an upper bound of kHuge (the absolute ripple), the text names only the lower limit.
    if (r.upper < kHuge) range += " and at most " + FormatGeneral(10, r.upper) + unit;
    return is + " must be " + range;
  }
  if (r.whole && value != std::floor(value)) return is + " must be a whole number";
  return {};
}

RangeProblem FirstRangeProblem(const TElement& e) {
  for (const ValueRange& r : ElementRanges(e.data.ElType)) {
    const double* value = ValueOf(e, r.field);
    // Stops at the first failing value; component -1 marks a value of the element itself.
    if (value && !RangeRefusal(r, *value).empty()) return {&r, -1, *value};
  }
  // A mass of the user's own must be one.
  static const ValueRange kGivenMass{"v[10]", "ion mass given by the user", "u", 0, 1000, true};
  // Only when v[11] is exactly 1, the case in which IonMass uses the given mass, is v[10] checked
  // again against kGivenMass.
  if (e.data.ElType == kKindSource && e.data.v[11] == 1 &&
      !RangeRefusal(kGivenMass, e.data.v[10]).empty())
    return {&kGivenMass, -1, e.data.v[10]};
  // Only multipoles have components.
  if (e.data.ElType != kKindMultipole) return {};
  for (int k = 0; k < e.MultipoleCount(); ++k) {
    const TMultipole& m = *e.Multipole(k);
    // A component that a file left out altogether (its version 0) stays empty and carries no field.
    if (m.version == 0 && m.order == 0) continue;
    for (const ValueRange& r : ComponentRanges()) {
      const double* value = ComponentValueOf(m, r.field);
      // The returned range points into static tables, so it stays valid after return.
      if (value && !RangeRefusal(r, *value).empty()) return {&r, k, *value};
    }
  }
  return {};
}

std::string ElementRangeRefusal(const TElement& e) {
  const RangeProblem p = FirstRangeProblem(e);
  if (!p.range) return {};
  const std::string why = RangeRefusal(*p.range, p.value);
  // Components are shown counting from 1: component index 0 reads "component 1: ...".
  return p.component < 0 ? why : "component " + std::to_string(p.component + 1) + ": " + why;
}

// Prefers the system-level description, then the design record's, then ElementName(). number comes
// from the caller and is not read from the element.
std::string ElementLabel(const TElement& e, int number) {
  std::string name =
      e.sys.SysDescr[0]
          ? std::string(e.sys.SysDescr, strnlen(e.sys.SysDescr, sizeof e.sys.SysDescr))
          : std::string(e.data.Descr, strnlen(e.data.Descr, sizeof e.data.Descr));
  if (name.empty()) name = e.ElementName();
  return "element " + std::to_string(number) + " (" + name + ")";
}

} // namespace pelmora
