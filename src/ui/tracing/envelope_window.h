#pragma once
// "Beam envelopes": the traced rays seen from the side, x over z above and y over z below, over
// the system's elements. Drawn by the same rules as the engine's SVG picture (DrawEnvelope).
// During a run the rays arrive in batches from the run queue and the plot repaints.

#include "analysis/envelope.h"
#include "analysis/rayplot.h"
#include "ui/tracing/point_picker.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace pelmora {

class TSystem;
class EnvelopeWindow;

/// The paint box: the picture, the cross-hair, the position label's text, zoom by dragging.
class EnvelopePlot : public QWidget {
public:
  EnvelopePlot(EnvelopeWindow& window, QWidget* parent);
  [[nodiscard]] const EnvelopeLayout& layout() const { return layout_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  EnvelopeWindow& window_;
  EnvelopeLayout layout_;
  int dragFrom_ = -1;
  int dragTo_ = -1;
};

/// The point picker's small window: "Click point 1" / "Click point 2" and Cancel.
class PickerDialog : public QDialog {
public:
  PickerDialog(PointPicker& picker, QWidget* parent);
  void Update();

private:
  PointPicker& picker_;
  QLabel* request_;
};

class EnvelopeWindow : public QWidget {
public:
  EnvelopeWindow(TSystem& system, RayPlotData& data, const QCursor& crossHair,
                 QWidget* parent = nullptr);
  ~EnvelopeWindow() override;

  /// Takes the controls into the system's plot record (the Redraw rules settle it) and repaints.
  void Redraw();
  /// Shows the record's ranges in the controls (after a change elsewhere, e.g. the colours).
  void ShowConfig();
  /// Runs disable Clear.
  void SetRunning(bool running);
  /// The picture by the shared rules on any canvas, at a size (tests, copies).
  EnvelopeLayout PaintOn(EnvelopeCanvas& canvas, int width, int height);
  /// The z range from two positions (the point picker and dragging): z Auto goes off.
  void ZoomTo(double z0, double z1);
  void StartPicking();
  /// Picking for another window: the two z positions go to `picked` instead of zooming.
  void StartPicking(std::function<void(double, double)> picked);
  /// Empties the plot ("Clear").
  void ClearPlot();
  [[nodiscard]] PointPicker& picker() { return picker_; }
  /// A click on the plot at z while picking.
  void PickAt(double z);
  void SetPosition(const QString& text);
  [[nodiscard]] EnvelopePlot& plot() { return *plot_; }
  [[nodiscard]] TSystem& system() { return system_; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void TakeControls();
  void Copy();

  TSystem& system_;
  RayPlotData& data_;
  PointPicker picker_;
  std::function<void(double, double)> picked_;
  std::unique_ptr<PickerDialog> pickerDialog_;
  bool filling_ = false;
  EnvelopePlot* plot_;
  QPushButton *clear_, *copy_, *expand_;
  QCheckBox *zAuto_, *yAuto_;
  QLineEdit *zMin_, *zMax_, *yMax_;
  QLabel* position_;
};

/// "Define ray plot colours": the plot record's 13 colours, "Set default", ".pvx" files.
class PlotColoursDialog : public QDialog {
public:
  PlotColoursDialog(RayPlotConfig& config, QWidget* parent = nullptr);
  [[nodiscard]] const RayPlotConfig& working() const { return working_; }
  void accept() override;

private:
  void Fill();
  RayPlotConfig& config_;
  RayPlotConfig working_;
  QListWidget* list_;
};

} // namespace pelmora
