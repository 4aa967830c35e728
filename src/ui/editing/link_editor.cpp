/*
 * Converts between the editor's kLinkRows text rows and the link terms stored in an element.
 * LinkRowsOf turns stored terms into text, CheckLinkRow colours one row, and StoreLinkRows parses
 * all rows back into terms. A row counts only when its upper-cased reference parses to
 * kParseElement against the dictionary and the system.
 */
#include "ui/editing/link_editor.h"

#include "commands/params.h"
#include "model/element.h"
#include "model/system.h"
#include "util/numtext.h"

#include <cctype>

namespace pelmora {

namespace {

bool Blank(const std::string& text) {
  // Only spaces and tabs count as blank; blank rows are skipped when storing.
  return text.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

LinkRowState CheckLinkRow(const LinkRow& row, const TpmParam& dictionary, const TSystem& system) {
  if (Blank(row.reference)) return LinkRowState::Empty;
  ParsedCommand cmd;
  return dictionary.Parse(UpperText(row.reference), system, &cmd, nullptr) == kParseElement
             ? LinkRowState::Valid
             : LinkRowState::Red;
}

std::array<LinkRow, kLinkRows> LinkRowsOf(const TElement& link, const TpmParam& dictionary) {
  std::array<LinkRow, kLinkRows> rows;
  for (int k = 0; k < kLinkRows; ++k) {
    LinkTerm t;
    // A term that cannot be read, or has code 0, leaves its row empty.
    if (!link.GetLinkTerm(k, t) || t.code == 0) continue;
    const DictionaryEntry* e = dictionary.EntryByCode(t.code);
    // A code the dictionary does not know shows as "#" and the code. The target follows as a
    // two-digit number, so target 5 of a parameter named "BTIP" shows as "BTIP05".
    rows[std::size_t(k)].reference =
        (e ? e->name : "#" + std::to_string(t.code)) + FormatInt(t.target, 2);
    // Stored operators 1 to 4 map to rows 0 to 3; any other stored value shows as 2, "*".
    rows[std::size_t(k)].op = t.op >= 1 && t.op <= 4 ? t.op - 1 : 2;
    rows[std::size_t(k)].value = TrimNumberText(FormatFixed(3, t.value));
    // If trimming leaves no text, "0" is shown.
    if (rows[std::size_t(k)].value.empty()) rows[std::size_t(k)].value = "0";
  }
  return rows;
}

bool StoreLinkRows(const std::array<LinkRow, kLinkRows>& rows, const TpmParam& dictionary,
                   const TSystem& system, TElement& link, std::string* why) {
  // Terms are built in a zeroed local array and written to the link only after every row has
  // passed, so a refusal leaves the link as it was.
  std::array<LinkTerm, kLinkRows> terms{};
  int stored = 0;
  for (int k = 0; k < kLinkRows; ++k) {
    const LinkRow& row = rows[std::size_t(k)];
    const std::string name = "Link " + std::to_string(k + 1) + ": ";
    if (Blank(row.reference)) continue;
    ParsedCommand cmd;
    const DictionaryEntry* entry = nullptr;
    if (dictionary.Parse(UpperText(row.reference), system, &cmd, &entry) != kParseElement) {
      if (why)
        *why = name + "\"" + row.reference + "\" is not a parameter of an element of the system";
      return false;
    }
    double value = 0;
    if (!ParseWholeReal(row.value, value)) {
      if (why) *why = name + "the value \"" + row.value + "\" is not a number";
      return false;
    }
    // The target must fit the 8-bit field, so only elements 1 to 255 can be linked.
    if (cmd.first < 1 || cmd.first > 255) {
      if (why) *why = name + "a link reaches elements 1 to 255 only";
      return false;
    }
    // stored++ packs valid rows together: with rows 1 and 3 filled, they take slots 0 and 1.
    LinkTerm& t = terms[std::size_t(stored++)];
    t.code = std::uint16_t(cmd.code);
    t.target = std::uint8_t(cmd.first);
    // Row operators 0 to 3 are stored as 1 to 4; any other value is stored as 3.
    t.op = std::uint8_t(row.op >= 0 && row.op <= 3 ? row.op + 1 : 3);
    t.value = value;
  }
  // Every slot is written, so the slots after the last valid row become zeroed terms.
  for (int k = 0; k < kLinkRows; ++k)
    link.SetLinkTerm(k, terms[std::size_t(k)]);
  return true;
}

} // namespace pelmora
