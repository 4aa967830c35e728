/*
 * Builds the Qt element editor around an ElementEditorPresenter: the type, description and
 * headline fields, plus a placement group when the element belongs to a system. Show fills the
 * widgets from the presenter's values, and Read parses them back. Each action takes the fields
 * into the presenter through TakeFields, calls one presenter step (load, save, begin and end
 * details, OK), then redraws with Show, so widgets and presenter agree after every step. Detail
 * dialogs run modally on the presenter's copy and never on the element itself. OK can first offer
 * to save a changed element to a file.
 */
#include "ui/editing/element_editor_dialog.h"

#include "base/report.h"
#include "model/element.h"
#include "ui/editing/detail_dialogs.h"
#include "ui/editing/detail_editors.h"
#include "ui/editing/multipole_editor_dialog.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"
#include "util/numtext.h"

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

namespace pelmora {

namespace {} // namespace

ElementEditorDialog::ElementEditorDialog(TElement* element, const TSystem* system, int number,
                                         const TpmParam* dictionary, std::string userDataFolder,
                                         QWidget* parent)
    : QDialog(parent),
      presenter_(std::make_unique<ElementEditorPresenter>(element, number > 0, system)),
      inSystem_(number > 0 && system), system_(system), dictionary_(dictionary),
      userData_(std::move(userDataFolder)) {
  setObjectName("TpmEditEl");
  setWindowTitle(inSystem_ ? QString("Edit element %1").arg(number) : QString("Edit element"));
  type_ = new QComboBox(this);
  // The -1 entry matches the presenter's "not chosen" kind; leaving it selected makes Ok refuse
  // with "Choose the element's type".
  type_->addItem(">> Select <<", -1);
  for (const int kind : {kKindSource, kKindSlit, kKindMultipole, kKindScreen, kKindTube, kKindLink})
    type_->addItem(CapitalName(KindName(kind)), kind);
  description_ = new QLineEdit(this);
  // This matches the 79 description characters the record keeps.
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
  // The combo index is the order code itself: Read takes the index, and Show falls back to 2 for a
  // code outside 0..6.
  for (int k = 0; k <= 6; ++k)
    order_->addItem(CapitalName(OrderName(k)));
  length_ = NumberEdit(headline_);
  radius_ = NumberEdit(headline_);
  turns_ = NumberEdit(headline_);
  auto* headForm = new QFormLayout(headline_);
  headForm->addRow(field_);
  headForm->addRow("Order", order_);
  headForm->addRow("Design length (m)", length_);
  headForm->addRow("Design radius (mm)", radius_);
  headForm->addRow("Design turns per pole", turns_);
  connect(field_, &QTabBar::currentChanged, this,
          [this](int tab) { turns_->setEnabled(tab == 0); });
  connect(type_, &QComboBox::currentIndexChanged, this, [this] {
    const bool lens = type_->currentData().toInt() == kKindMultipole;
    headline_->setVisible(lens);
    // The excitation widgets exist only for an element in a system, so they are null otherwise and
    // need the check.
    if (excitation_) excitation_->setVisible(lens), excitationLabel_->setVisible(lens);
  });
  defineForm->addRow(headline_);

  auto* buttons = new QHBoxLayout;
  auto* details = new QPushButton("Edit details ...", this);
  details->setToolTip("The values of the element's kind: the source's ion, a slit's apertures, a "
                      "lens's components ...");
  connect(details, &QPushButton::clicked, this, &ElementEditorDialog::EditDetails);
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
  // Placement widgets are created only here. Show and Read return before touching them when the
  // element is not in a system, so their null pointers are never read.
  if (inSystem_) {
    placement_ = new QGroupBox("Parameters within the system", this);
    auto* grid = new QGridLayout(placement_);
    cen_ = NumberEdit(placement_);
    rot_ = NumberEdit(placement_);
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
    // Alpha, beta and rho label the rotation axes, matching the names in Read's messages.
    const QString greek[3] = {QString(QChar(0x03B1)), QString(QChar(0x03B2)),
                              QString(QChar(0x03C1))};
    for (int i = 0; i < 3; ++i) {
      translation_[i] = NumberEdit(shift);
      rotation_[i] = NumberEdit(rotationGroup_);
      shiftForm->addRow(axes[i], translation_[i]);
      rotForm->addRow(greek[i], rotation_[i]);
    }
    grid->addWidget(shift, 3, 0, 1, 2);
    grid->addWidget(rotationGroup_, 3, 2);
    excitation_ = NumberEdit(placement_);
    excitationLabel_ = new QLabel("Excitation (T, kV)", placement_);
    excitation_->setToolTip("The pole-tip field (T) of a magnetic lens, the pole-tip voltage (kV) "
                            "of an electrostatic one");
    grid->addWidget(excitationLabel_, 4, 0);
    grid->addWidget(excitation_, 4, 1);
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
  // A kind missing from the combo shows the Select entry.
  type_->setCurrentIndex(typeIndex < 0 ? 0 : typeIndex);
  headline_->setVisible(v.kind == kKindMultipole);
  // Text goes through Latin-1 both ways, the same as in Read.
  description_->setText(QString::fromLatin1(v.description.c_str()));
  field_->setCurrentIndex(v.fieldType == 1 ? 1 : 0);
  order_->setCurrentIndex(v.order >= 0 && v.order <= 6 ? v.order : 2);
  SetNumberField(length_, 4, v.length);
  SetNumberField(radius_, 3, v.radius);
  SetNumberField(turns_, 1, v.turns);
  turns_->setEnabled(v.fieldType != 1);
  if (!inSystem_) return;
  SetNumberField(cen_, 6, v.cen);
  SetNumberField(rot_, 5, v.axialRot);
  sysDescr_->setText(QString::fromLatin1(v.sysDescr.c_str()));
  for (int i = 0; i < 3; ++i) {
    SetNumberField(translation_[i], 3, v.translation[i]);
    SetNumberField(rotation_[i], 3, v.rotation[i]);
  }
  // Excitation shows 8 decimals and appears only for a multipole, the same as the headline group.
  SetNumberField(excitation_, 8, v.excitation);
  excitation_->setVisible(v.kind == kKindMultipole);
  excitationLabel_->setVisible(v.kind == kKindMultipole);
}

bool ElementEditorDialog::Read(ElementEditorValues& v, std::string* why) const {
  // Read starts from the presenter's values, so anything without a widget (all placement values
  // outside a system) passes through unchanged. It stops at the first field that does not parse,
  // leaving v partly filled and the field named in why.
  v = presenter_->values();
  v.kind = type_->currentData().toInt();
  v.description = description_->text().toLatin1().toStdString();
  // The tab index doubles as the field type: 0 magnetic, 1 electrostatic.
  v.fieldType = field_->currentIndex();
  v.order = order_->currentIndex();
  if (!ReadNumberField(length_, "Design length (m)", v.length, why) ||
      !ReadNumberField(radius_, "Design radius (mm)", v.radius, why) ||
      !ReadNumberField(turns_, "Design turns per pole", v.turns, why))
    return false;
  if (!inSystem_) return true;
  v.sysDescr = sysDescr_->text().toLatin1().toStdString();
  if (!ReadNumberField(cen_, "Dist. from source (m)", v.cen, why) ||
      !ReadNumberField(rot_, "Design axial rotation", v.axialRot, why))
    return false;
  const char* shifts[3] = {"Translation misalignment X", "Translation misalignment Y",
                           "Translation misalignment Z"};
  const char* turns[3] = {"Rotation misalignment alpha", "Rotation misalignment beta",
                          "Rotation misalignment rho"};
  for (int i = 0; i < 3; ++i)
    if (!ReadNumberField(translation_[i], shifts[i], v.translation[i], why) ||
        !ReadNumberField(rotation_[i], turns[i], v.rotation[i], why))
      return false;
  return ReadNumberField(excitation_, "Excitation (T, kV)", v.excitation, why);
}

// The fields are read in the old unit before the switch, so typed angles are converted and not
// lost: 10 mr becomes 10 x 0.18 / pi, about 0.573 deg. If a field does not parse, the typed edits
// are dropped and Show redraws the presenter's last values.
void ElementEditorDialog::UnitChanged(int index) {
  ElementEditorValues v;
  std::string why;
  if (Read(v, &why)) presenter_->SetValues(v);
  presenter_->SetDegrees(index == 1);
  rotationGroup_->setTitle(index == 1 ? "Rotation misalignment (deg)"
                                      : "Rotation misalignment (mr)");
  Show(presenter_->values());
}

// Fields are not taken first, so anything typed since the last action is replaced by the loaded
// values. A cancelled file dialog returns an empty path.
void ElementEditorDialog::Load() {
  const QString path = AskFileName(this, FileDialog::OpenElement);
  if (path.isEmpty()) return;
  std::string why;
  // A failed read leaves the presenter's copy as it was, and the fields still show what was typed.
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
  // The fields are taken before the path is asked for, so cancelling the file dialog still keeps
  // the typed values and the changed flag.
  if (!TakeFields()) return;
  std::string why;
  const QString path = AskFileName(this, FileDialog::SaveElement);
  if (path.isEmpty()) return;
  if (!presenter_->SaveToFile(path.toLocal8Bit().toStdString(), &why))
    (void)ShowMessage(MessageKind::Error, "Error", "The element file could not be written: " + why);
}

void ElementEditorDialog::EditDetails() {
  if (!TakeFields()) return;
  const int kind = presenter_->BeginDetails();
  // -1 means no kind was chosen or the kind has no dialog; the message tells the two apart by the
  // presenter's kind.
  if (kind < 0) {
    const int chosen = presenter_->values().kind;
    (void)ShowMessage(MessageKind::Information, "Information",
                      chosen < 0
                          ? "Choose the element's type first."
                          : std::string("A ") + KindName(chosen) + " has no details to edit.");
    Show(presenter_->values());
    return;
  }
  // Each detail dialog writes into the presenter's copy, so Cancel on this editor still leaves the
  // element as it was.
  TElement& copy = presenter_->copy();
  bool ok = false, changed = false;
  // Every detail dialog type must offer changed(), and each runs modally, placed using the user
  // data folder.
  const auto run = [&](auto& dialog) {
    ok = ShowModalPlaced(dialog, false, userData_) == QDialog::Accepted;
    changed = dialog.changed();
  };
  switch (DetailDialogOf(kind)) {
  case DetailDialog::Source: {
    SourceDialog d(copy, this);
    run(d);
    break;
  }
  case DetailDialog::Slit: {
    SlitDialog d(copy, this);
    run(d);
    break;
  }
  case DetailDialog::Tube: {
    TubeDialog d(copy, this);
    run(d);
    break;
  }
  case DetailDialog::Multipole: {
    MultipoleEditorDialog d(copy, userData_, this);
    run(d);
    break;
  }
  case DetailDialog::Link: {
    // Without a dictionary and a system, ok stays false, so EndDetails treats this as a cancel and
    // a new element goes back to no kind.
    if (!dictionary_ || !system_) {
      (void)ShowMessage(MessageKind::Warning, "Warning",
                        "A link block's links are edited within a system.");
      break;
    }
    LinkDialog d(copy, *dictionary_, *system_, this);
    run(d);
    break;
  }
  case DetailDialog::None:
    break;
  }
  // The changed flag from the dialog counts only when it ended with OK.
  presenter_->EndDetails(ok, changed);
  Show(presenter_->values());
}

void ElementEditorDialog::accept() {
  // A field that does not parse keeps the dialog open.
  if (!TakeFields()) return;
  // Saving happens before the kind check, so the file is written even if Ok then refuses the kind.
  // A cancelled or failed save still goes on to Ok.
  if (presenter_->changed() &&
      ShowMessage(MessageKind::Confirmation, "Confirm", "Data changed: save it?",
                  MessageButtons::YesNo) == MessageAnswer::Yes)
    Save();
  std::string why;
  // On refusal the element is unchanged and the dialog stays open for another choice.
  if (!presenter_->Ok(&why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return;
  }
  QDialog::accept();
}

} // namespace pelmora
