#pragma once
// The layout tool's logic: a list of planned elements edited one at a time in a panel, kept in
// a working file between openings, saved to and loaded from layout files.

#include "ui/editing/layout_tool.h"

#include <string>
#include <vector>

namespace pelmora {

struct LayoutGridRow {
  std::string seq, centre, code, name, type;
};

class LayoutToolPresenter {
public:
  /// workingFile: the list between openings, read here when it exists and can be read.
  explicit LayoutToolPresenter(std::string workingFile);

  [[nodiscard]] const Layout& layout() const { return layout_; }
  void SetDescription(const std::string& text);
  /// The grid's rows: "Seq", "Centre" (5 decimals), "Code", "Name", "Type".
  [[nodiscard]] std::vector<LayoutGridRow> Grid() const;
  [[nodiscard]] int selected() const { return selected_; }

  /// The entry the panel shows, and whether it is a new one ("<< Add to system").
  [[nodiscard]] const LayoutEntry& panel() const { return panel_; }
  [[nodiscard]] bool panelIsNew() const { return panelIsNew_; }
  /// Whether the panel's entry is the first, whose type is the source.
  [[nodiscard]] bool panelIsFirst() const;
  /// The descriptions the panel's reference may name: every other entry's.
  [[nodiscard]] std::vector<std::string> ReferenceChoices() const;

  /// "Add": an empty entry numbered after the last, shown as new.
  void NewEntry();
  void Select(int index);
  /// The panel's values into the list (appended when new); false with the reason, the list
  /// unchanged: "Please supply a unique description", or a reference that cannot be resolved.
  bool Use(const LayoutEntry& values, std::string* why);
  /// A copy of the selected entry (not the first) appended; the copy is selected.
  bool Clone();
  /// Removes the selected entry (not the first); the one above is selected. Refused, with the
  /// reason, while another entry is placed relative to it.
  bool Delete(std::string* why);
  void ClearAll();

  bool SaveFile(const std::string& path, std::string* why) const;
  /// Reads a layout file; a damaged one changes nothing. Nothing is selected afterwards.
  bool LoadFile(const std::string& path, std::string* why);

  /// The element code of an entry ("MQU3", "SL2").
  [[nodiscard]] static std::string Code(const LayoutEntry& e);

private:
  bool Recompute(std::vector<LayoutEntry>& entries, std::string* why);
  void SaveWorkingFile() const;

  std::string workingFile_;
  Layout layout_;
  LayoutEntry panel_;
  bool panelIsNew_ = true;
  int selected_ = -1;
};

} // namespace pelmora
