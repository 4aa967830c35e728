/*
 * A Qt window that shows the screens' hit images and statistics and edits each view's settings,
 * with ScreensPresenter doing the work. Refresh is the single redraw path: SyncTabs, Draw into
 * shot_, ShowSettings, then the labels, table and picture. Before any change of page, view or
 * option, TakeSettings stores the form into the current view, so edits belong to the view on
 * screen when they were made. filling_ keeps signals emitted while the window writes its own
 * controls from storing settings or redrawing.
 */
#include "ui/tracing/screens_window.h"

#include "base/report.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

namespace pelmora {

namespace {

// Horizontal and vertical range labels for each of the five views, indexed by view.
const char* const kRangeLabels[5][2] = {{"x (um)", "y (um)"},
                                        {"x (um)", "th (mr)"},
                                        {"y (um)", "ph (mr)"},
                                        {"th (mr)", "dp/p (%)"},
                                        {"ph (mr)", "dp/p (%)"}};

// A label that reports clicks: a click on the image copies it.
class ClickLabel : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> clicked;

protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Only a left-button press fires the callback, and only when one is set.
    if (e->button() == Qt::LeftButton && clicked) clicked();
  }
};

} // namespace

ScreensWindow::ScreensWindow(ScreenCollector& screens, std::function<long()> rayCount,
                             QWidget* parent)
    : QWidget(parent), screens_(screens), presenter_(screens, std::move(rayCount)) {
  setObjectName("TpmScreens");
  setWindowTitle("Viewing screens");
  pages_ = new QTabBar(this);
  pages_->setExpanding(false);
  views_ = new QTabBar(this);
  for (int v = 0; v < 5; ++v)
    views_->addTab(ViewName(v));
  views_->setExpanding(false);
  auto* image = new ClickLabel(this);
  image->clicked = [this] { CopyImage(); };
  image_ = image;
  image_->setMinimumSize(256, 256);
  image_->setAlignment(Qt::AlignCenter);
  image_->setStyleSheet("QLabel { background: black; }");
  image_->setToolTip("A click copies the image");
  zLabel_ = new QLabel(this);
  auto* offset = new QGroupBox("Axial offset", this);
  auto* offsetRow = new QHBoxLayout(offset);
  auto* left = new QPushButton("<", offset);
  auto* right = new QPushButton(">", offset);
  left->setToolTip("Move the screen upstream by the step");
  right->setToolTip("Move the screen downstream by the step");
  step_ = new QComboBox(offset);
  for (const std::string& s : OffsetStepNames())
    step_->addItem(QString::fromStdString(s));
  // Index 3 is the 100 um step.
  step_->setCurrentIndex(3);
  auto* reset = new QPushButton("Reset", offset);
  offsetRow->addWidget(left);
  offsetRow->addWidget(step_);
  offsetRow->addWidget(right);
  offsetRow->addWidget(reset);

  count_ = new QLabel(this);
  table_ = new QTableWidget(this);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->setMinimumWidth(420);

  auto* options = new QTabWidget(this);
  auto* scale = new QWidget(options);
  auto* scaleForm = new QFormLayout(scale);
  auto_ = new QCheckBox("Auto", scale);
  rangeH_ = NumberEdit(scale);
  rangeV_ = NumberEdit(scale);
  rangeHLabel_ = new QLabel(scale);
  rangeVLabel_ = new QLabel(scale);
  scaleForm->addRow(auto_);
  scaleForm->addRow(rangeHLabel_, rangeH_);
  scaleForm->addRow(rangeVLabel_, rangeV_);
  options->addTab(scale, "Scale");
  auto* look = new QWidget(options);
  auto* lookForm = new QFormLayout(look);
  map_ = new QComboBox(look);
  for (int m = 0; m < kColourMapCount; ++m)
    map_->addItem(ColourMapName(m));
  pixels_ = new QComboBox(look);
  pixels_->addItems({"32 x 32", "64 x 64", "128 x 128", "256 x 256", "512 x 512"});
  showAll_ = new QCheckBox("Show all pixels with at least 1 ray", look);
  lookForm->addRow("Colours", map_);
  lookForm->addRow("Pixels", pixels_);
  lookForm->addRow(showAll_);
  options->addTab(look, "Appearance");
  auto* filter = new QWidget(options);
  auto* filterGrid = new QGridLayout(filter);
  filterOn_ = new QCheckBox("Show only rays that hit", filter);
  filterScreen_ = new QComboBox(filter);
  square_ = new QRadioButton("Square", filter);
  circle_ = new QRadioButton("Circle", filter);
  filterWidth_ = NumberEdit(filter);
  filterGrid->addWidget(filterOn_, 0, 0);
  filterGrid->addWidget(filterScreen_, 0, 1, 1, 3);
  filterGrid->addWidget(new QLabel("within a", filter), 1, 0);
  filterGrid->addWidget(square_, 1, 1);
  filterGrid->addWidget(circle_, 1, 2);
  filterGrid->addWidget(new QLabel("of width", filter), 2, 0);
  filterGrid->addWidget(filterWidth_, 2, 1);
  filterGrid->addWidget(new QLabel("um around the central ray", filter), 2, 2, 1, 2);
  options->addTab(filter, "Filtering");
  auto* copy = new QWidget(options);
  auto* copyRow = new QVBoxLayout(copy);
  auto* copyImage = new QPushButton("Copy a snapshot of the image", copy);
  auto* copyTable = new QPushButton("Copy the table", copy);
  auto* saveImage = new QPushButton("Save the image as PNG ..", copy);
  copyRow->addWidget(copyImage);
  copyRow->addWidget(copyTable);
  copyRow->addWidget(saveImage);
  copyRow->addStretch();
  options->addTab(copy, "Copy");

  clear_ = new QPushButton("Clear", this);
  clear_->setToolTip("Remove every screen's hits");

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(image_, 1);
  leftColumn->addWidget(zLabel_);
  leftColumn->addWidget(offset);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addWidget(count_);
  rightColumn->addWidget(table_, 1);
  rightColumn->addWidget(options);
  rightColumn->addWidget(clear_, 0, Qt::AlignRight);
  auto* body = new QHBoxLayout;
  body->addLayout(leftColumn, 1);
  body->addLayout(rightColumn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(views_);
  layout->addLayout(body, 1);
  resize(900, 560);

  // p is -1 while the tabs are cleared; the settings are stored into the page being left before
  // the presenter moves on.
  connect(pages_, &QTabBar::currentChanged, this, [this](int p) {
    if (filling_ || p < 0) return;
    TakeSettings();
    presenter_.SelectPage(p);
    Refresh();
  });
  connect(views_, &QTabBar::currentChanged, this, [this](int v) {
    if (filling_) return;
    TakeSettings();
    presenter_.SelectView(v);
    Refresh();
  });
  connect(left, &QPushButton::clicked, this, [this] {
    presenter_.Shift(-1, step_->currentIndex());
    Refresh();
  });
  connect(right, &QPushButton::clicked, this, [this] {
    presenter_.Shift(+1, step_->currentIndex());
    Refresh();
  });
  connect(reset, &QPushButton::clicked, this, [this] {
    presenter_.ResetOffset();
    Refresh();
  });
  // Shared by the option controls; line edits use editingFinished so a half-typed number causes no
  // redraw.
  const auto changed = [this] {
    if (filling_) return;
    TakeSettings();
    Refresh();
  };
  for (QCheckBox* c : {auto_, showAll_, filterOn_})
    connect(c, &QCheckBox::toggled, this, changed);
  for (QComboBox* c : {map_, pixels_, filterScreen_})
    connect(c, &QComboBox::currentIndexChanged, this, changed);
  for (QRadioButton* r : {square_, circle_})
    connect(r, &QRadioButton::toggled, this, changed);
  for (QLineEdit* e : {rangeH_, rangeV_, filterWidth_})
    connect(e, &QLineEdit::editingFinished, this, changed);
  connect(copyImage, &QPushButton::clicked, this, &ScreensWindow::CopyImage);
  connect(copyTable, &QPushButton::clicked, this, &ScreensWindow::CopyTable);
  connect(saveImage, &QPushButton::clicked, this, &ScreensWindow::SaveImage);
  // Clears the hits on every screen, not just the current one.
  connect(clear_, &QPushButton::clicked, this, [this] {
    screens_.ClearHits();
    Refresh();
  });
  Refresh();
}

void ScreensWindow::SyncTabs() {
  const std::vector<std::string> tabs = presenter_.Tabs();
  // The tabs are rebuilt only when a caption or the count differs, so the selection and the filter
  // choice survive ordinary redraws.
  bool same = int(tabs.size()) == pages_->count();
  for (int i = 0; same && i < pages_->count(); ++i)
    same = pages_->tabText(i).toStdString() == tabs[std::size_t(i)];
  if (same) return;
  filling_ = true;
  while (pages_->count() > 0)
    pages_->removeTab(0);
  filterScreen_->clear();
  // The filter list and the page tabs come from the same captions, so a filter screen index is a
  // page index.
  for (const std::string& t : tabs) {
    pages_->addTab(QString::fromLatin1(t.c_str()));
    filterScreen_->addItem(QString::fromLatin1(t.c_str()));
  }
  pages_->setCurrentIndex(presenter_.page());
  filling_ = false;
}

void ScreensWindow::ShowSettings() {
  filling_ = true;
  const ViewSettings s = presenter_.settings();
  const int v = presenter_.view();
  views_->setCurrentIndex(v);
  auto_->setChecked(!s.manualScale);
  rangeH_->setEnabled(s.manualScale);
  rangeV_->setEnabled(s.manualScale);
  // Indexed by v, which the presenter keeps in 0..4.
  rangeHLabel_->setText(kRangeLabels[v][0]);
  rangeVLabel_->setText(kRangeLabels[v][1]);
  SetNumberField(rangeH_, 3, s.rangeH);
  SetNumberField(rangeV_, 3, s.rangeV);
  map_->setCurrentIndex(std::clamp(s.colourMap, 0, kColourMapCount - 1));
  pixels_->setCurrentIndex(std::clamp(s.pixels, 0, 4));
  showAll_->setChecked(s.showAllPixels);
  filterOn_->setChecked(s.filterOn);
  filterScreen_->setCurrentIndex(
      std::clamp(s.filterScreen, 0, std::max(0, filterScreen_->count() - 1)));
  (s.filterShape == 1 ? circle_ : square_)->setChecked(true);
  SetNumberField(filterWidth_, 3, s.filterWidth);
  filling_ = false;
}

void ScreensWindow::TakeSettings() {
  // Starts from the stored settings, so any field the form does not show keeps its value.
  ViewSettings s = presenter_.settings();
  s.manualScale = !auto_->isChecked();
  std::string ignored;
  (void)ReadNumberField(rangeH_, "", s.rangeH, &ignored);
  (void)ReadNumberField(rangeV_, "", s.rangeV, &ignored);
  s.colourMap = map_->currentIndex();
  s.pixels = pixels_->currentIndex();
  s.showAllPixels = showAll_->isChecked();
  s.filterOn = filterOn_->isChecked();
  s.filterScreen = std::max(0, filterScreen_->currentIndex());
  // Any state other than circle is stored as square (0).
  s.filterShape = circle_->isChecked() ? 1 : 0;
  (void)ReadNumberField(filterWidth_, "", s.filterWidth, &ignored);
  presenter_.SetSettings(s);
}

void ScreensWindow::Refresh() {
  // Tabs are synced first so the presenter's page refers to the captions now shown.
  SyncTabs();
  shot_ = presenter_.Draw();
  ShowSettings();
  setWindowTitle(shot_.caption.empty() ? QString("Viewing screens")
                                       : QString::fromLatin1(shot_.caption.c_str()));
  zLabel_->setText(QString::fromStdString(shot_.zLabel));
  count_->setText(QString::fromStdString(shot_.countLabel));
  table_->setRowCount(int(shot_.table.size()));
  table_->setColumnCount(shot_.table.empty() ? 0 : int(shot_.table.front().size()));
  for (int r = 0; r < int(shot_.table.size()); ++r)
    for (int c = 0; c < int(shot_.table[std::size_t(r)].size()); ++c) {
      auto* item =
          new QTableWidgetItem(QString::fromStdString(shot_.table[std::size_t(r)][std::size_t(c)]));
      // Row 0 and column 0 are the headers and get the button colour.
      if (r == 0 || c == 0) item->setBackground(palette().button());
      table_->setItem(r, c, item);
    }
  table_->resizeColumnsToContents();
  ShowPicture();
}

QImage ScreensWindow::Picture() const {
  // The picture is square, the smaller side of the label but at least 64 pixels.
  const int side = std::max(64, std::min(image_->width(), image_->height()));
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(Qt::black);
  if (shot_.empty || shot_.image.side == 0) return picture;
  const int m = shot_.image.side;
  QImage bins(m, m, QImage::Format_RGB32);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      // rgb holds three bytes per bin, row by row: with m 64, bin i 2, j 1 starts at (64 + 2) * 3
      // = 198.
      const std::size_t k = (std::size_t(j) * std::size_t(m) + std::size_t(i)) * 3;
      bins.setPixel(i, j, qRgb(shot_.image.rgb[k], shot_.image.rgb[k + 1], shot_.image.rgb[k + 2]));
    }
  QPainter p(&picture);
  // The m by m bins are scaled to fill the whole picture.
  p.drawImage(QRect(0, 0, side, side), bins);
  p.setPen(Qt::yellow);
  p.drawText(2, 2 + p.fontMetrics().ascent(), QString::fromLatin1(shot_.image.title.c_str()));
  p.drawText(2, side - 2 - p.fontMetrics().descent(),
             QString::fromLatin1(shot_.image.rangeText.c_str()));
  return picture;
}

void ScreensWindow::ShowPicture() {
  image_->setPixmap(QPixmap::fromImage(Picture()));
}

void ScreensWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The picture's size follows the label, so it is redrawn after each resize.
  ShowPicture();
}

void ScreensWindow::SetRunning(bool running) {
  // Only clearing is blocked during a run; the views stay usable.
  clear_->setEnabled(!running);
}

void ScreensWindow::CopyImage() {
  auto* mime = new QMimeData;
  mime->setImageData(Picture());
  // The clipboard takes ownership of the mime data.
  QApplication::clipboard()->setMimeData(mime);
}

void ScreensWindow::CopyTable() {
  CopyGridToClipboard(shot_.table, 0);
}

void ScreensWindow::SaveImage() {
  if (shot_.empty) {
    (void)ShowMessage(MessageKind::Information, "Information", "The screen has no hits to save.");
    return;
  }
  const QString path = AskFileName(this, FileDialog::SaveImage);
  if (path.isEmpty()) return;
  // Converted to three bytes per pixel to match the buffer WritePng receives.
  const QImage picture = Picture().convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> rgb(std::size_t(picture.width()) * std::size_t(picture.height()) * 3);
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(rgb.data() + std::size_t(y) * std::size_t(picture.width()) * 3,
                picture.constScanLine(y), std::size_t(picture.width()) * 3);
  std::string why;
  // The image title and range text go into the PNG as its Title and Description text.
  if (!WritePng(path.toLocal8Bit().toStdString(), picture.width(), picture.height(), rgb.data(),
                &why, {{"Title", shot_.image.title}, {"Description", shot_.image.rangeText}}))
    (void)ShowMessage(MessageKind::Error, "Error", "The image could not be written: " + why);
}

} // namespace pelmora
