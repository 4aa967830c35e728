/*
 * Reads the parameter dictionary and parses commands against it. A dictionary line is split by
 * SplitCommaText, then checked and converted by ReadEntryFields, and ParseDictionaryCsv turns a
 * whole CSV text into entries. EncodeEntry and DecodeEntry move entries to and from fixed 144-byte
 * little-endian cache records. The constructor that reads files uses a current, correctly sized
 * cache when there is one; otherwise it parses the CSV and rewrites the cache. Every constructor
 * ends with SortNames, so Names() matches entries_. Parse matches a command word to an entry,
 * reads the element range, operator and value, and checks that range against the system's
 * elements.
 */
#include "commands/params.h"

#include "base/report.h"
#include "model/system.h"
#include "util/fileio.h"
#include "util/numtext.h"
#include "util/scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

// Upper bound on the bytes read from either the cache or the CSV: 16 << 20 is 16 MiB, and
// ReadWholeFile is given it for both.
constexpr std::size_t kMaxCacheBytes = std::size_t(16) << 20;

// Only ASCII letters count. A dictionary name must consist of them, and Parse takes the command
// word as the longest leading run of them.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Maps an operator character to its CommandOperator and returns -1 for anything else; Parse relies
// on that -1 to skip the range text up to the first operator character.
int OperatorIndex(char c) {
  switch (c) {
  case '+':
    return kOpAdd;
  case '-':
    return kOpSubtract;
  case '*':
    return kOpMultiply;
  case '/':
    return kOpDivide;
  case '=':
    return kOpSet;
  case '?':
    return kOpQuery;
  case '<':
    return kOpLess;
  case '>':
    return kOpGreater;
  default:
    return -1;
  }
}

// Copies text into a field; false when it does not fit (at most size - 1 characters).
bool Fit(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  // Measured before the copy. When the text does not fit, the field still holds the cut text, and
  // ReadEntryFields rejects the entry by this flag.
  const bool fits = text.size() < size;
  // The field was zeroed above: at most size - 1 characters leave its terminator.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
  return fits;
}

// Cache integers are written little-endian, with byte i holding bits 8i to 8i+7, so the file reads
// the same on any host byte order; GetU32 is the inverse.
void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
// A double is stored as its 64-bit pattern in the same little-endian order; memcpy moves the bits
// without conversion, so every value, NaN and infinities included, comes back exact.
void PutF64(unsigned char* p, double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i)
    p[i] = std::uint8_t(bits >> (8 * i));
}
double GetF64(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t(p[i]) << (8 * i);
  double v = NAN;
  std::memcpy(&v, &bits, 8);
  return v;
}

} // namespace

// Example: current 2, op multiply, value 3 and limits 0 and 5 give 6, which is clamped to 5. With
// limits 0 and 0 nothing is clamped and 6 is returned. Query, less, greater and none fall to the
// default and return current, still clamped.
double Combine(int op, double current, double value, double lower, double upper) {
  double r = current;
  switch (op) {
  case kOpAdd:
    r = current + value;
    break;
  case kOpSubtract:
    r = current - value;
    break;
  case kOpMultiply:
    r = current * value;
    break;
  case kOpDivide:
    r = value != 0 ? current / value : current;
    break;
  case kOpSet:
    r = value;
    break;
  default:
    break;
  }
  if (upper > lower) r = std::clamp(r, lower, upper);
  return r;
}

// Example: a, "b""c" , gives the fields a, b"c and an empty last field, because a comma followed
// only by blanks ends the line with an empty field. Two commas in a row give an empty field
// between them, and a blank alone also separates fields.
std::vector<std::string> SplitCommaText(std::string_view s) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Control characters and space count as blank. On platforms where char is signed, bytes above
  // 127 are negative and so are not blank.
  auto blank = [](char c) { return c > 0 && c <= ' '; };
  while (i < n && blank(s[i]))
    ++i;
  // An empty or all-blank line gives no fields at all, not one empty field.
  if (i >= n) return fields;
  for (;;) {
    std::string field;
    if (i < n && s[i] == '"') {
      ++i;
      while (i < n) {
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // Anything glued to the closing quote belongs to the field.
      while (i < n && s[i] != ',' && !blank(s[i]))
        field += s[i++];
    } else {
      while (i < n && s[i] != ',' && !blank(s[i]))
        field += s[i++];
    }
    fields.push_back(field);
    while (i < n && blank(s[i]))
      ++i;
    if (i >= n) break;
    if (s[i] == ',') {
      ++i;
      while (i < n && blank(s[i]))
        ++i;
      if (i >= n) {
        fields.emplace_back();
        break;
      }
    }
  }
  return fields;
}

// Fields in order: name, short label, description, units, kind mask, spare, code, lower limit,
// upper limit. The checks run field count, text lengths, name, integers, limits, and the first
// failure's reason goes to why when given.
bool ReadEntryFields(const std::vector<std::string>& raw, DictionaryEntry& e, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  std::vector<std::string> f = raw;
  // Padding to nine lets every index below be read even for a short line, so the texts are fitted
  // before the count is tested; that test still uses raw's own size.
  f.resize(std::max<std::size_t>(f.size(), 9));
  for (int i = 0; i < 4; ++i) {
    std::string& t = f[std::size_t(i)];
    // One leading and one trailing double quote are dropped from each of the four text fields.
    if (!t.empty() && t.front() == '"') t.erase(0, 1);
    if (!t.empty() && t.back() == '"') t.pop_back();
  }
  // The entry is reset before any check, so on failure it holds whatever texts were fitted and
  // zero numbers, kind mask included.
  e = DictionaryEntry();
  // The && chain stops at the first text that does not fit, which leaves the later text fields
  // empty.
  const bool fits =
      Fit(e.name, sizeof e.name, UpperText(f[0])) && Fit(e.shortLabel, sizeof e.shortLabel, f[1]) &&
      Fit(e.description, sizeof e.description, f[2]) && Fit(e.units, sizeof e.units, f[3]);
  if (raw.size() < 9) return fail(std::to_string(raw.size()) + " fields, not 9");
  if (!fits) return fail("a text longer than its field (15, 15, 63 and 15 characters)");
  if (e.name[0] == '\0') return fail("no name");
  for (const char* c = e.name; *c; ++c)
    if (!IsLetter(*c)) return fail(std::string("the name ") + e.name + " holds more than letters");
  std::int32_t ints[3] = {};
  static const char* const kInts[3] = {"kind mask", "spare", "code"};
  for (int k = 0; k < 3; ++k) {
    const std::string& text = f[std::size_t(4 + k)];
    TextScanner s(text);
    // Each integer must use its whole text, so 12abc fails.
    if (!s.Int(ints[k]) || s.position() != text.size())
      return fail(std::string("the ") + kInts[k] + " is not an integer");
  }
  double limits[2] = {};
  for (int k = 0; k < 2; ++k) {
    const std::string& text = f[std::size_t(7 + k)];
    TextScanner s(text);
    // NaN and infinities are refused even when they read, so the comparison below and Combine's
    // clamp work on finite limits.
    if (!s.Real(limits[k]) || s.position() != text.size() || !std::isfinite(limits[k]))
      return fail(std::string("the ") + (k == 0 ? "lower" : "upper") +
                  " limit is not a finite number");
  }
  // Equal limits are accepted; Combine then never clamps, since it clamps only when upper > lower.
  if (limits[0] > limits[1]) return fail("the lower limit lies above the upper limit");
  e.kindMask = ints[0];
  e.spare = ints[1];
  e.code = ints[2];
  e.lower = limits[0];
  e.upper = limits[1];
  return true;
}

DictionaryEntry EntryFromFields(const std::vector<std::string>& raw) {
  DictionaryEntry e;
  // Parse returns kParseUnknown for an entry with kind mask 0, and EntryForKind skips it, so a bad
  // line stays in the list without ever acting.
  if (!ReadEntryFields(raw, e, nullptr)) e.kindMask = 0; // kept in its place, never used
  return e;
}

bool ParseDictionaryCsv(std::string_view text, std::vector<DictionaryEntry>& entries,
                        std::int32_t& lines, std::string* why) {
  entries.clear();
  lines = 0;
  for (const std::string_view line : SplitLines(text)) {
    if (lines++ == 0) continue; // the header
    // Lines holding only spaces and tabs are counted but give no entry.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    DictionaryEntry e;
    std::string bad;
    if (!ReadEntryFields(SplitCommaText(line), e, &bad)) {
      if (why) *why = "line " + std::to_string(lines) + ": " + bad;
      entries.clear();
      return false;
    }
    entries.push_back(e);
  }
  if (entries.empty()) {
    if (why) *why = "no entries";
    return false;
  }
  return true;
}

// Record layout: name at 0, short label at 16, description at 32, units at 96, kind mask, spare
// and code at 112, 116 and 120, lower at 128 and upper at 136. Bytes 124 to 127 stay zero from the
// memset.
void EncodeEntry(const DictionaryEntry& e, unsigned char out[kDictionaryEntrySize]) {
  std::memset(out, 0, kDictionaryEntrySize);
  std::memcpy(out + 0, e.name, 16);
  std::memcpy(out + 16, e.shortLabel, 16);
  std::memcpy(out + 32, e.description, 64);
  std::memcpy(out + 96, e.units, 16);
  PutU32(out + 112, std::uint32_t(e.kindMask));
  PutU32(out + 116, std::uint32_t(e.spare));
  PutU32(out + 120, std::uint32_t(e.code));
  PutF64(out + 128, e.lower);
  PutF64(out + 136, e.upper);
}

void DecodeEntry(const unsigned char in[kDictionaryEntrySize], DictionaryEntry& e) {
  std::memcpy(e.name, in + 0, 16);
  std::memcpy(e.shortLabel, in + 16, 16);
  std::memcpy(e.description, in + 32, 64);
  std::memcpy(e.units, in + 96, 16);
  // The last byte of each text is forced to zero, so even a damaged record gives terminated
  // strings.
  e.name[15] = e.shortLabel[15] = e.description[63] = e.units[15] = '\0';
  // Signed values pass through uint32 both ways, so a kind mask of -1 (a global command) survives
  // as the bit pattern 0xFFFFFFFF.
  e.kindMask = std::int32_t(GetU32(in + 112));
  e.spare = std::int32_t(GetU32(in + 116));
  e.code = std::int32_t(GetU32(in + 120));
  e.lower = GetF64(in + 128);
  e.upper = GetF64(in + 136);
}

// The given entries are taken as they are, without checks; only the name list is built.
TpmParam::TpmParam(std::vector<DictionaryEntry> entries) : entries_(std::move(entries)) {
  SortNames();
}

TpmParam::TpmParam(const std::string& csvPath, const std::string& cacheFolder) {
  const fs::path csv(csvPath);
  // With an empty cacheFolder the cache sits beside the CSV: data/Parameters.CSV gives
  // data/Parameters.prBin, and a bare Parameters.CSV gives Parameters.prBin in the working
  // directory.
  std::string folder = cacheFolder.empty() ? csv.parent_path().string() : cacheFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string binPath = folder + csv.stem().string() + ".prBin";
  const FileStatus csvStatus = InputFileStatus(csvPath), binStatus = InputFileStatus(binPath);
  const bool haveCsv = csvStatus.regular;
  const bool haveBin = binStatus.regular;
  // The program ends here through Fatal when neither file exists.
  if (!haveCsv && !haveBin) {
    const std::string text =
        "Can't find the command dictionary file: " + csvPath + " or " + binPath;
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
  bool rebuild = !haveBin;
  std::vector<std::uint8_t> cache;
  // A cache older than the CSV is not read; without a CSV its age does not matter. The cache's
  // first four bytes hold the entry count plus one, so a correct cache is 4 + (stored - 1) * 144
  // bytes: 10 entries store 11 and take 1444 bytes. A wrong size triggers a rebuild only when a
  // CSV exists to rebuild from.
  if (haveBin) {
    if (haveCsv && binStatus.modified < csvStatus.modified) rebuild = true;
    // A cache of the wrong size (a broken write, another program's file) is rebuilt too.
    if (!rebuild &&
        (!ReadWholeFile(binPath, cache, kMaxCacheBytes, nullptr) || cache.size() < 4 ||
         std::int64_t(cache.size()) != 4 + (std::int64_t(std::int32_t(GetU32(cache.data()))) - 1) *
                                               std::int64_t(kDictionaryEntrySize)))
      rebuild = haveCsv;
  }
  if (!rebuild && cache.size() >= 4) {
    // count is the number of whole records after the four-byte count.
    const std::size_t count = (cache.size() - 4) / kDictionaryEntrySize;
    // Our own file, but a file: every entry must be one the CSV could have given.
    bool sound = count > 0;
    for (std::size_t i = 0; i < count && sound; ++i) {
      DictionaryEntry e;
      DecodeEntry(cache.data() + 4 + i * kDictionaryEntrySize, e);
      // A record passes only with a non-empty name and finite limits in order. One failing record
      // ends the loop and refuses the whole cache.
      sound = e.name[0] != '\0' && std::isfinite(e.lower) && std::isfinite(e.upper) &&
              e.lower <= e.upper;
      entries_.push_back(e);
    }
    if (sound) {
      fromCache_ = true;
      SortNames();
      return;
    }
    // A refused cache is dropped entirely; when the CSV exists, control falls through to rebuild
    // from it.
    entries_.clear();
    if (!haveCsv) {
      const std::string text = "The command dictionary cache is damaged: " + binPath;
      ShowMessage(MessageKind::Error, "Error", text);
      Fatal(text);
    }
  }
  std::vector<std::uint8_t> csvBytes;
  std::string why;
  // The CSV is held to the same 16 MiB bound as the cache.
  if (!ReadWholeFile(csvPath, csvBytes, kMaxCacheBytes, &why)) {
    const std::string text = "Can't read the command dictionary file: " + csvPath;
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
  // A broken dictionary is refused as a whole: a stale cache never stands in for it.
  std::int32_t lines = 0;
  if (!ParseDictionaryCsv(
          std::string_view(reinterpret_cast<const char*>(csvBytes.data()), csvBytes.size()),
          entries_, lines, &why)) {
    const std::string text = "The command dictionary file is damaged: " + csvPath + ", " + why;
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
  // The variable that counted CSV lines now carries the cache's header value, entries plus one,
  // which matches the size formula checked when the cache is read.
  lines = std::int32_t(entries_.size()) + 1; // the cache's count: its records and the header
  std::vector<unsigned char> bytes(4 + entries_.size() * kDictionaryEntrySize);
  PutU32(bytes.data(), std::uint32_t(lines));
  for (std::size_t i = 0; i < entries_.size(); ++i)
    EncodeEntry(entries_[i], bytes.data() + 4 + i * kDictionaryEntrySize);
  // A cache that cannot be written (a read-only folder) costs only the next start's parsing. A
  // process that replays another's inputs leaves the cache to that one.
  if (InputsReplayed()) {
    // The names are still built on this early return, as on every return from the constructors;
    // the entries parsed from the CSV stay in use.
    SortNames();
    return;
  }
  std::error_code made;
  // A failure to create the folder is kept in made and not acted on. The write below then fails
  // and its result is ignored too, so the entries just parsed stay in use.
  fs::create_directories(folder, made);
  (void)WriteFileAtomically(binPath, bytes.data(), bytes.size(), nullptr);
  SortNames();
}

// Names are compared upper-cased, so EXC and exc sort together; stable_sort keeps such names in
// dictionary order.
void TpmParam::SortNames() {
  names_.clear();
  for (const DictionaryEntry& e : entries_)
    names_.emplace_back(e.name);
  std::stable_sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
    return UpperText(a) < UpperText(b);
  });
}

// Linear search in dictionary order, so with duplicate codes the earliest entry wins.
const DictionaryEntry* TpmParam::EntryByCode(int code) const {
  for (const DictionaryEntry& e : entries_)
    if (e.code == code) return &e;
  return nullptr;
}

// kindMask > 0 excludes global commands (-1), unusable entries (0) and any other negative mask.
const DictionaryEntry* TpmParam::EntryForKind(int code, std::int32_t elMask) const {
  for (const DictionaryEntry& e : entries_)
    if (e.code == code && e.kindMask > 0 && (e.kindMask & elMask) != 0) return &e;
  return nullptr;
}

std::string TpmParam::ParamLabel(int code, int n) const {
  const DictionaryEntry* e = EntryByCode(code);
  if (!e) return {};
  return std::string(e->name) + (n > 0 ? FormatInt(n, 2) : std::string());
}

std::string TpmParam::ParamShortLabel(int code, int n) const {
  const DictionaryEntry* e = EntryByCode(code);
  if (!e) return {};
  return std::string(e->shortLabel) + (n > 0 ? std::to_string(n) : std::string());
}

bool GlobalNeedsFullName(int tag) {
  return tag == 66;
} // Save

// Unknown, ambiguous and incomplete results leave out and matched untouched. Global results and
// range refusals fill both.
int TpmParam::Parse(std::string_view input, const TSystem& system, ParsedCommand* out,
                    const DictionaryEntry** matched) const {
  // An 8-bit buffer of 256 bytes: longer lines are cut.
  std::string text(input.substr(0, 255));
  // Only spaces are trimmed from the front. A leading tab ends the word at once and gives an empty
  // word.
  const std::size_t lead = text.find_first_not_of(' ');
  text = lead == std::string::npos ? std::string() : text.substr(lead);
  ParsedCommand cmd;
  std::size_t wordEnd = 0;
  while (wordEnd < text.size() && IsLetter(text[wordEnd]))
    ++wordEnd;
  // The word is the leading run of letters, upper-cased, so a digit or an operator ends it:
  // EXC3,5*1.1 gives EXC.
  const std::string word = UpperText(text.substr(0, wordEnd));

  // An exact name wins; otherwise every entry beginning with the word, the last of one or two.
  const DictionaryEntry* entry = nullptr;
  // If two names are equal, the last exact match is kept.
  for (const DictionaryEntry& e : entries_)
    if (!word.empty() && word == e.name) entry = &e;
  // With two prefix matches the later entry in the dictionary is taken without a warning. An empty
  // word is a prefix of every name and so matches all entries.
  if (!entry) {
    int matches = 0;
    for (const DictionaryEntry& e : entries_) {
      if (std::strncmp(e.name, word.c_str(), word.size()) == 0 &&
          std::strlen(e.name) >= word.size()) {
        entry = &e;
        ++matches;
      }
    }
    if (matches == 0) return kParseUnknown;
    if (matches >= 3) return kParseAmbiguous;
  }
  // A matched entry with kind mask 0 acts as an unknown word.
  if (entry->kindMask == 0) return kParseUnknown;
  if (entry->kindMask == -1) {
    cmd.op = kOpGlobal;
    cmd.code = entry->code;
    if (out) *out = cmd;
    if (matched) *matched = entry;
    // A global command takes nothing after its word; one that writes a file is typed in full,
    // so that a short word (S, SA) or a slip (S5=1) never saves.
    if (text.find_first_not_of(' ', wordEnd) != std::string::npos) return kParseGlobalArguments;
    if (GlobalNeedsFullName(entry->code) && word != entry->name) return kParseAbbreviated;
    return kParseGlobal;
  }

  std::int32_t first = -1, last = -1;
  int op = kOpNone;
  bool valueRead = false;
  double value = 0;
  if (wordEnd < text.size()) {
    std::size_t at = wordEnd;
    // The operator is the first operator character after the word, and the text before it is the
    // range. Because - is an operator, EXC-3 reads as subtract 3 with no range, not as a negative
    // number.
    while (at < text.size() && OperatorIndex(text[at]) < 0)
      ++at;
    op = at < text.size() ? OperatorIndex(text[at]) : kOpNone;
    TextScanner range(std::string_view(text).substr(wordEnd, at - wordEnd));
    // A second number is read only after a comma: EXC3,5 gives first 3 and last 5, while EXC3
    // leaves last at -1.
    if (range.Int(first) && range.Literal(',')) (void)range.Int(last);
    if (at < text.size()) {
      // The value must be read in full: "0,2" or "abc" is no number, and neither a part of it
      // nor a silent query may stand for what was typed.
      std::string_view rest = std::string_view(text).substr(at + 1);
      while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
      if (!rest.empty()) {
        // Decimal numbers only: "0x10" is no number a user of the command language means.
        if (rest.find_first_of("xXpP") != std::string_view::npos) return kParseIncomplete;
        TextScanner number(rest);
        valueRead = number.Real(value);
        if (!valueRead || number.position() != rest.size()) return kParseIncomplete;
      }
    }
  }
  const int highest = system.MaxNumber();
  if (first == -1) {
    // Without numbers: the source for a source parameter, else the whole system.
    first = 1;
    // kMaskSource is tested against the entry's mask. EXC alone covers elements 1 to the highest
    // number, while a source parameter alone covers only number 1.
    last = (entry->kindMask & kMaskSource) ? 1 : highest;
  }
  if (last == -1) last = first;
  // What was read so far, for the caller's message when the range is refused.
  auto refuse = [&](int result) {
    cmd.code = entry->code;
    cmd.first = std::min(first, last);
    cmd.last = std::max(first, last);
    cmd.op = op;
    if (out) *out = cmd;
    if (matched) *matched = entry;
    return result;
  };
  // The numbers are checked against the highest element number only for entries sharing a bit with
  // mask 0x1CF; other entries accept any range.
  if ((entry->kindMask & 0x1CF) != 0 &&
      (first < 0 || last < 0 || first > highest || last > highest))
    return refuse(kParseOutOfRange);
  if (op == kOpNone) op = kOpQuery;
  // Without a value, = and a bare name become queries with value 0, so EXC3= behaves like EXC3.
  // Any other operator without a value, < and > included, is incomplete.
  if (!valueRead) {
    if (op == kOpSet || op == kOpQuery) {
      op = kOpQuery;
      value = 0;
    } else {
      return kParseIncomplete;
    }
  }
  // A reversed range such as EXC5,3 is swapped to 3 to 5 before the kind check and before it is
  // stored.
  if (last < first) std::swap(first, last);
  // Elements of the range that exist must take the parameter; numbers without an element are
  // left to the dispatch, which reports them.
  for (int i = 0; i < system.Count(); ++i) {
    const TElement* e = system.ElementAt(i);
    if (e->Number() >= first && e->Number() <= last && (e->KindBit() & entry->kindMask) == 0)
      return refuse(kParseWrongKind);
  }
  cmd.code = entry->code;
  cmd.first = first;
  cmd.last = last;
  cmd.op = op;
  cmd.value = value;
  if (out) *out = cmd;
  if (matched) *matched = entry;
  return kParseElement;
}

} // namespace pelmora
