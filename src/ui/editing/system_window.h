#pragma once
// The system window: the current system as a grid with its file, description and totals, and
// the buttons that change its membership and its file.

#include "ui/editing/system_window_presenter.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace pelmora {

class SystemWindow : public QWidget, public SystemWindowView {
public:
  explicit SystemWindow(Session& session, QWidget* parent = nullptr);
  [[nodiscard]] SystemWindowPresenter& presenter() { return presenter_; }
  [[nodiscard]] QTableWidget& grid() { return *grid_; }
  /// "Layout ..": the layout tool, modal; a system it creates replaces the current one.
  void OpenLayoutTool();

  void SetCaption(const std::string& caption) override;
  void SetFileName(const std::string& path) override;
  void SetDescription(const std::string& text) override;
  void SetTotals(int elements, const std::string& length) override;
  void SetGrid(const std::vector<GridRow>& rows, int selected) override;
  void SetEnabled(bool save, bool saveAs, bool remove, bool reorder) override;
  [[nodiscard]] std::string Description() const override;
  [[nodiscard]] std::string AskOpenSystem() override;
  [[nodiscard]] std::string AskSaveSystem(const std::string& proposed) override;
  [[nodiscard]] std::string AskSummaryFile() override;
  bool EditElement(TElement& element, int number, const TSystem& within) override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  Session& session_;
  SystemWindowPresenter presenter_;
  QLabel* file_;
  QString filePath_;
  QLineEdit* description_;
  QLineEdit* count_;
  QLineEdit* length_;
  QTableWidget* grid_;
  QPushButton *save_, *saveAs_, *delete_, *reorder_;
};

} // namespace pelmora
