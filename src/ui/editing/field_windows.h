#pragma once
// The field windows: "Spot fields" (the fields at one point, modal), "System field plots" (the
// summed field along the axis, several windows at once, refreshed on demand) and the dialog that
// loads measured field profiles for the multipole editor.

#include "ui/editing/multipole_editor.h"

#include <QDialog>
#include <QWidget>
#include <array>

class QChartView;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

namespace pelmora {

class TSystem;

class SpotFieldsDialog : public QDialog {
public:
  SpotFieldsDialog(TSystem& system, QWidget* parent = nullptr);
  /// Chooses the entry (0 "System", then the multipoles in order) and the point, and calculates.
  void SetPoint(int entry, double x, double y, double z);
  /// The twelve shown values: Bx By Bz Ex Ey Ez, then the element frame's.
  [[nodiscard]] QString Value(int i) const;

private:
  void Calculate();
  TSystem& system_;
  QComboBox* where_;
  QGroupBox* position_;
  QDoubleSpinBox* point_[3];
  QLineEdit* values_[12];
  QLabel* warning_;
};

class FieldPlotsWindow : public QWidget {
public:
  FieldPlotsWindow(TSystem& system, QWidget* parent = nullptr);
  /// Computes the charts for the kind (0 magnetic, 1 electrostatic), the point (um) and symmetry.
  void Refresh();
  void SetInputs(int kind, double x_um, double y_um, bool symmetry);
  [[nodiscard]] QChartView* chart(int c) const { return charts_[std::size_t(c)]; }

private:
  TSystem& system_;
  QTabBar* kind_;
  QLineEdit *x_, *y_;
  QCheckBox* symmetry_;
  QLabel* warning_;
  QWidget* chartArea_;
  std::array<QChartView*, 3> charts_{};
};

class MeasuredProfileDialog : public QDialog {
public:
  MeasuredProfileDialog(const MeasuredProfiles& profiles, QWidget* parent = nullptr);
  [[nodiscard]] const MeasuredProfiles& profiles() const { return working_; }
  /// Loads a file into the selected component's list after the question; messages as the user
  /// sees them.
  void Load(const QString& path);

private:
  void ComponentChanged(int c);
  void Clear();
  MeasuredProfiles working_;
  QTabBar* component_;
  QLabel* file_;
  QString path_;
  QPushButton* clear_;
  QLabel* count_;
};

} // namespace pelmora
