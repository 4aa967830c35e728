#pragma once
// The system window's logic: the caption, file name, description, counts and the element grid
// of the one system, the selection, and the actions that change the system's membership or its
// file. Every structural change rebuilds the screens' pages, so that no window draws from an
// element that is gone.

#include "app/system_grid.h"
#include "ui/editing/layout_tool.h"

#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class Session;
class TElement;

class SystemWindowView {
public:
  virtual ~SystemWindowView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetFileName(const std::string& path) = 0;
  virtual void SetDescription(const std::string& text) = 0;
  /// The element count and the total length (3 decimals, m).
  virtual void SetTotals(int elements, const std::string& length) = 0;
  /// The grid (header first) and the selected row (1 .. n, or -1).
  virtual void SetGrid(const std::vector<GridRow>& rows, int selected) = 0;
  /// Which buttons may be pressed now.
  virtual void SetEnabled(bool save, bool saveAs, bool remove, bool reorder) = 0;
  /// The description as typed in the window.
  [[nodiscard]] virtual std::string Description() const = 0;
  /// File names asked of the user: empty when cancelled.
  [[nodiscard]] virtual std::string AskOpenSystem() = 0;
  [[nodiscard]] virtual std::string AskSaveSystem(const std::string& proposed) = 0;
  [[nodiscard]] virtual std::string AskSummaryFile() = 0;
  /// The element editor on an element (of the system, or a new one numbered `number`); true
  /// when it ended with OK, which has written its values into the element.
  virtual bool EditElement(TElement& element, int number, const TSystem& within) = 0;
};

class SystemWindowPresenter {
public:
  SystemWindowPresenter(Session& session, SystemWindowView& view);

  /// Shows the system; with save, also saves the backup (when the system has elements).
  void Refresh(bool save);
  /// Selects a grid row (1 .. n); others select nothing.
  void Select(int row);
  [[nodiscard]] int selected() const { return selected_; }

  void Add();
  void Edit();
  void Clone();
  void Delete();
  void Clear();
  void ReOrder();
  void Open();
  void Save();
  void SaveAs();
  void SaveGrid();
  /// "Create system file": after its questions, the layout's entries become a new system, built
  /// apart (each element loaded from its file or completed in the editor) and put in place of
  /// the current one only at the end. False, the current system as it was, when the user stops
  /// or an element file cannot be read.
  bool CreateFromLayout(const Layout& layout);

private:
  void StructureChanged(int select);
  void AddEdited(std::unique_ptr<TElement> element);
  void TakeDescription();

  Session& session_;
  SystemWindowView& view_;
  int selected_ = -1;
};

} // namespace pelmora
