/*
 * Reads two z planes and a unit choice, computes the first-order x and y transfer matrices between
 * them with ComputeTransferMatrix, and fills fourteen read-only fields with the matrix elements,
 * both determinants and four principal-plane values. Calculate runs from the button, when either z
 * field finishes editing, on a unit change, and from SetPlanes, which the envelope plot's picking
 * mode calls with the two clicked z values. Each calculation also stores the principal planes and
 * their validity in the system and, when an envelope window exists, clears it before and redraws
 * it after.
 */
#include "ui/analysis/matrix_dialog.h"

#include "model/system.h"
#include "ui/tracing/envelope_window.h"
#include "ui/widgets/number_fields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmora {

MatrixDialog::MatrixDialog(TSystem& system, TpmOptics& tracer,
                           std::function<EnvelopeWindow*()> envelope, QWidget* parent)
    : QWidget(parent, Qt::Tool), system_(system), tracer_(tracer), envelope_(std::move(envelope)) {
  setObjectName("TpmMatrix");
  setWindowTitle("Calculate transfer matrix");
  auto* top = new QGridLayout;
  from_ = NumberEdit(this);
  to_ = NumberEdit(this);
  units_ = new QComboBox(this);
  units_->addItems({"micron - milliradian", "metre - radian"});
  auto* calculate = new QPushButton("Calculate", this);
  calculate->setDefault(true);
  auto* pick = new QPushButton("Pick on plot", this);
  pick->setToolTip("Click the two planes on the beam-envelope plot");
  top->addWidget(new QLabel("From z =", this), 0, 0);
  top->addWidget(from_, 0, 1);
  top->addWidget(new QLabel("m", this), 0, 2);
  top->addWidget(new QLabel("To z =", this), 1, 0);
  top->addWidget(to_, 1, 1);
  top->addWidget(new QLabel("m", this), 1, 2);
  top->addWidget(new QLabel("Units", this), 2, 0);
  top->addWidget(units_, 2, 1, 1, 2);
  top->addWidget(calculate, 0, 3);
  top->addWidget(pick, 1, 3);
  statusLabel_ = new QLabel(this);
  // Indices 0 to 3 are the x matrix, 4 to 7 the y matrix, 8 and 9 the determinants, 10 to 13 the
  // principal planes; fields_ and Field(i) use the same order.
  const char* names[14] = {"A", "B",    "C",    "D",   "A",   "B",   "C",
                           "D", "DetX", "DetY", "Hx1", "Hx2", "Hy1", "Hy2"};
  for (int i = 0; i < 14; ++i) {
    fields_[i] = new QLineEdit("0", this);
    fields_[i]->setReadOnly(true);
    fields_[i]->setAlignment(Qt::AlignRight);
    // Wide enough for a 24-character signed number with 15 decimals, matching the NumberText(15,
    // ...) values written later.
    fields_[i]->setMinimumWidth(
        fields_[i]->fontMetrics().horizontalAdvance("-0000000.000000000000000") + 12);
  }
  auto* planes = new QHBoxLayout;
  // Group 0 is x and group 1 is y: each takes fields 4g to 4g+3 and its determinant at 8+g.
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(g == 0 ? "X" : "Y", this);
    auto* form = new QFormLayout(box);
    for (int k = 0; k < 4; ++k)
      form->addRow(names[4 * g + k], fields_[4 * g + k]);
    form->addRow(names[8 + g], fields_[8 + g]);
    planes->addWidget(box);
  }
  auto* principal = new QGroupBox("Principal planes", this);
  auto* pForm = new QFormLayout(principal);
  for (int k = 10; k < 14; ++k)
    pForm->addRow(names[k], fields_[k]);
  auto* close = new QPushButton("Close", this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(statusLabel_);
  layout->addLayout(planes);
  layout->addWidget(principal);
  layout->addWidget(close, 0, Qt::AlignRight);

  // The defaults: from the object to the end of the system, not yet calculated.
  SetNumberField(from_, 4, 0);
  // To z defaults to the system's total length.
  SetNumberField(to_, 4, system_.TotalLength());
  connect(calculate, &QPushButton::clicked, this, &MatrixDialog::Calculate);
  connect(from_, &QLineEdit::editingFinished, this, &MatrixDialog::Calculate);
  connect(to_, &QLineEdit::editingFinished, this, &MatrixDialog::Calculate);
  connect(units_, &QComboBox::currentIndexChanged, this, &MatrixDialog::Calculate);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  connect(pick, &QPushButton::clicked, this, [this] {
    // The function may make the window on demand; an empty function or a null window leaves the
    // button without effect.
    EnvelopeWindow* plot = envelope_ ? envelope_() : nullptr;
    if (!plot) return;
    plot->StartPicking([this](double z0, double z1) { SetPlanes(z0, z1); });
  });
}

void MatrixDialog::SetPlanes(double from, double to) {
  // Clicks left of z = 0 are clamped to 0 so that Calculate's check for negative planes passes.
  SetNumberField(from_, 4, std::max(0.0, from));
  SetNumberField(to_, 4, std::max(0.0, to));
  (void)Calculate();
}

QString MatrixDialog::Field(int i) const {
  return fields_[i]->text();
}

bool MatrixDialog::Calculate() {
  double z1 = 0, z2 = 0;
  std::string why;
  // The second field is read only when the first succeeds, so the label shows the first error.
  if (!ReadNumberField(from_, "From z", z1, &why) || !ReadNumberField(to_, "To z", z2, &why)) {
    statusLabel_->setText(QString::fromStdString(why));
    return false;
  }
  if (z1 < 0 || z2 < 0) {
    statusLabel_->setText("The planes lie at z of 0 or more");
    return false;
  }
  EnvelopeWindow* plot = envelope_ ? envelope_() : nullptr;
  if (plot) plot->ClearPlot();
  const int units = units_->currentIndex();
  // Reset so that a failed computation does not leave the previous matrix in the fields.
  matrix_ = TransferMatrix{};
  status_ = ComputeTransferMatrix(system_, tracer_, z1, z2, units, matrix_);
  // The status is shown whatever it is; Calculate still returns true, since false only means a
  // field was not a number.
  statusLabel_->setText(QString("Matrix status: %1").arg(status_));
  for (int i = 0; i < 8; ++i)
    fields_[i]->setText(NumberText(15, matrix_.m[i]));
  fields_[8]->setText(NumberText(15, matrix_.DetX()));
  fields_[9]->setText(NumberText(15, matrix_.DetY()));
  // The planes from the matrix in um-mr, whatever the units shown.
  TransferMatrix micro = matrix_;
  // Example: in metre-radian, B = 0.002 m/rad becomes 2 um/mr (times 1000) and C = 3 rad/m becomes
  // 0.003 mr/um (divided by 1000); A and D have no unit and stay as they are.
  if (units == kUnitsMetreRadian)
    for (int p = 0; p < 2; ++p)
      micro.m[4 * p + 1] *= 1000, micro.m[4 * p + 2] /= 1000;
  double planes[2][2] = {};
  // planes starts at zero, and PrincipalPlanesOf is not called unless the status is kMatrixOk, so
  // a failed matrix stores zeros marked invalid.
  const bool valid = status_ == kMatrixOk && PrincipalPlanesOf(micro, z1, z2, planes);
  system_.SetPlanes(planes);
  system_.SetPlanesValid(valid);
  // planes[i][k] holds the first or second principal plane (i = 0 or 1) of x or y (k = 0 or 1),
  // giving Hx1, Hx2, Hy1, Hy2 in fields 10 to 13.
  fields_[10]->setText(NumberText(15, planes[0][0]));
  fields_[11]->setText(NumberText(15, planes[1][0]));
  fields_[12]->setText(NumberText(15, planes[0][1]));
  fields_[13]->setText(NumberText(15, planes[1][1]));
  // Redrawn after SetPlanes so the plot shows the planes just stored in the system.
  if (plot) plot->Redraw();
  return true;
}

} // namespace pelmora
