/*
 * Keeps the layout tool's list of planned entries and the single entry being edited in the panel,
 * and writes the whole list to the working file after each accepted change. Use, Clone and Delete
 * each build the new list on a copy of the entries and pass it through ComputeLayoutPositions. The
 * copy replaces the list only when that succeeds, so a refused change leaves the list as it was.
 * The panel is either a new entry (after NewEntry) or a copy of the entry at selected_ (after
 * Select), and panelIsNew_ tells which. Layout files are read through ReadLayoutFile, which caps
 * the size and then calls DecodeLayout.
 */
#include "ui/editing/layout_tool_presenter.h"

#include "model/element.h"
#include "util/fileio.h"
#include "util/numtext.h"

#include <cstring>

namespace pelmora {

namespace {

// Reads a fixed-size character field up to its first NUL, or the whole field when there is none,
// so an unterminated field never runs past its end.
std::string TextOf(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

bool ReadLayoutFile(const std::string& path, Layout& layout, std::string* why) {
  std::vector<std::uint8_t> bytes;
  // The cap is the size of the largest layout the limits allow, so an oversized file is refused by
  // ReadWholeFile before any decoding.
  constexpr std::size_t kMaxBytes =
      8 + kLayoutEntrySize * std::size_t(kMaxLayoutEntries) + kLayoutDescriptionSize;
  if (!ReadWholeFile(path, bytes, kMaxBytes, why)) return false;
  return DecodeLayout(bytes.data(), bytes.size(), layout, why);
}

} // namespace

LayoutToolPresenter::LayoutToolPresenter(std::string workingFile)
    : workingFile_(std::move(workingFile)) {
  Layout read;
  std::string ignored;
  // A missing or unreadable working file is ignored and the tool starts with an empty list; the
  // reason is thrown away.
  if (!workingFile_.empty() && ReadLayoutFile(workingFile_, read, &ignored))
    layout_ = std::move(read);
  // The panel always opens on a new entry, numbered after the entries that were loaded.
  NewEntry();
}

void LayoutToolPresenter::SetDescription(const std::string& text) {
  layout_.description = text.substr(0, 79);
}

std::vector<LayoutGridRow> LayoutToolPresenter::Grid() const {
  std::vector<LayoutGridRow> rows;
  for (const LayoutEntry& e : layout_.entries)
    rows.push_back({std::to_string(e.seq), FormatFixed(5, e.centre), Code(e),
                    TextOf(e.descr, sizeof e.descr), KindName(e.kind)});
  return rows;
}

std::string LayoutToolPresenter::Code(const LayoutEntry& e) {
  TElement element;
  element.SetKind(e.kind, e.fieldType);
  element.data.Order = e.order;
  element.SetNumber(e.seq);
  return element.ElementName();
}

bool LayoutToolPresenter::panelIsFirst() const {
  // A new entry is first only while the list is empty; an edited one is first only when it is
  // entry 0.
  return panelIsNew_ ? layout_.entries.empty() : selected_ == 0;
}

std::vector<std::string> LayoutToolPresenter::ReferenceChoices() const {
  std::vector<std::string> names;
  for (int i = 0; i < int(layout_.entries.size()); ++i)
    if (panelIsNew_ || i != selected_)
      names.push_back(TextOf(layout_.entries[std::size_t(i)].descr, 64));
  return names;
}

void LayoutToolPresenter::NewEntry() {
  panel_ = LayoutEntry{};
  panel_.seq = int(layout_.entries.size()) + 1;
  // Only the entry that starts an empty list defaults to the source kind.
  if (layout_.entries.empty()) panel_.kind = kKindSource;
  panelIsNew_ = true;
}

void LayoutToolPresenter::Select(int index) {
  // An out-of-range index is ignored and the panel keeps what it showed.
  if (index < 0 || index >= int(layout_.entries.size())) return;
  selected_ = index;
  panel_ = layout_.entries[std::size_t(index)];
  panelIsNew_ = false;
}

bool LayoutToolPresenter::Recompute(std::vector<LayoutEntry>& entries, std::string* why) {
  return ComputeLayoutPositions(entries, why);
}

bool LayoutToolPresenter::Use(const LayoutEntry& values, std::string* why) {
  const std::string descr = TextOf(values.descr, sizeof values.descr);
  // A description that is empty or only spaces counts as not unique. The entry being edited is
  // skipped in the comparison, so it can keep its own name.
  bool unique = descr.find_first_not_of(' ') != std::string::npos;
  for (int i = 0; i < int(layout_.entries.size()) && unique; ++i)
    if ((panelIsNew_ || i != selected_) &&
        TextOf(layout_.entries[std::size_t(i)].descr, 64) == descr)
      unique = false;
  if (!unique) {
    if (why) *why = "Please supply a unique description";
    return false;
  }
  LayoutEntry entry = values;
  // The first entry is the source, and no other one is.
  if (panelIsFirst())
    entry.kind = kKindSource;
  else if (entry.kind == kKindSource || entry.kind < 0)
    entry.kind = kKindMultipole, entry.order = entry.order > 0 ? entry.order : 2;
  // A non-empty text from LayoutLengthRefusal is the refusal reason.
  if (const std::string bad = LayoutLengthRefusal(entry); !bad.empty()) {
    if (why) *why = bad;
    return false;
  }
  std::vector<LayoutEntry> entries = layout_.entries;
  if (panelIsNew_)
    entries.push_back(entry);
  else
    entries[std::size_t(selected_)] = entry;
  if (!Recompute(entries, why)) return false;
  layout_.entries = std::move(entries);
  for (int i = 0; i < int(layout_.entries.size()); ++i)
    if (TextOf(layout_.entries[std::size_t(i)].descr, 64) == descr) Select(i);
  SaveWorkingFile();
  return true;
}

bool LayoutToolPresenter::Clone() {
  // Nothing is cloned while the panel is new, nothing is selected, or the selection is entry 0,
  // the source.
  if (panelIsNew_ || selected_ < 1) return false;
  LayoutEntry copy = layout_.entries[std::size_t(selected_)];
  // A clone needs a description of its own.
  const std::string base = TextOf(copy.descr, sizeof copy.descr);
  // Tries " 2", " 3", and so on after the name: "Q1" becomes "Q1 2", or "Q1 3" when "Q1 2" is
  // taken. Each name is cut to 63 characters, and at k 10000 that name is used even if taken.
  for (int k = 2;; ++k) {
    const std::string name = (base + " " + std::to_string(k)).substr(0, 63);
    bool used = false;
    for (const LayoutEntry& e : layout_.entries)
      used = used || TextOf(e.descr, 64) == name;
    if (used && k < 10000) continue;
    std::memset(copy.descr, 0, sizeof copy.descr);
    std::memcpy(copy.descr, name.data(), name.size());
    break;
  }
  std::vector<LayoutEntry> entries = layout_.entries;
  entries.push_back(copy);
  if (!Recompute(entries, nullptr)) return false;
  layout_.entries = std::move(entries);
  const std::string name = TextOf(copy.descr, 64);
  for (int i = 0; i < int(layout_.entries.size()); ++i)
    if (TextOf(layout_.entries[std::size_t(i)].descr, 64) == name) Select(i);
  SaveWorkingFile();
  return true;
}

bool LayoutToolPresenter::Delete(std::string* why) {
  if (panelIsNew_ || selected_ < 1) return false;
  std::vector<LayoutEntry> entries = layout_.entries;
  entries.erase(entries.begin() + selected_);
  if (!Recompute(entries, why)) return false; // another entry refers to it
  layout_.entries = std::move(entries);
  // selected_ still holds the erased index, which is at least 1, so this selects the entry that
  // was above it.
  Select(selected_ - 1);
  SaveWorkingFile();
  return true;
}

void LayoutToolPresenter::ClearAll() {
  layout_ = Layout{};
  selected_ = -1;
  NewEntry();
  // The cleared list is written over the working file at once.
  SaveWorkingFile();
}

bool LayoutToolPresenter::SaveFile(const std::string& path, std::string* why) const {
  const std::vector<std::uint8_t> bytes = EncodeLayout(layout_);
  return WriteFileAtomically(path, bytes.data(), bytes.size(), why);
}

bool LayoutToolPresenter::LoadFile(const std::string& path, std::string* why) {
  Layout read;
  if (!ReadLayoutFile(path, read, why)) return false;
  layout_ = std::move(read);
  // After a load nothing is selected and the panel starts a new entry after the loaded ones.
  selected_ = -1;
  NewEntry();
  SaveWorkingFile();
  return true;
}

void LayoutToolPresenter::SaveWorkingFile() const {
  // The tool goes on without its working file when it cannot be written.
  if (workingFile_.empty()) return;
  const std::vector<std::uint8_t> bytes = EncodeLayout(layout_);
  (void)WriteFileAtomically(workingFile_, bytes.data(), bytes.size(), nullptr, false);
}

} // namespace pelmora
