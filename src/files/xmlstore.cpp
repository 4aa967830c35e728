/*
 * Stores typed values in a tinyxml2 document, each addressed by a section name and a '|'-separated
 * path of child elements. Bind converts between items in memory and element text, one format per
 * type, and creates elements on write. TDataStoreXml owns the document, the list of section names
 * and a per-parent index of child names that must be kept in step whenever elements are deleted.
 * XmlStoreTable shares one store per file name. TXmlParamStore opens a store through that table,
 * checks or clears its section, and then runs a callback that binds each setting through Value.
 */
#include "files/xmlstore.h"

#include "base/report.h"
#include "util/bytes.h"
#include "util/numtext.h"
#include "util/scan.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <tinyxml2.h>
#include <utility>

using tinyxml2::XMLElement;

namespace pelmora {
namespace {

// Caps the wrapped path ("|a|b|"), section names and the root name at 255 characters.
constexpr std::size_t kMaxName = 255;
constexpr int kMaxComponents = 16;

// Both reads and writes apply this to section names and path components, so "Beam Line" and
// "Beam_Line" address the same element.
std::string Underscored(std::string s) {
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

// Splits "a|b|c" into its components; false when a limit is exceeded.
bool SplitPath(const std::string& path, std::vector<std::string>& parts) {
  // The added bars count toward the 255-character limit. Example: "A|B C" becomes "|A|B_C|" and
  // yields {"A", "B_C"}. An empty path becomes "||", yields no parts and is refused.
  const std::string whole = "|" + Underscored(path) + "|";
  if (whole.size() > kMaxName) return false;
  parts.clear();
  std::size_t start = 0;
  while (start < whole.size()) {
    const std::size_t bar = whole.find('|', start);
    const std::size_t end = bar == std::string::npos ? whole.size() : bar;
    // Empty segments from leading, trailing or doubled bars are dropped.
    if (end > start) parts.push_back(whole.substr(start, end - start));
    start = end + 1;
  }
  return !parts.empty() && int(parts.size()) <= kMaxComponents;
}

// Counts the decimal digits of n, with at least one. Example: 24 gives 2, and 9 gives 1.
int Digits(int n) {
  int d = 1;
  for (int v = n; v >= 10; v /= 10)
    ++d;
  return d;
}

// Child names carry the index with at least floor(log10(n)) + 1 digits: "x0".."x8" for 9 items,
// "x00".."x09" for 10.
std::string ChildName(int index, int count) {
  std::string digits = std::to_string(index);
  const auto width = std::size_t(Digits(count));
  // Example: index 7 of 100 items gives width 3 and "x007". ParseIndex accepts any zero padding
  // when reading back.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "x" + digits;
}

// Writes uppercase hex, zero-padded to width; longer results are not cut. Example: 0xAB at width 4
// gives "00AB".
std::string Hex(std::uint64_t v, int width) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, r.ptr);
  for (char& c : s)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  if (int(s.size()) < width) s.insert(0, std::size_t(width) - s.size(), '0');
  return s;
}

// scanf "%X" family: blanks, optional sign, optional 0x, hex digits; wraps like strtoull.
bool ParseHex(const char* text, std::uint64_t& value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // "0x" is skipped only when a hex digit follows. For "0x" alone, the loop reads just the "0" and
  // stops at the 'x', giving 0. Text after the digits is not checked.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(p[2])))
    p += 2;
  std::uint64_t v = 0;
  const char* start = p;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    const int digit =
        std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::toupper(*p) - 'A' + 10);
    // Overflow wraps modulo 2^64.
    v = v * 16 + std::uint64_t(digit);
  }
  if (p == start) return false;
  // A minus sign gives the two's complement: "-1" becomes 0xFFFFFFFFFFFFFFFF, which a uint16 item
  // later narrows to 0xFFFF.
  value = negative ? ~v + 1 : v;
  return true;
}

// Copies through memcpy, so the item pointer need not be aligned. Unsigned types are written as
// zero-padded hex, which ParseHex reads back. The string and binary types give "" here, because
// Bind writes them itself.
std::string ItemText(int type, const unsigned char* item) {
  switch (type) {
  case kXmlInt32: {
    std::int32_t v = 0;
    std::memcpy(&v, item, 4);
    return std::to_string(v);
  }
  case kXmlFloat: {
    float v = NAN;
    std::memcpy(&v, item, 4);
    return FormatGeneral(15, double(v));
  }
  case kXmlDouble: {
    double v = NAN;
    std::memcpy(&v, item, 8);
    return FormatGeneral(31, v);
  }
  case kXmlUInt16: {
    std::uint16_t v = 0;
    std::memcpy(&v, item, 2);
    return Hex(v, 4);
  }
  case kXmlUInt32: {
    std::uint32_t v = 0;
    std::memcpy(&v, item, 4);
    return Hex(v, 8);
  }
  case kXmlBool:
    // Any nonzero byte writes "1".
    return *item ? "1" : "0";
  case kXmlByte:
    return std::to_string(unsigned(*item));
  case kXmlUInt64: {
    std::uint64_t v = 0;
    std::memcpy(&v, item, 8);
    return Hex(v, 16);
  }
  case kXmlInt16: {
    std::int16_t v = 0;
    std::memcpy(&v, item, 2);
    return std::to_string(v);
  }
  default:
    return {};
  }
}

// Whether nothing but blanks follows position `from` of a text: "1.5abc" or "1,5" is no number.
bool OnlyBlanksAfter(std::string_view text, std::size_t from) {
  return text.find_first_not_of(" \t\r\n", from) == std::string_view::npos;
}

// Parses one item with its type's read format; false leaves the item as it is (zero).
bool ParseItem(int type, const char* text, unsigned char* item) {
  if (!text) return false;
  const std::string_view view(text);
  switch (type) {
  case kXmlInt32:
  case kXmlByte:
  case kXmlInt16: {
    std::int32_t v = 0;
    TextScanner s(view);
    if (!s.Int(v) || !OnlyBlanksAfter(view, s.position())) return false;
    if (type == kXmlInt32) {
      std::memcpy(item, &v, 4);
    } else if (type == kXmlInt16) {
      // Narrower types are read as int32 and then cut to size. Example: "70000" as int16 stores
      // 4464 (70000 - 65536), and "300" as a byte stores 44.
      const auto w = std::int16_t(std::uint16_t(std::uint32_t(v)));
      std::memcpy(item, &w, 2);
    } else {
      *item = std::uint8_t(std::uint32_t(v));
    }
    return true;
  }
  case kXmlFloat:
  case kXmlDouble: {
    double v = NAN;
    TextScanner s(view);
    if (!s.Real(v) || !OnlyBlanksAfter(view, s.position())) return false;
    if (type == kXmlDouble) {
      std::memcpy(item, &v, 8);
    } else {
      // Floats are read as doubles and then narrowed.
      const auto f = float(v);
      std::memcpy(item, &f, 4);
    }
    return true;
  }
  case kXmlUInt16:
  case kXmlUInt32:
  case kXmlUInt64:
  case kXmlBool: {
    std::uint64_t v = 0;
    if (!ParseHex(text, v)) return false;
    if (type == kXmlUInt16) {
      const auto w = std::uint16_t(v);
      std::memcpy(item, &w, 2);
    } else if (type == kXmlUInt32) {
      const auto w = std::uint32_t(v);
      std::memcpy(item, &w, 4);
    } else if (type == kXmlUInt64) {
      std::memcpy(item, &v, 8);
    } else {
      *item = std::uint32_t(v) == 1 ? 1 : 0;
    }
    return true;
  }
  default:
    return false;
  }
}

// The tag must be 'x' followed only by decimal digits whose value is below n. The bound is checked
// after each digit, so a long tag cannot overflow. Example: with n = 24, "x23" and "x023" give 23,
// while "x24" and "x2a" are refused.
bool ParseIndex(const char* tag, int n, int& index) {
  if (!tag || tag[0] != 'x' || tag[1] == '\0') return false;
  long long v = 0;
  for (const char* p = tag + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v >= n) return false;
  }
  index = int(v);
  return true;
}

// Parents with more children than this are looked up in an index.
constexpr int kIndexedChildren = 16;

// Stops counting at 17, so the test costs at most 17 steps however many children there are.
bool ManyChildren(const XMLElement* parent) {
  int n = 0;
  for (const XMLElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
    if (++n > kIndexedChildren) return true;
  return false;
}

// Why a document would cost too much to parse, or "": the parser checks each attribute against
// the element's others (quadratic in their count) and keeps every element (some 130 bytes each,
// 25 times the text of an empty one). One linear pass over the text, before any parsing.
std::string XmlCostRefusal(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kMaxTags = 2000000, kMaxAttributes = 64;
  std::size_t tags = 0, attributes = 0;
  bool inTag = false;
  std::uint8_t quote = 0;
  // Quotes are tracked only inside a tag, so '>' or '=' within an attribute value does not count.
  // Every '<' outside quotes counts as a tag, including those of comments and declarations.
  for (const std::uint8_t c : bytes) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (inTag) {
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '>')
        inTag = false;
      else if (c == '=' && ++attributes > kMaxAttributes)
        return "an element holds more than 64 attributes";
    } else if (c == '<') {
      inTag = true;
      // The attribute count restarts at each tag, so the 64 limit holds per element rather than
      // per document.
      attributes = 0;
      if (++tags > kMaxTags) return "it holds more than 2,000,000 XML tags";
    }
  }
  return {};
}

} // namespace

// Indexed by XmlType. Strings, bool, binary and byte take 1 byte per item, and wide strings take
// 2. Any other type gives 0, which Bind treats as a failure.
int XmlItemSize(int type) {
  static const int kSizes[] = {4, 4, 8, 2, 4, 1, 1, 1, 1, 2, 8, 2};
  return type >= 0 && type <= 11 ? kSizes[type] : 0;
}

std::string Base64Encode(const void* data, std::size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  // Each group of 3 bytes becomes 4 characters. Example: the single byte 0x4D gives b = 0x4D0000,
  // producing 'T' (19), then 'Q' (16), then "==", so "TQ==".
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b = (std::uint32_t(p[i]) << 16) |
                            (i + 1 < size ? std::uint32_t(p[i + 1]) << 8 : 0) |
                            (i + 2 < size ? std::uint32_t(p[i + 2]) : 0);
    out += kAlphabet[(b >> 18) & 63];
    out += kAlphabet[(b >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(b >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[b & 63] : '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>& out) {
  out.clear();
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    // Adds 6 bits per character and emits a byte whenever 8 are pending; fewer than 8 leftover
    // bits at the end are dropped. '=' ends decoding with true, and any other stray character ends
    // it with false. Example: "TQ==" gives (19 << 6 | 16) >> 4 = 0x4D.
    int v = 0;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      return c == '=';
    buffer = (buffer << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(buffer >> bits));
    }
  }
  return true;
}

TDataStoreXml::TDataStoreXml(std::string fileName, const std::string& rootName,
                             std::string sectionTag, int mode, bool fresh)
    : fileName_(std::move(fileName)), rootName_(rootName.substr(0, kMaxName)),
      sectionTag_(std::move(sectionTag)), mode_(mode),
      doc_(std::make_unique<tinyxml2::XMLDocument>()) {
  // With fresh set, even an existing file takes the empty-document path below.
  if (!fresh && InputFileStatus(fileName_).exists) {
    std::vector<std::uint8_t> bytes;
    // The read is limited to 256 << 20 bytes. Any failure here returns with loaded_ still false.
    if (!ReadWholeFile(fileName_, bytes, std::size_t(256) << 20, &problem_)) return;
    if (problem_ = XmlCostRefusal(bytes); !problem_.empty()) return;
    if (doc_->Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
        tinyxml2::XML_SUCCESS) {
      // A parsed document without a root element keeps the given root name; Bind's first write
      // adds the root.
      if (XMLElement* root = doc_->RootElement()) rootName_ = root->Name();
      loaded_ = true;
      RefreshSections();
    } else {
      problem_ = std::string("XML error ") + doc_->ErrorName();
      doc_->Clear();
    }
    return;
  }
  doc_->InsertFirstChild(doc_->NewDeclaration("xml version=\"1.0\" "));
  // A missing file is written at once, and loaded_ follows that save, which may have prompted the
  // user.
  loaded_ = fresh ? true : Save();
}

TDataStoreXml::~TDataStoreXml() = default;

// A parent with more than 16 children gets its index on the first lookup and uses it from then on.
// Any change to its children must go through ChildOrNew, DeleteChildren or RemoveSection so the
// index stays current.
XMLElement* TDataStoreXml::Child(XMLElement* parent, const std::string& name) {
  if (!parent) return nullptr;
  auto at = index_.find(parent);
  if (at == index_.end()) {
    if (!ManyChildren(parent)) return parent->FirstChildElement(name.c_str());
    at = index_.try_emplace(parent).first;
    // The first of each name, as FirstChildElement finds it.
    for (XMLElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
      at->second.emplace(c->Name(), c);
  }
  const auto found = at->second.find(name);
  return found == at->second.end() ? nullptr : found->second;
}

XMLElement* TDataStoreXml::ChildOrNew(XMLElement* parent, const std::string& name) {
  if (XMLElement* child = Child(parent, name)) return child;
  XMLElement* child = parent->InsertNewChildElement(name.c_str());
  // A parent that is not yet indexed needs no entry here: building its index later scans all of
  // its children, the new one included.
  if (auto at = index_.find(parent); at != index_.end()) at->second.emplace(name, child);
  return child;
}

// The index is keyed by element address. Entries for deleted elements are removed so that none
// outlives its element. The loop stops early once the index is empty.
void TDataStoreXml::DeleteChildren(XMLElement* node) {
  index_.erase(node);
  for (const XMLElement* c = node->FirstChildElement(); c && !index_.empty();
       c = c->NextSiblingElement()) {
    // Deeper descendants are rare: then the whole index goes rather than a stale entry staying.
    if (c->FirstChildElement()) {
      index_.clear();
      break;
    }
    index_.erase(c);
  }
  node->DeleteChildren();
}

XMLElement* TDataStoreXml::FindSection(const std::string& name) const {
  XMLElement* root = doc_->RootElement();
  if (!root) return nullptr;
  const std::string section = Underscored(name);
  // In mode 0 a section is the root's child element named after it. Otherwise it is an element
  // tagged sectionTag_ whose Label attribute equals the name.
  if (mode_ == 0) return root->FirstChildElement(section.c_str());
  for (XMLElement* e = root->FirstChildElement(sectionTag_.c_str()); e;
       e = e->NextSiblingElement(sectionTag_.c_str())) {
    const char* label = e->Attribute("Label");
    if (label && section == label) return e;
  }
  return nullptr;
}

void TDataStoreXml::RefreshSections() {
  sections_.clear();
  XMLElement* root = doc_->RootElement();
  if (!root) return;
  for (XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    // Mode 0 lists every child of the root, duplicates included. Label mode skips other tags and
    // lists a missing label as "".
    if (mode_ == 0) {
      sections_.emplace_back(e->Name());
    } else if (sectionTag_ == e->Name()) {
      const char* label = e->Attribute("Label");
      sections_.emplace_back(label ? label : "");
    }
  }
}

bool TDataStoreXml::SectionExists(const std::string& name) const {
  return FindSection(name) != nullptr;
}

bool TDataStoreXml::RemoveSection(const std::string& name) {
  XMLElement* section = FindSection(name);
  if (!section) return false;
  // The section's descendants may be indexed, so the whole index goes. A missing section returns
  // false without saving.
  index_.clear();
  doc_->DeleteNode(section);
  RefreshSections();
  return Save();
}

std::string TDataStoreXml::Text() const {
  tinyxml2::XMLPrinter printer;
  doc_->Print(&printer);
  // CStrSize counts the terminating null, hence the - 1.
  return std::string(printer.CStr(),
                     std::size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

bool TDataStoreXml::Write(std::string* why) {
  const std::string text = Text();
  return WriteFileAtomically(fileName_, text.data(), text.size(), why);
}

bool TDataStoreXml::Save() {
  // The text is rendered once, so each retry writes the same content. Retry loops, Close hands the
  // message to Fatal, and any other answer returns false.
  const std::string text = Text();
  for (;;) {
    std::string why;
    if (WriteFileAtomically(fileName_, text.data(), text.size(), &why)) return true;
    const std::string message =
        "Unable to write to file " + fileName_ + " " + why +
        ". Click 'Ignore' to carry on (and maybe lose data), 'Retry' to try again, 'Close' to "
        "terminate the program and fix the problem";
    const MessageAnswer answer =
        ShowMessage(MessageKind::Error, "Error", message, MessageButtons::RetryIgnoreClose);
    if (answer == MessageAnswer::Retry) continue;
    if (answer == MessageAnswer::Close) Fatal(message);
    return false;
  }
}

void TDataStoreXml::Unreadable(const std::string& path, const char* text) {
  // A file full of bad numbers is refused at the first; a bounded list is enough to say so.
  if (unreadable_.size() >= 100) return;
  // The text is cut to 40 characters, and control characters become spaces, so each entry stays on
  // one line.
  std::string shown = text ? std::string(text).substr(0, 40) : std::string();
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  unreadable_.push_back(path + ": \"" + shown + "\"");
}

int TDataStoreXml::Bind(bool isRead, const std::string& section, const void* defaultValue, int type,
                        int n, void* data, const std::string& path) {
  const int size = XmlItemSize(type);
  // A bad type, a count below 1 or null data gives -1 on read and 0 on write.
  if (size == 0 || n < 1 || !data) return isRead ? -1 : 0;
  auto* bytes = static_cast<unsigned char*>(data);
  std::vector<std::string> parts;
  const std::string sectionName = Underscored(section);
  const bool pathOk =
      SplitPath(path, parts) && !sectionName.empty() && sectionName.size() <= kMaxName;

  if (isRead) {
    // Zeroing first makes missing or unreadable items read as zero and ends strings, since at most
    // n - 1 characters are copied.
    std::memset(bytes, 0, std::size_t(n) * std::size_t(size));
    XMLElement* node = pathOk ? FindSection(sectionName) : nullptr;
    for (std::size_t i = 0; node && i < parts.size(); ++i)
      node = Child(node, parts[i]);
    if (!node) return -1;
    int count = 0;
    if (type == kXmlString || type == kXmlWideString) {
      const char* text = node->GetText();
      const std::size_t len = text ? std::min(std::strlen(text), std::size_t(n - 1)) : 0;
      for (std::size_t i = 0; i < len; ++i) {
        if (type == kXmlString) {
          bytes[i] = static_cast<unsigned char>(text[i]);
        } else {
          // Each byte of the text widens to one wide character; no multi-byte decoding is done.
          const char16_t c = static_cast<unsigned char>(text[i]);
          std::memcpy(bytes + 2 * i, &c, 2);
        }
      }
      count = int(len);
    } else if (type == kXmlBinary) {
      std::vector<unsigned char> decoded;
      (void)Base64Decode(node->GetText() ? node->GetText() : "", decoded);
      const std::size_t len = std::min(decoded.size(), std::size_t(n));
      if (len) std::memcpy(bytes, decoded.data(), len);
      count = int(len);
    } else if (n == 1) {
      count = ParseItem(type, node->GetText(), bytes) ? 1 : 0;
      if (count == 0) Unreadable(path, node->GetText());
    } else {
      // Children whose names are not a valid index below n are skipped; unparsable ones are noted
      // and stay zero.
      for (XMLElement* child = node->FirstChildElement(); child;
           child = child->NextSiblingElement()) {
        int index = 0;
        if (!ParseIndex(child->Name(), n, index)) continue;
        if (ParseItem(type, child->GetText(), bytes + std::size_t(index) * std::size_t(size)))
          ++count;
        else
          Unreadable(path + "|" + child->Name(), child->GetText());
      }
    }
    // The default applies only when nothing was read. Example: an empty string element with a
    // default of "abc" copies all n default items and returns n.
    if (count <= 0 && defaultValue) {
      std::memcpy(bytes, defaultValue, std::size_t(n) * std::size_t(size));
      return n;
    }
    return count;
  }

  if (!pathOk) return 0;
  XMLElement* root = doc_->RootElement();
  // A fresh or declaration-only document gets its root on the first write, named rootName_.
  if (!root) root = doc_->InsertEndChild(doc_->NewElement(rootName_.c_str()))->ToElement();
  XMLElement* node = FindSection(sectionName);
  if (!node) {
    if (mode_ == 0) {
      node = root->InsertNewChildElement(sectionName.c_str());
    } else {
      node = root->InsertNewChildElement(sectionTag_.c_str());
      node->SetAttribute("Label", sectionName.c_str());
    }
  }
  for (const std::string& part : parts)
    node = ChildOrNew(node, part);
  // Removes the node's previous text and children, so a shorter array leaves no stale "x.." items.
  // Writing changes only the document; saving is up to the caller.
  DeleteChildren(node);
  int result = n;
  if (type == kXmlString) {
    // A string ends at its first NUL or after n bytes; the count returned is its length.
    const std::size_t len = strnlen(reinterpret_cast<const char*>(bytes), std::size_t(n));
    node->SetText(std::string(reinterpret_cast<const char*>(bytes), len).c_str());
    result = int(len);
  } else if (type == kXmlWideString) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      char16_t c = 0;
      std::memcpy(&c, bytes + 2 * i, 2);
      if (c == 0) break;
      // Only the low byte of each wide character is kept.
      text += char(c & 0xFF);
    }
    node->SetText(text.c_str());
    result = int(text.size());
  } else if (type == kXmlBinary) {
    const std::string text = Base64Encode(bytes, std::size_t(n));
    node->SetText(text.c_str());
    // Returns half the Base64 length. Example: 3 bytes give 4 characters, so 2.
    result = int(text.size() / 2);
  } else if (n == 1) {
    node->SetText(ItemText(type, bytes).c_str());
  } else {
    for (int i = 0; i < n; ++i) {
      XMLElement* child = node->InsertNewChildElement(ChildName(i, n).c_str());
      child->SetText(ItemText(type, bytes + std::size_t(i) * std::size_t(size)).c_str());
    }
  }
  // Keeps sections() current in case the write added a section.
  RefreshSections();
  return result;
}

// Stores are keyed by the exact file name. An open store is returned without rereading the file. A
// store that fails to load is not kept, so the next Open tries again.
TDataStoreXml* XmlStoreTable::Open(const std::string& fileName) {
  const auto it = stores_.find(fileName);
  if (it != stores_.end()) return it->second.get();
  auto store = std::make_unique<TDataStoreXml>(fileName, "Data", "Section", 0);
  if (!store->loaded()) return nullptr;
  TDataStoreXml* raw = store.get();
  stores_.emplace(fileName, std::move(store));
  return raw;
}

// Destroys the store without saving, so writes not yet saved are lost.
void XmlStoreTable::Close(const std::string& fileName) {
  stores_.erase(fileName);
}

TXmlParamStore::TXmlParamStore(XmlStoreTable& table, std::string section,
                               std::string defaultFileName, Callback callback)
    : table_(table), section_(std::move(section)), defaultFileName_(std::move(defaultFileName)),
      callback_(std::move(callback)) {}

bool TXmlParamStore::Open(const std::string& fileName) {
  // Remembered so that Transfer closes the same file it opened.
  openFile_ = fileName.empty() ? defaultFileName_ : fileName;
  store_ = table_.Open(openFile_);
  return store_ != nullptr;
}

bool TXmlParamStore::Transfer(bool isRead, const std::string& fileName, bool closeAfter,
                              const Progress& progress) {
  if (!Open(fileName)) return false;
  if (progress) progress(std::string(isRead ? "Read " : "Write ") + "parameter file " + openFile_);
  bool result = false;
  if (isRead) {
    if (store_->SectionExists(section_) && callback_) result = callback_(*this, true);
  } else {
    // RemoveSection saves the file without the section right away, and the callback then rebuilds
    // it through Value. Without closeAfter, the file keeps lacking the section until a later Save.
    store_->RemoveSection(section_);
    result = callback_ ? callback_(*this, false) : false;
    if (closeAfter) store_->Save();
  }
  // Closing also follows a read, so the next Open rereads the file.
  if (closeAfter) {
    table_.Close(openFile_);
    store_ = nullptr;
  }
  return result;
}

int TXmlParamStore::Value(bool isRead, const std::string& path, const void* defaultValue, int type,
                          int n, void* data) {
  // Returns -1 before Open, or after a Transfer that closed the store, whether reading or writing;
  // paths are taken under section_.
  if (!store_) return -1;
  return store_->Bind(isRead, section_, defaultValue, type, n, data, path);
}

} // namespace pelmora
