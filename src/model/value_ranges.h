#pragma once
// The physical range of every stored value of an element that has one, written down once: the
// files, the editors, the layout tool, the command language and the Python module check a value
// where it enters and refuse one that cannot be (a negative bore, a source of -3 MeV, a charge
// state of 0) with the field, its value and its range named. Negative excitations and negative
// charge states (negative ions) are valid; misalignments and positions need only be finite.
//
// The parameter dictionary's limits ("Parameters.CSV") bound what a console command may set;
// these ranges bound what an element may hold at all, from whatever source.

#include <string>
#include <vector>

namespace pelmora {

class TElement;

/// One stored value of an element and the range it must lie in.
struct ValueRange {
  const char* field{};   ///< the value as stored: "Radius", "DesignLength", "v[9]"; "radius" and
                         ///< "ffCoeff[2]" (ZL of the entrance) for a component
  const char* meaning{}; ///< "design radius"
  const char* unit{};    ///< "mm", or "" for none
  double lower{};
  double upper{};
  bool lowerOpen = false; ///< the value must be above lower, not at it
  bool nonZero = false;   ///< zero is not allowed within the range (the charge state)
  bool whole = false;     ///< a whole number (a choice or a count stored as a double)
};

/// The ranges of the values of an element of a kind (ElType; for multipoles also its components'
/// values), in record order. Empty for kinds whose values need only be finite (screens, bends).
[[nodiscard]] const std::vector<ValueRange>& ElementRanges(int elType);
/// The ranges of a component's values (order, bore radius, fringe lengths).
[[nodiscard]] const std::vector<ValueRange>& ComponentRanges();

/// Why a value is outside its range, "" when it is inside: "Radius is -5 mm: the design radius
/// must be above 0 mm", the value named `name` (an editor's caption) or else by its field.
[[nodiscard]] std::string RangeRefusal(const ValueRange& range, double value,
                                       const char* name = nullptr);

/// The first value of an element outside its range: which one (null when every value is in
/// range), its component (-1 for the element's own records) and the value.
struct RangeProblem {
  const ValueRange* range = nullptr;
  int component = -1;
  double value = 0;
};
[[nodiscard]] RangeProblem FirstRangeProblem(const TElement& e);

/// The first value of an element (its records and components) outside its range, named: "Radius
/// is -5 mm: the design radius must be above 0 mm", "component 2: radius is 0 mm: ...", or "v[2]
/// is 0: the charge state Q must not be 0". Empty when every value is in range.
[[nodiscard]] std::string ElementRangeRefusal(const TElement& e);

/// "element 6 (Q2)": the element's number and its description in the system (its design
/// description, or its name, when that is empty), for messages about one element.
[[nodiscard]] std::string ElementLabel(const TElement& e, int number);

} // namespace pelmora
