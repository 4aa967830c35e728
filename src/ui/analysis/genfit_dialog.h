#pragma once
// "GenFit - Aberration calculation": the variables grid, the scan started on the worker thread
// (the dialog waits with a Stop button), the coefficient and ray grids with their colours, the
// exports, and the history of set-ups.

#include "ui/analysis/genfit_presenter.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace pelmora {

class ScreenCollector;
class StopControl;
class TpmOptics;

class GenFitDialog : public QDialog {
public:
  /// Starts a scan on the worker thread: work runs there, done afterwards on this thread; false
  /// when another run goes on.
  using RunStarter = std::function<bool(std::function<void()> work, std::function<void()> done)>;
  /// stopRun: the Stop button; changed: the system changed (its set-up and history, and its
  /// values put back after a scan).
  GenFitDialog(TSystem& system, const TpmParam& dictionary, TpmOptics& tracer, StopControl& stop,
               RunStarter start, std::function<void()> stopRun, std::function<void()> changed,
               QWidget* parent = nullptr);
  ~GenFitDialog() override;
  [[nodiscard]] GenFitPresenter& presenter() { return presenter_; }
  void Show(const GenFitFields& f);
  [[nodiscard]] GenFitFields Typed() const;
  /// Start, as its button.
  void Start();
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] QTableWidget& coefficients() { return *coeffs_; }
  [[nodiscard]] QTableWidget& rays() { return *rays_; }
  void reject() override;

private:
  void FillHistory();
  void ShowResults();
  void Export(int what);
  void SetRunning(bool running);

  GenFitPresenter presenter_;
  TSystem& system_;
  const TpmParam& dictionary_;
  std::unique_ptr<ScreenCollector> screens_; // the scan's own
  TpmOptics& tracer_;
  StopControl& stopControl_;
  RunStarter start_;
  std::function<void()> stopRun_;
  std::function<void()> changed_;
  GenFitRun run_;
  std::shared_ptr<GenFitResult> result_;
  bool running_ = false;
  bool filling_ = false;
  QLineEdit* description_;
  QComboBox *screen_, *history_;
  QLabel* total_;
  QTableWidget *vars_, *coeffs_, *rays_;
  QTabWidget* pages_;
  QPushButton *add_, *del_, *start_button_, *stop_, *exportCoeffs_, *exportVesk_, *exportRays_;
  QPushButton *use_, *clearItem_, *clearList_;
  QLabel* status_;
};

} // namespace pelmora
