#include "ui/editing/element_editor_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "base/report.h"
#include "model/element.h"
#include "ui/shell/window_utils.h"
#include "util/numtext.h"

namespace pelmora {

namespace {

QString Number(int decimals, double v) { return QString::fromStdString(FormatFixed(decimals, v)); }

QString Capital(const char* name) {
  QString text = QString::fromLatin1(name);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

bool ReadNumber(const QLineEdit* edit, const char* caption, double& value, std::string* why) {
  if (ParseWholeReal(edit->text().toLatin1().toStdString(), value)) return true;
  if (why) *why = std::string(caption) + ": \"" + edit->text().toStdString() + "\" is not a number";
  return false;
}

} // namespace

ElementEditorDialog::ElementEditorDialog(TElement* element, const TSystem* system, int number, QWidget* parent)
    : QDialog(parent),
      presenter_(std::make_unique<ElementEditorPresenter>(element, number > 0, system)),
      inSystem_(number > 0 && system) {
  setObjectName("TpmEditEl");
  setWindowTitle(inSystem_ ? QString("Edit element %1").arg(number) : QString("Edit element"));
  type_ = new QComboBox(this);
  type_->addItem(">> Select <<", -1);
  for (const int kind : {kKindSource, kKindSlit, kKindMultipole, kKindScreen, kKindTube, kKindLink})
    type_->addItem(Capital(KindName(kind)), kind);
  description_ = new QLineEdit(this);
  description_->setMaxLength(79);
  auto* define = new QGroupBox("Define element", this);
  auto* defineForm = new QFormLayout(define);
  defineForm->addRow("Element type", type_);
  defineForm->addRow("Long description", description_);

  headline_ = new QGroupBox("Headline parameters", this);
  field_ = new QTabBar(headline_);
  field_->addTab("Magnetic");
  field_->addTab("Electrostatic");
  order_ = new QComboBox(headline_);
  for (int k = 0; k <= 6; ++k) order_->addItem(Capital(OrderName(k)));
  length_ = new QLineEdit(headline_);
  radius_ = new QLineEdit(headline_);
  turns_ = new QLineEdit(headline_);
  auto* headForm = new QFormLayout(headline_);
  headForm->addRow(field_);
  headForm->addRow("Order", order_);
  headForm->addRow("Design length (m)", length_);
  headForm->addRow("Design radius (mm)", radius_);
  headForm->addRow("Design turns per pole", turns_);
  connect(field_, &QTabBar::currentChanged, this, [this](int tab) { turns_->setEnabled(tab == 0); });
  connect(type_, &QComboBox::currentIndexChanged, this,
          [this] { headline_->setVisible(type_->currentData().toInt() == kKindMultipole); });
  defineForm->addRow(headline_);

  auto* buttons = new QHBoxLayout;
  auto* details = new QPushButton("Edit details ...", this);
  connect(details, &QPushButton::clicked, this, [] {
    (void)ShowMessage(MessageKind::Information, "Information",
                      "The detail dialogs come with a later version; the console sets the kind's values meanwhile.");
  });
  auto* save = new QPushButton("Save to file", this);
  connect(save, &QPushButton::clicked, this, &ElementEditorDialog::Save);
  auto* load = new QPushButton("Load from file", this);
  connect(load, &QPushButton::clicked, this, &ElementEditorDialog::Load);
  buttons->addWidget(details);
  buttons->addWidget(save);
  buttons->addWidget(load);
  defineForm->addRow(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(define);
  if (inSystem_) {
    placement_ = new QGroupBox("Parameters within the system", this);
    auto* grid = new QGridLayout(placement_);
    cen_ = new QLineEdit(placement_);
    rot_ = new QLineEdit(placement_);
    sysDescr_ = new QLineEdit(placement_);
    sysDescr_->setMaxLength(63);
    unit_ = new QTabBar(placement_);
    unit_->addTab("mr");
    unit_->addTab("deg");
    grid->addWidget(new QLabel("Dist. from source (m)", placement_), 0, 0);
    grid->addWidget(cen_, 0, 1);
    grid->addWidget(new QLabel("Design axial rotation", placement_), 1, 0);
    grid->addWidget(rot_, 1, 1);
    grid->addWidget(unit_, 1, 2);
    grid->addWidget(new QLabel("Description in system", placement_), 2, 0);
    grid->addWidget(sysDescr_, 2, 1, 1, 2);
    auto* shift = new QGroupBox("Translation misalignment (um)", placement_);
    rotationGroup_ = new QGroupBox("Rotation misalignment (mr)", placement_);
    auto* shiftForm = new QFormLayout(shift);
    auto* rotForm = new QFormLayout(rotationGroup_);
    const char* axes[3] = {"X", "Y", "Z"};
    const QString greek[3] = {QString(QChar(0x03B1)), QString(QChar(0x03B2)), QString(QChar(0x03C1))};
    for (int i = 0; i < 3; ++i) {
      translation_[i] = new QLineEdit(shift);
      rotation_[i] = new QLineEdit(rotationGroup_);
      shiftForm->addRow(axes[i], translation_[i]);
      rotForm->addRow(greek[i], rotation_[i]);
    }
    grid->addWidget(shift, 3, 0, 1, 2);
    grid->addWidget(rotationGroup_, 3, 2);
    connect(unit_, &QTabBar::currentChanged, this, &ElementEditorDialog::UnitChanged);
    layout->addWidget(placement_);
  }
  auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(okCancel, &QDialogButtonBox::accepted, this, &ElementEditorDialog::accept);
  connect(okCancel, &QDialogButtonBox::rejected, this, &ElementEditorDialog::reject);
  layout->addWidget(okCancel);
  Show(presenter_->values());
}

ElementEditorDialog::~ElementEditorDialog() = default;

void ElementEditorDialog::Show(const ElementEditorValues& v) {
  const int typeIndex = type_->findData(v.kind);
  type_->setCurrentIndex(typeIndex < 0 ? 0 : typeIndex);
  headline_->setVisible(v.kind == kKindMultipole);
  description_->setText(QString::fromLatin1(v.description.c_str()));
  field_->setCurrentIndex(v.fieldType == 1 ? 1 : 0);
  order_->setCurrentIndex(v.order >= 0 && v.order <= 6 ? v.order : 2);
  length_->setText(Number(4, v.length));
  radius_->setText(Number(3, v.radius));
  turns_->setText(Number(1, v.turns));
  turns_->setEnabled(v.fieldType != 1);
  if (!inSystem_) return;
  cen_->setText(Number(6, v.cen));
  rot_->setText(Number(5, v.axialRot));
  sysDescr_->setText(QString::fromLatin1(v.sysDescr.c_str()));
  for (int i = 0; i < 3; ++i) {
    translation_[i]->setText(Number(3, v.translation[i]));
    rotation_[i]->setText(Number(3, v.rotation[i]));
  }
}

bool ElementEditorDialog::Read(ElementEditorValues& v, std::string* why) const {
  v = presenter_->values();
  v.kind = type_->currentData().toInt();
  v.description = description_->text().toLatin1().toStdString();
  v.fieldType = field_->currentIndex();
  v.order = order_->currentIndex();
  if (!ReadNumber(length_, "Design length (m)", v.length, why) || !ReadNumber(radius_, "Design radius (mm)", v.radius, why) ||
      !ReadNumber(turns_, "Design turns per pole", v.turns, why))
    return false;
  if (!inSystem_) return true;
  v.sysDescr = sysDescr_->text().toLatin1().toStdString();
  if (!ReadNumber(cen_, "Dist. from source (m)", v.cen, why) || !ReadNumber(rot_, "Design axial rotation", v.axialRot, why))
    return false;
  const char* shifts[3] = {"Translation misalignment X", "Translation misalignment Y", "Translation misalignment Z"};
  const char* turns[3] = {"Rotation misalignment alpha", "Rotation misalignment beta", "Rotation misalignment rho"};
  for (int i = 0; i < 3; ++i)
    if (!ReadNumber(translation_[i], shifts[i], v.translation[i], why) ||
        !ReadNumber(rotation_[i], turns[i], v.rotation[i], why))
      return false;
  return true;
}

void ElementEditorDialog::UnitChanged(int index) {
  ElementEditorValues v;
  std::string why;
  if (Read(v, &why)) presenter_->SetValues(v);
  presenter_->SetDegrees(index == 1);
  rotationGroup_->setTitle(index == 1 ? "Rotation misalignment (deg)" : "Rotation misalignment (mr)");
  Show(presenter_->values());
}

void ElementEditorDialog::Load() {
  const QString path = AskFileName(this, FileDialog::OpenElement);
  if (path.isEmpty()) return;
  std::string why;
  if (!presenter_->LoadFromFile(path.toLocal8Bit().toStdString(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", "The element file could not be read: " + why);
    return;
  }
  Show(presenter_->values());
}

bool ElementEditorDialog::TakeFields() {
  ElementEditorValues v;
  std::string why;
  if (!Read(v, &why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return false;
  }
  presenter_->SetValues(v);
  return true;
}

void ElementEditorDialog::Save() {
  if (!TakeFields()) return;
  std::string why;
  const QString path = AskFileName(this, FileDialog::SaveElement);
  if (path.isEmpty()) return;
  if (!presenter_->SaveToFile(path.toLocal8Bit().toStdString(), &why))
    (void)ShowMessage(MessageKind::Error, "Error", "The element file could not be written: " + why);
}

void ElementEditorDialog::accept() {
  if (!TakeFields()) return;
  std::string why;
  if (!presenter_->Ok(&why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return;
  }
  QDialog::accept();
}

} // namespace pelmora
