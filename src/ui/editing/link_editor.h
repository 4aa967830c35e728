#pragma once
// The link editor's rows: a parameter reference such as "BTIP05", an operator and a number.
// What is typed is upper-cased before it is parsed; a row whose reference is not a parameter of
// an element of the system is red, and OK is refused while any row is red.

#include <array>
#include <string>

namespace pelmora {

class TElement;
class TSystem;
class TpmParam;

constexpr int kLinkRows = 5;

struct LinkRow {
  std::string reference; ///< as typed, e.g. "btip5"
  int op = 2;            ///< 0 "+", 1 "-", 2 "*", 3 "/"
  std::string value;     ///< the number, as typed
};

enum class LinkRowState { Empty, Valid, Red };

/// A row's colour: empty, a valid element parameter, or red.
[[nodiscard]] LinkRowState CheckLinkRow(const LinkRow& row, const TpmParam& dictionary,
                                        const TSystem& system);

/// The rows of a link block as the editor shows them (references as the dictionary's name and a
/// two-digit element number, values with 3 decimals tidied).
[[nodiscard]] std::array<LinkRow, kLinkRows> LinkRowsOf(const TElement& link,
                                                        const TpmParam& dictionary);

/// Stores the rows into the link block (a copy being edited): the valid rows in turn, the
/// others closing up. False, and the block unchanged, while a row is red or a valid row's value
/// is not a number; why names the row.
bool StoreLinkRows(const std::array<LinkRow, kLinkRows>& rows, const TpmParam& dictionary,
                   const TSystem& system, TElement& link, std::string* why);

} // namespace pelmora
