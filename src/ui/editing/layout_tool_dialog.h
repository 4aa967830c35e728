#pragma once
// "Pelmora system layout tool": a new beamline listed element by element, each placed relative
// to the origin or to another element, and turned into a system by "Create system file".

#include "ui/editing/layout_tool_presenter.h"

#include <QDialog>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace pelmora {

class SystemWindowPresenter;

class LayoutToolDialog : public QDialog {
public:
  /// The working file lives in the user data folder.
  LayoutToolDialog(SystemWindowPresenter& system, const std::string& userDataFolder,
                   QWidget* parent = nullptr);
  [[nodiscard]] LayoutToolPresenter& presenter() { return presenter_; }
  /// Takes the panel into the list, as its button does.
  void UsePanel();

private:
  void ShowGrid();
  void ShowPanel();
  bool ReadPanel(LayoutEntry& e, std::string* why) const;
  void TypeChanged();
  void Browse();
  void CreateSystem();

  SystemWindowPresenter& system_;
  std::string userData_;
  LayoutToolPresenter presenter_;
  bool filling_ = false;
  QLineEdit* description_;
  QTableWidget* grid_;
  QGroupBox* panel_;
  QComboBox* type_;
  QGroupBox* multipole_;
  QComboBox *field_, *order_;
  QLineEdit *file_, *elementDescr_, *length_, *distance_;
  QComboBox *placed_, *reference_, *refElement_;
  QLabel* ofLabel_;
  QPushButton* use_;
};

} // namespace pelmora
