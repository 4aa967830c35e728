/*
 * Qt front end for the beam-envelope plot. EnvelopePlot paints by handing a QPainter-backed canvas
 * to EnvelopeWindow::PaintOn, which reads the controls into system_.plotStyle, calls DrawEnvelope
 * and keeps the returned layout for turning mouse pixels into z and transverse values. Mouse drags
 * and the PointPicker both end in ZoomTo, which writes a fixed z range into the record and
 * refreshes the controls; PickerDialog shows the picker's request while picking. ShowConfig sets
 * filling_ around its writes so the controls' change signals do not trigger Redraw.
 * PlotColoursDialog edits a working copy of the colour record and copies it back only on OK.
 */
#include "ui/tracing/envelope_window.h"

#include "model/system.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Red sits in the low byte, green in the next and blue in the third; the top byte is ignored. For
// example 0x00336699 gives red 0x99, green 0x66, blue 0x33. The colours dialog packs chosen
// colours the same way.
QColor ColourOf(std::uint32_t c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The shared drawing rules onto a Qt painter.
class PainterCanvas : public EnvelopeCanvas {
public:
  // The 11-pixel font is set once on the painter, so every Text call measures and draws with the
  // same font.
  explicit PainterCanvas(QPainter& p) : p_(p) {
    QFont font = p_.font();
    font.setPixelSize(11);
    p_.setFont(font);
  }
  void Line(int x1, int y1, int x2, int y2, std::uint32_t colour, int width) override {
    p_.setPen(QPen(ColourOf(colour), width));
    p_.drawLine(x1, y1, x2, y2);
  }
  void Rect(int x, int y, int w, int h, std::uint32_t colour) override {
    p_.fillRect(x, y, w, h, ColourOf(colour));
  }
  void Text(int x, int y, const std::string& text, std::uint32_t colour,
            bool rightAligned) override {
    // y is the top of the text, so the font ascent is added to reach the baseline drawText
    // expects; right-aligned text is shifted left by its measured width so it ends at x.
    const QString t = QString::fromLatin1(text.c_str());
    const QFontMetrics m(p_.font());
    p_.setPen(ColourOf(colour));
    p_.drawText(rightAligned ? x - m.horizontalAdvance(t) : x, y + m.ascent(), t);
  }
  void Polyline(const std::vector<std::pair<int, int>>& points, std::uint32_t colour) override {
    // The points are copied into a QPolygon and drawn with a 1-pixel pen in the given colour.
    QPolygon polygon(int(points.size()));
    for (int i = 0; i < int(points.size()); ++i)
      polygon.setPoint(i, points[std::size_t(i)].first, points[std::size_t(i)].second);
    p_.setPen(QPen(ColourOf(colour), 1));
    p_.drawPolyline(polygon);
  }
  void BeginClip(const EnvelopePanel& panel, int) override {
    // The painter state is saved so EndClip's restore drops the clip again; BeginClip and EndClip
    // must be called in pairs. The second argument is not used.
    p_.save();
    p_.setClipRect(QRect(QPoint(panel.left, panel.top), QPoint(panel.right, panel.bottom)));
  }
  void EndClip() override { p_.restore(); }

private:
  QPainter& p_;
};

// Indexed like the record's colours array: Fill lists them in this order, and the colour dialog
// uses the name at the same index as its title.
const char* const kColourNames[13] = {
    "Background",       "Beam axis",  "Grid lines", "Rays",      "Shading highlight",
    "Shading lowlight", "source",     "slit",       "multipole", "screen",
    "beam tube",        "link block", "bend"};

} // namespace

// ---------------------------------------------------------------------------------------------

EnvelopePlot::EnvelopePlot(EnvelopeWindow& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  // Tracking makes move events arrive without a button held, so the position label follows the
  // cursor.
  setMouseTracking(true);
  setMinimumSize(320, 240);
}

void EnvelopePlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PainterCanvas canvas(painter);
  // layout_ is refreshed on every paint, so the mouse handlers map pixels with the latest panel
  // geometry.
  layout_ = window_.PaintOn(canvas, width(), height());
  // A press alone leaves dragTo_ at -1, so the band appears only once the mouse has moved.
  if (dragFrom_ >= 0 && dragTo_ >= 0) {
    // The span being dragged, over both panels.
    const int a = std::min(dragFrom_, dragTo_), b = std::max(dragFrom_, dragTo_);
    // A translucent white band from the top of the upper panel to the bottom of the lower one.
    painter.fillRect(QRect(a, layout_.top.top, b - a, layout_.bottom.bottom - layout_.top.top),
                     QColor(255, 255, 255, 60));
  }
}

void EnvelopePlot::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // The lower half of the widget counts as the Y panel. The label shows that panel's value at the
  // cursor height and the z at its x, each with 6 decimals.
  const bool bottom = p.y() > height() / 2;
  window_.SetPosition(QString("%1: %2   Z: %3")
                          .arg(bottom ? "Y" : "X")
                          .arg(layout_.ValueAt(p.y(), bottom), 0, 'f', 6)
                          .arg(layout_.ZAt(p.x()), 0, 'f', 6));
  // Only while a left-button press started a drag does moving extend the band and repaint.
  if (dragFrom_ >= 0) {
    dragTo_ = p.x();
    update();
  }
}

void EnvelopePlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int x = event->position().toPoint().x();
  // While picking, a left click is a picker point and starts no drag.
  if (window_.picker().picking()) {
    window_.PickAt(layout_.ZAt(x));
    return;
  }
  // dragTo_ is reset so no band from an earlier drag is drawn before the mouse moves.
  dragFrom_ = x;
  dragTo_ = -1;
}

void EnvelopePlot::mouseReleaseEvent(QMouseEvent* event) {
  // A release with no recorded press (another button, or a click taken by the picker) is ignored.
  if (dragFrom_ < 0) return;
  const int to = event->position().toPoint().x();
  const int from = dragFrom_;
  // The drag state is cleared before zooming so the next repaint shows no band; the else branch
  // repaints only to erase a short band.
  dragFrom_ = dragTo_ = -1;
  // A drag of a few pixels zooms to its span; a click does nothing.
  if (std::abs(to - from) > 3)
    window_.ZoomTo(layout_.ZAt(from), layout_.ZAt(to));
  else
    update();
}

void EnvelopePlot::leaveEvent(QEvent*) {
  // Leaving the plot empties the position label.
  window_.SetPosition({});
}

// ---------------------------------------------------------------------------------------------

PickerDialog::PickerDialog(PointPicker& picker, QWidget* parent)
    : QDialog(parent), picker_(picker) {
  setObjectName("TpmClickMgr");
  setWindowTitle("Zoom");
  // A non-modal, always-on-top tool window, so the plot behind it stays clickable while points are
  // picked.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::Tool);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  request_ = new QLabel(this);
  request_->setFrameShape(QFrame::StyledPanel);
  request_->setAlignment(Qt::AlignCenter);
  request_->setMinimumWidth(160);
  layout->addWidget(request_);
  auto* cancel = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  connect(cancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(cancel);
  // Cancel (or closing) ends the picking; the plot stays as it was.
  connect(this, &QDialog::rejected, this, [this] { picker_.Cancel(); });
  // The first text is shown at once; PickAt calls Update after each click, so the label moves on
  // to point 2.
  Update();
}

void PickerDialog::Update() {
  request_->setText(QString::fromStdString(picker_.Request()));
}

// ---------------------------------------------------------------------------------------------

EnvelopeWindow::EnvelopeWindow(TSystem& system, RayPlotData& data, const QCursor& crossHair,
                               QWidget* parent)
    : QWidget(parent), system_(system), data_(data) {
  setObjectName("TpmRayPlots2");
  setWindowTitle("Beam envelopes");
  auto* bar = new QHBoxLayout;
  clear_ = new QPushButton("Clear", this);
  copy_ = new QPushButton("Copy", this);
  copy_->setToolTip("Copy the plot to the clipboard as a picture and as SVG");
  auto* zGroup = new QGroupBox("z", this);
  auto* zRow = new QHBoxLayout(zGroup);
  zAuto_ = new QCheckBox("Auto", zGroup);
  zMin_ = NumberEdit(zGroup);
  zMax_ = NumberEdit(zGroup);
  zMin_->setMaximumWidth(80);
  zMax_->setMaximumWidth(80);
  expand_ = new QPushButton("Zoom", zGroup);
  expand_->setToolTip("Click two points on the plot: the z range between them is shown");
  zRow->addWidget(zAuto_);
  zRow->addWidget(new QLabel("zMin", zGroup));
  zRow->addWidget(zMin_);
  zRow->addWidget(new QLabel("zMax", zGroup));
  zRow->addWidget(zMax_);
  zRow->addWidget(expand_);
  auto* yGroup = new QGroupBox("y", this);
  auto* yRow = new QHBoxLayout(yGroup);
  yAuto_ = new QCheckBox("Auto", yGroup);
  yMax_ = NumberEdit(yGroup);
  yMax_->setMaximumWidth(80);
  yRow->addWidget(yAuto_);
  yRow->addWidget(new QLabel("yMax (mm)", yGroup));
  yRow->addWidget(yMax_);
  bar->addWidget(clear_);
  bar->addWidget(copy_);
  bar->addWidget(zGroup);
  bar->addWidget(yGroup);
  bar->addStretch();
  position_ = new QLabel(this);
  // The label is sized to the widest expected position text, so the layout does not shift as the
  // text changes.
  position_->setMinimumWidth(fontMetrics().horizontalAdvance("X: -00000.000000   Z: 00.000000"));
  plot_ = new EnvelopePlot(*this, this);
  plot_->setCursor(crossHair);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(position_);
  // Stretch factor 1 gives the plot all the extra height.
  layout->addWidget(plot_, 1);
  resize(820, 560);

  // On creation z Auto is on, whatever the record says.
  system_.plotStyle.zAuto = 1;
  // The controls are filled before the connections below exist.
  ShowConfig();
  connect(clear_, &QPushButton::clicked, this, &EnvelopeWindow::ClearPlot);
  connect(copy_, &QPushButton::clicked, this, &EnvelopeWindow::Copy);
  connect(expand_, &QPushButton::clicked, this, [this] { StartPicking(); });
  // Each change of an Auto box or a range field redraws with the controls read in, except while
  // ShowConfig is writing them.
  for (QCheckBox* c : {zAuto_, yAuto_})
    connect(c, &QCheckBox::toggled, this, [this] {
      if (!filling_) Redraw();
    });
  for (QLineEdit* e : {zMin_, zMax_, yMax_})
    connect(e, &QLineEdit::editingFinished, this, [this] {
      if (!filling_) Redraw();
    });
  // The data calls this hook when new rays arrive; the destructor clears it so the data never
  // calls into a destroyed window.
  data_.SetRedrawHook([this] { plot_->update(); });
}

EnvelopeWindow::~EnvelopeWindow() {
  data_.SetRedrawHook({});
}

void EnvelopeWindow::ShowConfig() {
  // filling_ keeps the setChecked and field writes below from reaching Redraw through the change
  // handlers. The z fields show 4 decimals and yMax shows 3.
  filling_ = true;
  const RayPlotConfig& c = system_.plotStyle;
  zAuto_->setChecked(c.zAuto != 0);
  yAuto_->setChecked(c.yAuto != 0);
  SetNumberField(zMin_, 4, c.zMin);
  SetNumberField(zMax_, 4, c.zMax);
  SetNumberField(yMax_, 3, c.yMax);
  filling_ = false;
}

void EnvelopeWindow::TakeControls() {
  RayPlotConfig& c = system_.plotStyle;
  c.zAuto = zAuto_->isChecked() ? 1 : 0;
  c.yAuto = yAuto_->isChecked() ? 1 : 0;
  // Read results and messages are discarded here.
  std::string ignored;
  (void)ReadNumberField(zMin_, "zMin", c.zMin, &ignored);
  (void)ReadNumberField(zMax_, "zMax", c.zMax, &ignored);
  (void)ReadNumberField(yMax_, "yMax", c.yMax, &ignored);
}

void EnvelopeWindow::Redraw() {
  TakeControls();
  plot_->update();
}

EnvelopeLayout EnvelopeWindow::PaintOn(EnvelopeCanvas& canvas, int width, int height) {
  // The controls are read first so the drawing uses what is typed.
  TakeControls();
  const EnvelopeLayout layout =
      DrawEnvelope(canvas, system_, data_, system_.plotStyle, width, height);
  // The settled ranges back into the controls (a zMin above zMax, a yMax of 0 ...).
  const RayPlotConfig& c = system_.plotStyle;
  double zMin = 0, zMax = 0, yMax = 0;
  std::string ignored;
  // If any field is unreadable, differs from the record after drawing, or z Auto disagrees with
  // the record, all controls are rewritten from the record. filling_ stops that from re-entering
  // Redraw during the paint.
  if (!ReadNumberField(zMin_, "", zMin, &ignored) || zMin != c.zMin ||
      !ReadNumberField(zMax_, "", zMax, &ignored) || zMax != c.zMax ||
      !ReadNumberField(yMax_, "", yMax, &ignored) || yMax != c.yMax ||
      zAuto_->isChecked() != (c.zAuto != 0))
    ShowConfig();
  return layout;
}

void EnvelopeWindow::SetRunning(bool running) {
  // Only Clear is disabled during a run.
  clear_->setEnabled(!running);
}

void EnvelopeWindow::ZoomTo(double z0, double z1) {
  // Equal ends give no range and change nothing. Otherwise the ends are ordered and z Auto is
  // turned off so the range sticks: ZoomTo(0.8, 0.2) sets zMin 0.2 and zMax 0.8.
  if (z0 == z1) return;
  RayPlotConfig& c = system_.plotStyle;
  c.zAuto = 0;
  c.zMin = std::min(z0, z1);
  c.zMax = std::max(z0, z1);
  ShowConfig();
  plot_->update();
}

void EnvelopeWindow::StartPicking(std::function<void(double, double)> picked) {
  // StartPicking() clears picked_, so the callback must be stored after it.
  StartPicking();
  picked_ = std::move(picked);
}

void EnvelopeWindow::ClearPlot() {
  data_.ClearPlot();
  plot_->update();
}

void EnvelopeWindow::StartPicking() {
  // A plain start clears any earlier caller's callback, so its result zooms the plot. Start
  // restarts at point 1, and the dialog is created once and then reused.
  picked_ = nullptr;
  picker_.Start();
  if (!pickerDialog_) pickerDialog_ = std::make_unique<PickerDialog>(picker_, this);
  pickerDialog_->Update();
  pickerDialog_->show();
}

void EnvelopeWindow::PickAt(double z) {
  // Click returns a range only on a second click at a different z. The dialog is updated on every
  // click so it asks for the next point.
  const auto range = picker_.Click(z);
  if (pickerDialog_) pickerDialog_->Update();
  if (!range) return;
  if (pickerDialog_) pickerDialog_->hide();
  if (picked_) {
    // The callback is moved out and cleared before it runs, so a callback that starts a new
    // picking with its own callback keeps that new one.
    auto picked = std::move(picked_);
    picked_ = nullptr;
    picked(range->first, range->second);
    return;
  }
  ZoomTo(range->first, range->second);
}

void EnvelopeWindow::SetPosition(const QString& text) {
  position_->setText(text);
}

void EnvelopeWindow::closeEvent(QCloseEvent* event) {
  // Closing ends a picking in progress.
  picker_.Cancel();
  // Dropping the callback stops a later picking from delivering to the caller of the abandoned
  // one.
  picked_ = nullptr;
  if (pickerDialog_) pickerDialog_->hide();
  QWidget::closeEvent(event);
}

void EnvelopeWindow::Copy() {
  // The clipboard gets two formats: SVG drawn by the shared rules at the plot's current size, and
  // a bitmap grabbed from the widget. The clipboard takes ownership of the QMimeData.
  auto* mime = new QMimeData;
  RayPlotConfig& c = system_.plotStyle;
  TakeControls();
  mime->setData("image/svg+xml", QByteArray::fromStdString(EnvelopeSvg(
                                     system_, data_, c, plot_->width(), plot_->height())));
  mime->setImageData(plot_->grab().toImage());
  QApplication::clipboard()->setMimeData(mime);
}

// ---------------------------------------------------------------------------------------------

PlotColoursDialog::PlotColoursDialog(RayPlotConfig& config, QWidget* parent)
    : QDialog(parent), config_(config), working_(config) {
  // working_ is a copy of the record, so Cancel leaves config_ untouched.
  setObjectName("TpmGrStyle");
  setWindowTitle("Define ray plot colours");
  auto* layout = new QHBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setMinimumWidth(180);
  list_->setToolTip("Double click a colour to change it");
  layout->addWidget(list_);
  auto* buttons = new QVBoxLayout;
  auto* defaults = new QPushButton("Set default", this);
  auto* store = new QGroupBox("Store", this);
  auto* storeRow = new QVBoxLayout(store);
  auto* save = new QPushButton("Save ..", store);
  auto* load = new QPushButton("Load ..", store);
  storeRow->addWidget(save);
  storeRow->addWidget(load);
  auto* okCancel =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  buttons->addWidget(defaults);
  buttons->addWidget(store);
  buttons->addStretch();
  buttons->addWidget(okCancel);
  layout->addLayout(buttons);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // The row index doubles as the colour index because Fill adds the items in kColourNames order.
    const int i = list_->row(item);
    const QColor chosen =
        QColorDialog::getColor(ColourOf(working_.colours[i]), this, kColourNames[i]);
    // A cancelled colour dialog returns an invalid colour, which changes nothing.
    if (!chosen.isValid()) return;
    working_.colours[i] = std::uint32_t(chosen.red()) | (std::uint32_t(chosen.green()) << 8) |
                          (std::uint32_t(chosen.blue()) << 16);
    Fill();
  });
  connect(defaults, &QPushButton::clicked, this, [this] {
    // Defaults go into the working copy only and reach the record on OK.
    SetDefaultPlotColours(working_);
    Fill();
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = AskFileName(this, FileDialog::SaveConfiguration);
    // The working copy is saved; the result of the save is ignored.
    if (!path.isEmpty()) (void)SaveRayPlotConfig(path.toLocal8Bit().toStdString(), working_);
  });
  connect(load, &QPushButton::clicked, this, [this] {
    const QString path = AskFileName(this, FileDialog::OpenConfiguration);
    // The list is refilled only after a successful load.
    if (!path.isEmpty() && LoadRayPlotConfig(path.toLocal8Bit().toStdString(), working_)) Fill();
  });
  connect(okCancel, &QDialogButtonBox::accepted, this, &PlotColoursDialog::accept);
  connect(okCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Fill();
}

void PlotColoursDialog::Fill() {
  list_->clear();
  // The list is rebuilt from scratch. For example, (200, 200, 40) averages 146 and gets black
  // text.
  for (int i = 0; i < 13; ++i) {
    auto* item = new QListWidgetItem(kColourNames[i], list_);
    const QColor c = ColourOf(working_.colours[i]);
    item->setBackground(c);
    // Black text on light colours, white on dark ones.
    item->setForeground((c.red() + c.green() + c.blue()) / 3 >= 128 ? Qt::black : Qt::white);
  }
}

void PlotColoursDialog::accept() {
  // The edited colours reach the caller's record only here.
  config_ = working_;
  QDialog::accept();
}

} // namespace pelmora
