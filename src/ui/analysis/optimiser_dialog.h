#pragma once
// "New optimiser": the optimiser's set-up (goal, parameters to vary, stopping conditions, ray
// set, history) over its presenter; and the monitor window that charts the goal while a run goes
// on.

#include "ui/analysis/optimiser_presenter.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QWidget>

class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;

namespace pelmora {

class OptimiserDialog : public QDialog {
public:
  OptimiserDialog(TSystem& system, const TpmParam& dictionary, QWidget* parent = nullptr);
  [[nodiscard]] OptimiserPresenter& presenter() { return presenter_; }
  /// The set-up that Start prepared (after the dialog ended with OK).
  [[nodiscard]] const OptimRun& run() const { return run_; }
  [[nodiscard]] bool livePlot() const;
  void Show(const OptimiserFields& f);
  [[nodiscard]] OptimiserFields Typed() const;
  /// Start, as its button: the set-up is checked, kept and the dialog ends with OK.
  void Start();
  /// Adds the typed parameter, as ">>" does.
  void AddParam();

protected:
  /// Return in the parameter field adds the parameter and nothing more: the key does not go on
  /// to the dialog, whose default button is Start.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void GoalChanged();
  void FillHistory();

  OptimiserPresenter presenter_;
  OptimRun run_;
  bool filling_ = false;
  QLineEdit* description_;
  QComboBox *goal_, *screen_, *condition_, *sensitivity_, *range_, *accuracy_, *history_;
  QLineEdit *v0_, *v1_, *param_, *maxIt_, *rays_, *diam_, *div_;
  QLabel *label0_, *label1_, *unit0_, *unit1_;
  QListWidget* params_;
  QTabBar *shape_, *selection_;
  QCheckBox* live_;
  QPushButton *use_, *clearItem_, *clearList_;
};

/// "Optimiser progress": the goal's value over the evaluations.
class OptimiserMonitor : public QWidget {
public:
  OptimiserMonitor(const QString& caption, QWidget* parent = nullptr);
  void AddValue(double value);
  [[nodiscard]] const OptimMonitorData& data() const { return data_; }

private:
  OptimMonitorData data_;
  QElapsedTimer clock_;
  QChartView* chart_;
  QLabel *time_, *iteration_, *initial_, *current_;
};

} // namespace pelmora
