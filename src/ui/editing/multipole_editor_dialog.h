#pragma once
// The multipole editor dialog over its presenter: the lens's headline, its components on tabs
// with their fringe tables, the effective-length box, the pole-tip polynomials, and live field
// plots of the component shown.

#include "ui/editing/multipole_editor.h"

#include <QDialog>
#include <array>
#include <memory>
#include <string>

class QChartView;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;
class QWidget;

namespace pelmora {

class MultipoleEditorDialog : public QDialog {
public:
  MultipoleEditorDialog(TElement& element, std::string userDataFolder, QWidget* parent = nullptr);
  ~MultipoleEditorDialog() override;
  [[nodiscard]] MultipoleEditorPresenter& presenter() { return *presenter_; }
  [[nodiscard]] bool changed() const { return presenter_->changed(); }
  void accept() override;

  // For tests and screenshots.
  [[nodiscard]] QChartView* chart(int c) const { return charts_[std::size_t(c)]; }
  [[nodiscard]] QTableWidget* table(int end) const { return end == 0 ? entrance_ : exit_; }
  [[nodiscard]] QTabBar* componentTabs() const { return components_; }
  /// Plots the shown component now.
  void Replot();

private:
  void ShowHeadline();
  bool TakeHeadline(std::string* why);
  void BuildTabs();
  void ShowComponent();
  [[nodiscard]] ComponentFields ReadComponent() const;
  bool ReadSettings(PlotSettings& s, std::string* why) const;
  void ShowEffectiveLength();
  void TabChanged(int index);
  void ChartTabChanged(int index);
  void TableEdited(int end, int row);
  void ToggleAdd();
  void AddComponent();
  void RemoveComponent();
  void ChangeZ0();
  void SmoothJoins();
  void EditPolynomial();
  void LoadMeasured();
  void Copy(int how);

  TElement& element_;
  std::string userData_;
  std::unique_ptr<MultipoleEditorPresenter> presenter_;
  bool filling_ = false;
  // Headline.
  QLineEdit* description_;
  QTabBar* field_;
  QComboBox* order_;
  QLineEdit *length_, *radius_, *turns_;
  QLabel* turnsLabel_;
  // Components.
  QTabBar* components_;
  QPushButton *add_, *add2_, *remove_;
  QComboBox* addOrder_;
  QLineEdit *bore_, *phase_, *strength_;
  QTableWidget *entrance_, *exit_;
  QCheckBox* endsEqual_;
  QComboBox* effComponent_;
  QLineEdit* effValue_;
  QLineEdit* effTarget_;
  QLabel* join_;
  QTabBar* poleTip_;
  QPushButton* editPoly_;
  // Plots.
  QTabBar* xyz_;
  QLineEdit *excitation_, *plotX_, *plotY_, *plotR_, *plotZ_;
  QRadioButton* type_[3];
  std::array<QChartView*, 3> charts_{};
  QWidget* chartArea_;
};

/// "Edit polynomial coefficients": the two pole-tip polynomials, B(I) and I(B).
class PolynomialDialog : public QDialog {
public:
  PolynomialDialog(const std::array<double, 12>& coefficients, QWidget* parent = nullptr);
  [[nodiscard]] const std::array<double, 12>& coefficients() const { return coefficients_; }
  void accept() override;

private:
  std::array<double, 12> coefficients_;
  QTableWidget* tables_[2];
};

} // namespace pelmora
