#pragma once
// The parameter dictionary and the command language: every value a user, a link block or the
// optimiser changes by name, and the console's global commands, come from "Parameters.CSV".
//
// A command is NAME[first[,last]][operator[value]]: EXC3=1.25 sets the excitation of element 3,
// EXC3,5*1.1 multiplies it for elements 3 to 5, EXC3 queries it, EXC queries every element.

#include "model/runs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class TSystem;

/// One dictionary entry; 144 bytes in the cache file.
struct DictionaryEntry {
  char name[16] = {}; ///< command word, upper case
  char shortLabel[16] = {};
  char description[64] = {}; ///< used in result lines
  char units[16] = {};
  std::int32_t kindMask = 0; ///< ElMask bits it applies to; -1 global command; 0 unusable
  std::int32_t spare = 0;
  std::int32_t code = 0; ///< parameter code, or the action tag of a global command
  double lower = 0;
  double upper = 0; ///< limits clamp only when upper > lower
};

constexpr std::size_t kDictionaryEntrySize = 144;

/// The parsed form of a command: code, first and last element number, operator, value.
using ParsedCommand = ParamRef;

enum ParseResult : int {
  kParseElement = 0,          ///< an element command; the command is filled
  kParseUnknown = 1,          ///< no entry matches, or the entry cannot be used
  kParseAmbiguous = 2,        ///< three or more entries match
  kParseOutOfRange = 4,       ///< the element range is outside the system
  kParseWrongKind = 8,        ///< an element of the range does not take the parameter
  kParseGlobalArguments = 16, ///< a global command with an element range, operator or value
  kParseGlobal = 32,          ///< a global command: code is the action tag, op is -1
  kParseIncomplete = 64,      ///< an arithmetic operator without a readable value
  kParseAbbreviated = 128     ///< a global command that writes a file, not typed in full
};

/// Global commands that write a file or end the program run only when typed in full.
[[nodiscard]] bool GlobalNeedsFullName(int tag);

enum CommandOperator : std::int32_t {
  kOpGlobal = -1,
  kOpNone = 0,
  kOpAdd = 1,
  kOpSubtract = 2,
  kOpMultiply = 3,
  kOpDivide = 4,
  kOpSet = 5,
  kOpQuery = 6,
  kOpLess = 7,
  kOpGreater = 8,
};

/// ops 1..5 applied to current (division by 0 keeps it), anything else keeps it; then clamped
/// into [lower, upper] when upper > lower.
[[nodiscard]] double Combine(int op, double current, double value, double lower, double upper);

/// Splits a line by the comma-text rules: commas and unquoted blanks separate fields, a field
/// may be enclosed in double quotes (a doubled quote inside stands for one).
[[nodiscard]] std::vector<std::string> SplitCommaText(std::string_view line);

/// An entry from the nine fields of a dictionary line: false with the reason for a line that does
/// not give one (fewer than nine fields, a text too long for its slot, a name that is not letters,
/// an integer or a finite limit that does not read in full, a lower limit above the upper).
bool ReadEntryFields(const std::vector<std::string>& fields, DictionaryEntry& entry,
                     std::string* why);
/// The same, giving an entry with kind mask 0 for a line that does not give a usable one.
[[nodiscard]] DictionaryEntry EntryFromFields(const std::vector<std::string>& fields);

/// The dictionary's CSV text: a header line, then one entry per line (blank lines skipped).
/// lines counts the lines read, header and blank lines included. False with "line N: why"
/// for the first bad line, or "no entries".
bool ParseDictionaryCsv(std::string_view text, std::vector<DictionaryEntry>& entries,
                        std::int32_t& lines, std::string* why);

class TpmParam {
public:
  /// Loads the dictionary from csvPath, through its binary cache (the CSV name with ".prBin") in
  /// cacheFolder: the cache is rebuilt when missing, older than the CSV file or of the wrong size.
  /// Neither file present: "Can't find the command dictionary file: <csv> or <cache>" and the
  /// program ends; so does a CSV with a bad line or no entries ("The command dictionary file is
  /// damaged: <csv>, line N: why"), whatever cache there is. A cache that cannot be written leaves
  /// the entries read from the CSV in use; a damaged cache is rebuilt from the CSV.
  TpmParam(const std::string& csvPath, const std::string& cacheFolder);
  /// A dictionary of the given entries (tests).
  explicit TpmParam(std::vector<DictionaryEntry> entries);

  /// Parses a command (already trimmed; the console upper-cases it) against the system. Returns
  /// a ParseResult; on success fills cmd and, when given, the entry that matched. A value after
  /// the operator must be a number in full, else the command is incomplete. When the range is
  /// refused (kParseOutOfRange, kParseWrongKind) cmd and the entry still tell what was asked,
  /// for the message.
  int Parse(std::string_view text, const TSystem& system, ParsedCommand* cmd,
            const DictionaryEntry** matched = nullptr) const;

  /// The first entry with this code; null when none.
  [[nodiscard]] const DictionaryEntry* EntryByCode(int code) const;
  /// The first entry with this code whose kind mask shares a bit with elMask; null when none.
  [[nodiscard]] const DictionaryEntry* EntryForKind(int code, std::int32_t elMask) const;
  /// The entry's name and, when n > 0, n with at least two digits (EXC03); empty when no entry.
  [[nodiscard]] std::string ParamLabel(int code, int n) const;
  /// The entry's short label and, when n > 0, n without leading zeros (TH1).
  [[nodiscard]] std::string ParamShortLabel(int code, int n) const;
  /// The names sorted alphabetically without regard to case.
  [[nodiscard]] const std::vector<std::string>& Names() const { return names_; }
  [[nodiscard]] const std::vector<DictionaryEntry>& entries() const { return entries_; }
  /// Whether the cache was read (true) or rebuilt from the CSV (false).
  [[nodiscard]] bool readFromCache() const { return fromCache_; }

private:
  void SortNames();
  std::vector<DictionaryEntry> entries_;
  std::vector<std::string> names_;
  bool fromCache_ = false;
};

/// Encodes and decodes one 144-byte cache record.
void EncodeEntry(const DictionaryEntry& e, unsigned char out[kDictionaryEntrySize]);
void DecodeEntry(const unsigned char in[kDictionaryEntrySize], DictionaryEntry& e);

} // namespace pelmora
