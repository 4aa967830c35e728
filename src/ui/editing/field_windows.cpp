/*
 * Three windows over one system. The spot-fields dialog recalculates through SpotFields whenever
 * the chosen place or any coordinate changes, and writes the lab-frame and element-frame B and E
 * into twelve read-only fields, with a warning beneath them. The field-plots window computes a
 * SystemFieldPlot only when Refresh runs, from X and Y typed in micrometres, and draws the plot's
 * three components into three stacked charts. The measured-profile dialog keeps one point list per
 * component in working_; Load and Clear change that list after a confirmation, and profiles()
 * hands it back.
 */
#include "ui/editing/field_windows.h"

#include "base/report.h"
#include "fields/inspection.h"
#include "model/element.h"
#include "model/system.h"
#include "ui/widgets/chart_utils.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"
#include "util/numtext.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Joins the element names for the warnings with commas: {"Q1", "Q2"} gives "Q1, Q2", and an empty
// list gives an empty string.
QString Joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& n : names)
    list << QString::fromStdString(n);
  return list.join(", ");
}

// Component letters by index 0 to 2. They serve as tab labels and in the profile messages, so a
// tab index is also the index into the profile lists.
const char* const kComponents[3] = {"X", "Y", "Z"};

} // namespace

// ---------------------------------------------------------------------------------------------

SpotFieldsDialog::SpotFieldsDialog(TSystem& system, QWidget* parent)
    : QDialog(parent), system_(system) {
  setObjectName("TpmSpotFields");
  setWindowTitle("Spot fields");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  where_ = new QComboBox(this);
  // Item data is what Calculate passes to SpotFields: 0 for the whole system, otherwise the
  // multipole's own Number(), not its position in this list.
  where_->addItem("System", 0);
  for (int i = 0; i < system.Count(); ++i) {
    const TElement* e = system.ElementAt(i);
    // Only multipoles are offered as a frame to calculate in. Other kinds are skipped, so a combo
    // index and an element index can differ.
    if (e->Kind() == kKindMultipole)
      where_->addItem(QString::fromStdString(e->ElementName()), e->Number());
  }
  top->addRow("Field calculation in ...", where_);
  layout->addLayout(top);
  position_ = new QGroupBox("Position relative to System", this);
  auto* row = new QHBoxLayout(position_);
  // Each coordinate is in metres, within ±1000, with 6 decimals (micrometre resolution) and 0.5 mm
  // steps; every value change recalculates at once.
  for (int i = 0; i < 3; ++i) {
    point_[i] = new QDoubleSpinBox(position_);
    point_[i]->setDecimals(6);
    point_[i]->setSingleStep(0.0005);
    point_[i]->setRange(-1000, 1000);
    point_[i]->setSuffix(" m");
    row->addWidget(new QLabel(kComponents[i], position_));
    row->addWidget(point_[i]);
    connect(point_[i], &QDoubleSpinBox::valueChanged, this, &SpotFieldsDialog::Calculate);
  }
  // Recalculates with the current inputs. This is the only way to recalculate when neither the
  // point nor the place has changed.
  auto* go = new QPushButton(">>", position_);
  go->setToolTip("Calculate");
  row->addWidget(go);
  connect(go, &QPushButton::clicked, this, &SpotFieldsDialog::Calculate);
  layout->addWidget(position_);

  const char* groups[2] = {"Total field in LAB frame", "Local field in ELEMENT frame"};
  const char* names[6] = {"Bx (T)", "By (T)", "Bz (T)", "Ex (V/m)", "Ey (V/m)", "Ez (V/m)"};
  auto* fields = new QHBoxLayout;
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(groups[g], this);
    auto* form = new QFormLayout(box);
    for (int i = 0; i < 6; ++i) {
      // Group g fills slots 6*g to 6*g+5 in the order B x, y, z then E x, y, z, which is the order
      // in which Calculate writes them back.
      auto* v = values_[6 * g + i] = new QLineEdit(box);
      v->setReadOnly(true);
      // Wide enough for a sign, four integer digits and fifteen decimals, plus 12 pixels of
      // margin.
      v->setMinimumWidth(v->fontMetrics().horizontalAdvance("-0000.000000000000000") + 12);
      v->setAlignment(Qt::AlignRight);
      form->addRow(names[i], v);
    }
    fields->addWidget(box);
  }
  layout->addLayout(fields);
  warning_ = new QLabel(this);
  warning_->setWordWrap(true);
  warning_->setStyleSheet("QLabel { color: #a04000; }");
  layout->addWidget(warning_);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(close);
  // Retitles the position box after the chosen frame, e.g. "Position relative to System", then
  // recalculates in that frame.
  connect(where_, &QComboBox::currentIndexChanged, this, [this] {
    position_->setTitle("Position relative to " + where_->currentText());
    Calculate();
  });
  // Fixes the dialog at its layout's preferred size, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Fills the fields for the starting point, 0, 0, 0 in the "System" frame.
  Calculate();
}

// Setting the index and values emits change signals only for values that actually change, and each
// of those recalculates. The final Calculate makes sure the fields are current even when nothing
// changed.
void SpotFieldsDialog::SetPoint(int entry, double x, double y, double z) {
  where_->setCurrentIndex(entry);
  point_[0]->setValue(x);
  point_[1]->setValue(y);
  point_[2]->setValue(z);
  Calculate();
}

// i runs from 0 to 11: lab-frame B and E first, then element-frame B and E.
QString SpotFieldsDialog::Value(int i) const {
  return values_[i]->text();
}

void SpotFieldsDialog::Calculate() {
  SpotFieldResult r;
  const Vector3 p{point_[0]->value(), point_[1]->value(), point_[2]->value()};
  // When SpotFields reports failure, a default-constructed result is shown instead of whatever it
  // left in r. That also clears the warning, since the default outsideBore list is empty.
  if (!SpotFields(system_, where_->currentData().toInt(), p, r)) r = SpotFieldResult{};
  const Vector3 shown[4] = {r.B, r.E, r.BLocal, r.ELocal};
  // Writes group g's three components to slots 3*g to 3*g+2. For example, BLocal (g = 2) goes to
  // slots 6 to 8, the first row of the element-frame box.
  for (int g = 0; g < 4; ++g)
    for (int c = 0; c < 3; ++c)
      values_[3 * g + c]->setText(NumberText(15, shown[g][c]));
  // The warning names every element whose design radius the point lies outside; the text is empty
  // when there are none.
  warning_->setText(r.outsideBore.empty()
                        ? QString()
                        : "The point lies outside the design radius of " + Joined(r.outsideBore) +
                              ": the multipole expansion does not describe a real lens there.");
}

// ---------------------------------------------------------------------------------------------

FieldPlotsWindow::FieldPlotsWindow(TSystem& system, QWidget* parent)
    : QWidget(parent, Qt::Window), system_(system) {
  setObjectName("TpmFieldPlots");
  setWindowTitle("System field plots");
  // Each window frees itself when closed, so several can be open at once without the opener
  // tracking them.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  kind_ = new QTabBar(this);
  kind_->addTab("Magnetic");
  kind_->addTab("Electrostatic");
  kind_->setUsesScrollButtons(false);
  kind_->setExpanding(false);
  // X and Y are typed in micrometres and start at 500 each; they are read only when Refresh runs.
  x_ = NumberEdit(this);
  y_ = NumberEdit(this);
  x_->setText("500");
  y_->setText("500");
  x_->setMaximumWidth(90);
  y_->setMaximumWidth(90);
  symmetry_ = new QCheckBox("Symmetry", this);
  symmetry_->setToolTip("Sum the fields at (X, Y) and (-X, -Y): lenses of odd symmetry cancel");
  auto* refresh = new QPushButton("Refresh", this);
  auto* bitmap = new QPushButton("Bitmap", this);
  auto* svg = new QPushButton("SVG", this);
  bitmap->setToolTip("Copy the three charts to the clipboard as a picture");
  svg->setToolTip("Copy the three charts to the clipboard as SVG");
  bar->addWidget(kind_);
  bar->addWidget(new QLabel("X, Y (um)", this));
  bar->addWidget(x_);
  bar->addWidget(y_);
  bar->addWidget(symmetry_);
  bar->addWidget(refresh);
  bar->addStretch();
  bar->addWidget(new QLabel("Copy as", this));
  bar->addWidget(bitmap);
  bar->addWidget(svg);
  layout->addLayout(bar);
  warning_ = new QLabel(this);
  warning_->setWordWrap(true);
  warning_->setStyleSheet("QLabel { color: #a04000; }");
  warning_->hide();
  layout->addWidget(warning_);
  chartArea_ = new QWidget(this);
  auto* charts = new QVBoxLayout(chartArea_);
  charts->setContentsMargins(0, 0, 0, 0);
  charts->setSpacing(3);
  // Three charts, one per component of the plot, stacked in chartArea_ so that both copy buttons
  // capture all three as one picture.
  for (auto& c : charts_) {
    c = MakeFieldChart(chartArea_);
    charts->addWidget(c);
  }
  layout->addWidget(chartArea_, 1);
  connect(refresh, &QPushButton::clicked, this, &FieldPlotsWindow::Refresh);
  connect(bitmap, &QPushButton::clicked, this, [this] { CopyWidgetPicture(*chartArea_); });
  connect(svg, &QPushButton::clicked, this, [this] { CopyWidgetSvg(*chartArea_); });
  resize(760, 640);
}

// Only fills the inputs; the charts keep their old content until Refresh is called.
void FieldPlotsWindow::SetInputs(int kind, double x_um, double y_um, bool symmetry) {
  kind_->setCurrentIndex(kind);
  x_->setText(QString::number(x_um));
  y_->setText(QString::number(y_um));
  symmetry_->setChecked(symmetry);
}

void FieldPlotsWindow::Refresh() {
  double x = 0, y = 0;
  std::string why;
  // X is read first, so when both fields are bad only X's reason is shown. The charts are left as
  // they were.
  if (!ReadNumberField(x_, "X (um)", x, &why) || !ReadNumberField(y_, "Y (um)", y, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  // The kind is the tab index (0 magnetic, 1 electrostatic), passed straight through with the
  // point in micrometres.
  const FieldPlot plot =
      SystemFieldPlot(system_, kind_->currentIndex(), x, y, symmetry_->isChecked());
  // Every chart uses plot.z, in metres, as its axis and takes its title from the plot.
  for (int c = 0; c < 3; ++c)
    SetFieldChart(*charts_[std::size_t(c)], plot.z, plot.field[std::size_t(c)], {},
                  QString::fromStdString(plot.titles[std::size_t(c)]), "z (m)");
  // The text is set on every refresh but shown only when the sampled line leaves some element's
  // design radius.
  warning_->setVisible(!plot.outsideBore.empty());
  warning_->setText("The sampled line leaves the design radius of " + Joined(plot.outsideBore) +
                    ": the multipole expansion does not describe a real lens there.");
}

// ---------------------------------------------------------------------------------------------

MeasuredProfileDialog::MeasuredProfileDialog(const MeasuredProfiles& profiles, QWidget* parent)
    : QDialog(parent), working_(profiles) {
  setObjectName("TpmLoadProfile");
  setWindowTitle("Load a measured field profile for comparison");
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QHBoxLayout;
  // Component tabs in X, Y, Z order. Switching tabs only updates the count label and the Clear
  // button for that component's list.
  component_ = new QTabBar(this);
  for (const char* c : kComponents)
    component_->addTab(c);
  tabs->addWidget(new QLabel("Field component", this));
  tabs->addWidget(component_);
  tabs->addStretch();
  layout->addLayout(tabs);
  auto* text = new QLabel(
      "Load a CSV file containing two columns: axial position (z, metres) and field at that "
      "point (tesla or kV/m).  ",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* fileRow = new QHBoxLayout;
  file_ = new QLabel(this);
  file_->setFrameShape(QFrame::StyledPanel);
  file_->setMinimumWidth(320);
  auto* browse = new QPushButton("...", this);
  browse->setToolTip("Choose the CSV file");
  browse->setMaximumWidth(40);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse);
  layout->addLayout(fileRow);
  count_ = new QLabel(this);
  layout->addWidget(count_);
  auto* buttons = new QHBoxLayout;
  auto* load = new QPushButton("Load", this);
  clear_ = new QPushButton("Clear", this);
  auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->addWidget(load);
  buttons->addWidget(clear_);
  buttons->addStretch();
  buttons->addWidget(okCancel);
  layout->addLayout(buttons);
  // Browsing only records and shows the path; nothing is read until Load is pressed. Cancelling
  // the file dialog keeps the previous path.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(this, "Load a CSV field profile", path_,
                                                        "CSV files (*.CSV *.csv);;All files (*)");
    if (chosen.isEmpty()) return;
    path_ = chosen;
    FitPathToLabel(path_, *file_);
  });
  connect(load, &QPushButton::clicked, this, [this] { Load(path_); });
  connect(clear_, &QPushButton::clicked, this, &MeasuredProfileDialog::Clear);
  connect(component_, &QTabBar::currentChanged, this, &MeasuredProfileDialog::ComponentChanged);
  connect(okCancel, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(okCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Fills the count label and the Clear button for the X tab, which is shown first.
  ComponentChanged(0);
}

// Clear is enabled only when the component has points; for c = 1 with 120 points the label reads
// "Measured Y field profile: 120 points".
void MeasuredProfileDialog::ComponentChanged(int c) {
  const std::size_t n = working_[std::size_t(c)].size();
  clear_->setEnabled(n > 0);
  count_->setText(n == 0
                      ? QString("No measured %1 field profile").arg(kComponents[c])
                      : QString("Measured %1 field profile: %2 points").arg(kComponents[c]).arg(n));
}

void MeasuredProfileDialog::Load(const QString& path) {
  const int c = component_->currentIndex();
  // The file check comes before the question, so the user is only asked about a file that exists.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    (void)ShowMessage(MessageKind::Error, "Error", "File not found!");
    return;
  }
  // The path is kept and shown even if the user then declines to load.
  path_ = path;
  FitPathToLabel(path_, *file_);
  const std::string question =
      std::string("Loading the measured ") + kComponents[c] + " field profile";
  // A confirmation with OK and Cancel: the prompt's Yes stands for OK.
  if (ShowMessage(MessageKind::Confirmation, "Confirm", question, MessageButtons::YesNo) !=
      MessageAnswer::Yes)
    return;
  // The selected component's list is emptied before ReadFieldProfile fills it, and the other
  // components are left alone. The count is refreshed whether or not the read succeeded.
  auto& list = working_[std::size_t(c)];
  list.clear();
  std::string error;
  if (!ReadFieldProfile(path.toLocal8Bit().toStdString(), list, error))
    (void)ShowMessage(MessageKind::Error, "Error", error);
  ComponentChanged(c);
}

// Empties only the selected component's list, and only after a Yes to the question.
void MeasuredProfileDialog::Clear() {
  const int c = component_->currentIndex();
  const std::string question =
      std::string("Really clear the measured ") + kComponents[c] + " field profile?";
  if (ShowMessage(MessageKind::Confirmation, "Confirm", question, MessageButtons::YesNo) !=
      MessageAnswer::Yes)
    return;
  working_[std::size_t(c)].clear();
  ComponentChanged(c);
}

} // namespace pelmora
