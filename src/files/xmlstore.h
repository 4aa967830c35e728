#pragma once
// Typed values in XML documents, addressed by a '|'-separated path under a named section of the
// root element: the layer under system files and the other settings files.
//
// Value types (item size in memory): 0 int32 (4), 1 float (4), 2 double (8), 3 uint16 (2),
// 4 uint32 (4), 5 8-bit string (1), 6 bool (1), 7 binary block (1, Base64 text), 8 byte (1),
// 9 wide string (2), 10 uint64 (8), 11 int16 (2). A numeric value of one item is the text of its
// element; n >= 2 items are children "x0".."x<n-1>" with the index zero-padded to the digits of
// n - 1 ("x00".."x23" for 24 items).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace pelmora {

enum XmlType : int {
  kXmlInt32 = 0,
  kXmlFloat = 1,
  kXmlDouble = 2,
  kXmlUInt16 = 3,
  kXmlUInt32 = 4,
  kXmlString = 5,
  kXmlBool = 6,
  kXmlBinary = 7,
  kXmlByte = 8,
  kXmlWideString = 9,
  kXmlUInt64 = 10,
  kXmlInt16 = 11,
};

/// Bytes per item of a value type (0 for an unknown type).
[[nodiscard]] int XmlItemSize(int type);

/// Standard Base64 with '=' fill; decoding ignores whitespace and stops at the first character
/// outside the alphabet (false then, with what came before it decoded).
[[nodiscard]] std::string Base64Encode(const void* data, std::size_t size);
bool Base64Decode(const std::string& text, std::vector<unsigned char>& out);

class TDataStoreXml {
public:
  /// Opens a store. An existing file is parsed (the store is loaded when it parses; its root's
  /// tag replaces rootName); a missing file gets a document with only the declaration, saved at
  /// once. With fresh set the file is neither read nor written now: the store starts empty and
  /// Save() replaces whatever the file holds.
  TDataStoreXml(std::string fileName, const std::string& rootName, std::string sectionTag, int mode,
                bool fresh = false);
  ~TDataStoreXml();
  TDataStoreXml(const TDataStoreXml&) = delete;
  TDataStoreXml& operator=(const TDataStoreXml&) = delete;

  /// Reads (isRead) or writes n items of a type at section|path. Returns the number of items
  /// read or written, or -1 when reading and the path does not exist. When a read finds nothing
  /// and defaultValue is given, its n items are copied and n is returned.
  int Bind(bool isRead, const std::string& section, const void* defaultValue, int type, int n,
           void* data, const std::string& path);

  [[nodiscard]] bool SectionExists(const std::string& name) const;
  /// Removes a section and saves the file when there was one.
  bool RemoveSection(const std::string& name);
  /// Writes the document (to a temporary file renamed over the old one). A failure asks
  /// Retry / Ignore / Close through the prompter; Close ends the program. Returns whether the
  /// last attempt succeeded.
  bool Save();
  /// Writes the document once, without asking: false with the system's reason in *why.
  bool Write(std::string* why);

  /// The numbers that reads found in the document but could not read, each as its path and its
  /// text ("Elements|el005|Sys|exc: \"abc\""): such an item reads as zero, and a reader that
  /// must not take zero for a value looks here. TakeUnreadable hands them over and clears them.
  [[nodiscard]] std::vector<std::string> TakeUnreadable() { return std::exchange(unreadable_, {}); }

  [[nodiscard]] bool loaded() const { return loaded_; }
  /// Why an existing file did not load (it cannot be read, would cost too much to parse, or is
  /// no XML), or empty.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] const std::string& fileName() const { return fileName_; }
  [[nodiscard]] const std::string& rootName() const { return rootName_; }
  [[nodiscard]] const std::vector<std::string>& sections() const { return sections_; }
  /// The document as text (what Save writes).
  [[nodiscard]] std::string Text() const;

private:
  tinyxml2::XMLElement* FindSection(const std::string& name) const;
  /// The first child element of that name (nullptr when none). A parent of many children is
  /// looked up in an index, so that reading or writing a system of thousands of elements takes
  /// time in proportion to its size.
  tinyxml2::XMLElement* Child(tinyxml2::XMLElement* parent, const std::string& name);
  tinyxml2::XMLElement* ChildOrNew(tinyxml2::XMLElement* parent, const std::string& name);
  /// Removes a node's children, and what the index knows of them.
  void DeleteChildren(tinyxml2::XMLElement* node);
  /// Notes a number at path whose text does not read.
  void Unreadable(const std::string& path, const char* text);
  void RefreshSections();

  std::string fileName_;
  std::string rootName_;
  std::string sectionTag_;
  int mode_;
  std::unique_ptr<tinyxml2::XMLDocument> doc_;
  std::vector<std::string> sections_;
  bool loaded_ = false;
  std::string problem_;
  std::vector<std::string> unreadable_;
  std::unordered_map<const tinyxml2::XMLElement*,
                     std::unordered_map<std::string, tinyxml2::XMLElement*>>
      index_;
};

/// The open stores shared by file name.
class XmlStoreTable {
public:
  /// The store of a file, opened (root "Data", section tag "Section", mode 0) when not yet in the
  /// table; null when it does not load.
  TDataStoreXml* Open(const std::string& fileName);
  void Close(const std::string& fileName);
  [[nodiscard]] std::size_t size() const { return stores_.size(); }

private:
  std::map<std::string, std::unique_ptr<TDataStoreXml>> stores_;
};

/// A settings section in a shared store: its owner binds its values in a callback.
class TXmlParamStore {
public:
  using Callback = std::function<bool(TXmlParamStore& store, bool isRead)>;
  using Progress = std::function<void(const std::string& text)>;

  TXmlParamStore(XmlStoreTable& table, std::string section, std::string defaultFileName,
                 Callback callback);

  /// Opens the file (empty: the default) through the table.
  bool Open(const std::string& fileName = {});
  /// Reads or writes the section through the callback. Writing replaces the section and, with
  /// closeAfter, saves the file; reading fails when the section does not exist. With closeAfter
  /// the store is closed afterwards. Returns the callback's result, or false.
  bool Transfer(bool isRead, const std::string& fileName = {}, bool closeAfter = true,
                const Progress& progress = {});
  /// One value through the open store (see TDataStoreXml::Bind).
  int Value(bool isRead, const std::string& path, const void* defaultValue, int type, int n,
            void* data);
  [[nodiscard]] TDataStoreXml* store() const { return store_; }

private:
  XmlStoreTable& table_;
  std::string section_;
  std::string defaultFileName_;
  Callback callback_;
  TDataStoreXml* store_ = nullptr;
  std::string openFile_;
};

} // namespace pelmora
