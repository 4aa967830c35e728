#pragma once
// "Raytracing control panel": the ray-set window. Its pages choose the rays (one typed ray,
// stepped or random rays from the source or two slits, an external ray-set file); its groups set
// the solver and the plot; Start runs a trace through the main window's run framework.

#include "ui/tracing/rayset_presenter.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableWidget;

namespace pelmora {

class RaySetWindow : public QWidget {
public:
  /// start: runs a trace with the settings (after they are read and saved).
  RaySetWindow(RaySettings& settings, TSystem& system, std::function<bool()> save,
               std::function<void()> start, QWidget* parent = nullptr);
  [[nodiscard]] RaySetPresenter& presenter() { return presenter_; }
  /// The controls from the settings.
  void Show(const RaySetFields& f);
  [[nodiscard]] RaySetFields Typed() const;
  /// Reads and saves the settings; false (with the message shown) when a value is refused.
  bool ReadSettings();
  /// Start, as its button.
  void Start();
  /// Disabled while a run goes on; afterwards it shows the settings as the run left them.
  void SetRunning(bool running);
  /// The system changed (its slits).
  void SystemChanged();
  /// Called after ">> Set in source" changed the source.
  std::function<void()> onSystemChanged;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void ShowExternal();
  void KindChanged(int kind);
  void SetInSource();
  void Browse();

  RaySetPresenter presenter_;
  TSystem& system_;
  std::function<void()> start_;
  bool filling_ = false;
  QTabBar* pages_;
  QStackedWidget* stack_;
  QLineEdit* single_[5];
  QTabBar *multiTab_, *kindTab_, *volumeTab_;
  QComboBox *energy_, *secondSlit_, *integrator_;
  QLabel *gaussText_, *slitsText_, *acceptance_, *nLabel_;
  QLineEdit *n_, *maxRays_, *minZ_, *absAcc_, *relAcc_, *machEps_, *maxStep_, *maxCalls_;
  QCheckBox *onlyReaching_, *autoStep_, *slits_, *tubes_, *ripple_, *convolute_;
  QLabel *file_, *status_, *format_, *energyText_;
  QString filePath_;
  QTableWidget* stats_;
  QPushButton *setInSource_, *startButton_;
};

} // namespace pelmora
