/*
 * Defines the modal editors for a source, a slit, a beam tube and a link block. Each constructor
 * reads a details struct from the element, fills the widgets, adds OK and Cancel, and connects the
 * change watchers only after filling, so loading values never counts as an edit. OK runs accept,
 * which calls the subclass's Store. Store reads each field, stops at the first unreadable one, and
 * then hands the struct to a Store*Details function whose returned message, empty on success,
 * becomes the reason. A failed Store keeps the dialog open with a warning.
 */
#include "ui/editing/detail_dialogs.h"

#include "base/report.h"
#include "model/element.h"
#include "ui/editing/detail_editors.h"
#include "ui/widgets/number_fields.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmora {

namespace {

QLineEdit* DescriptionEdit(QWidget* parent, const std::string& text) {
  // fromLatin1 maps each byte of the stored text to one character.
  auto* edit = new QLineEdit(QString::fromLatin1(text.c_str()), parent);
  // The field accepts at most 79 characters.
  edit->setMaxLength(79);
  return edit;
}

// Two number fields X and Y side by side in a group.
QGroupBox* PairGroup(const QString& title, QLineEdit* (&fields)[2], const char* first,
                     const char* second, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  auto* row = new QHBoxLayout(group);
  const char* names[2] = {first, second};
  // Writes the new edits into the caller's array, so the dialog keeps the pointers to read them
  // later.
  for (int i = 0; i < 2; ++i) {
    fields[i] = NumberEdit(group);
    row->addWidget(new QLabel(names[i], group));
    row->addWidget(fields[i]);
  }
  return group;
}

} // namespace

DetailDialogBase::DetailDialogBase(TElement& element, QWidget* parent)
    : QDialog(parent), element_(element) {}

void DetailDialogBase::AddButtons(QBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Connected to the overriding accept, so OK runs Store before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &DetailDialogBase::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &DetailDialogBase::reject);
  layout->addWidget(buttons);
}

void DetailDialogBase::Watch(QLineEdit* edit) {
  // textEdited fires only for typing, not for setText, so filling a field does not set the flag.
  connect(edit, &QLineEdit::textEdited, this, [this] { changed_ = true; });
}
void DetailDialogBase::Watch(QComboBox* list) {
  // currentIndexChanged also fires for setCurrentIndex, which is why watchers must be connected
  // after the combo boxes are filled.
  connect(list, &QComboBox::currentIndexChanged, this, [this] { changed_ = true; });
}
void DetailDialogBase::Watch(QAbstractButton* button) {
  // clicked fires for a user's click but not for setChecked, so the initial radio choice is not
  // counted as an edit.
  connect(button, &QAbstractButton::clicked, this, [this] { changed_ = true; });
}

void DetailDialogBase::accept() {
  std::string why;
  // A failed Store shows the reason and returns without closing, so the user can correct the
  // field.
  if (!Store(&why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return;
  }
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

SourceDialog::SourceDialog(TElement& element, QWidget* parent) : DetailDialogBase(element, parent) {
  setObjectName("TpmEdSource");
  setWindowTitle("Define source parameters");
  const SourceDetails d = SourceDetailsOf(element);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  description_ = DescriptionEdit(this, d.description);
  top->addRow("Long description", description_);
  layout->addLayout(top);

  auto* ion = new QGroupBox("Ion", this);
  auto* ionRow = new QHBoxLayout(ion);
  a_ = NumberEdit(ion, true);
  z_ = NumberEdit(ion, true);
  q_ = NumberEdit(ion, true);
  // Puts an A, Z or Q label in front of each matching field in one row.
  for (auto [label, edit] : {std::pair{"A", a_}, std::pair{"Z", z_}, std::pair{"Q", q_}}) {
    ionRow->addWidget(new QLabel(label, ion));
    ionRow->addWidget(edit);
  }
  a_->setText(QString::number(d.A));
  z_->setText(QString::number(d.Z));
  q_->setText(QString::number(d.Q));
  layout->addWidget(ion);

  auto* energy = new QFormLayout;
  energy_ = NumberEdit(this);
  SetNumberField(energy_, 6, d.energy);
  energy->addRow("Energy (MeV)", energy_);
  layout->addLayout(energy);

  auto* mass = new QGroupBox("Mass", this);
  auto* massRow = new QHBoxLayout(mass);
  fromTables_ = new QRadioButton("From tables", mass);
  given_ = new QRadioButton("Use this value:", mass);
  mass_ = NumberEdit(mass);
  SetNumberField(mass_, 6, d.mass);
  massRow->addWidget(fromTables_);
  massRow->addWidget(given_);
  massRow->addWidget(mass_);
  massRow->addWidget(new QLabel("a.m.u.", mass));
  (d.massGiven ? given_ : fromTables_)->setChecked(true);
  mass_->setEnabled(d.massGiven);
  connect(given_, &QRadioButton::toggled, this, [this](bool on) {
    mass_->setEnabled(on);
    double m = 0;
    // On switching to a given mass, a field that reads as zero becomes 1; an unreadable field is
    // left alone, since the caption is empty and no reason is asked for.
    if (on && ReadNumberField(mass_, "", m, nullptr) && m == 0) SetNumberField(mass_, 6, 1);
  });
  layout->addWidget(mass);

  layout->addWidget(PairGroup("Full width (um)", width_, "X", "Y", this));
  layout->addWidget(PairGroup("Full angle (mr)", angle_, "TH", "PH", this));
  auto* spread = new QGroupBox("Energy spread (fwhm)", this);
  auto* spreadRow = new QHBoxLayout(spread);
  spreadKeV_ = NumberEdit(spread);
  spreadPct_ = NumberEdit(spread);
  spreadRow->addWidget(spreadKeV_);
  spreadRow->addWidget(new QLabel("keV +", spread));
  spreadRow->addWidget(spreadPct_);
  spreadRow->addWidget(new QLabel("%", spread));
  layout->addWidget(spread);
  for (int i = 0; i < 2; ++i) {
    SetNumberField(width_[i], 3, d.width[i]);
    SetNumberField(angle_[i], 3, d.angle[i]);
  }
  SetNumberField(spreadKeV_, 3, d.spreadKeV);
  SetNumberField(spreadPct_, 3, d.spreadPct);
  AddButtons(layout);
  // Watching starts here, after every field holds its loaded value.
  for (QLineEdit* e : {description_, a_, z_, q_, energy_, mass_, width_[0], width_[1], angle_[0],
                       angle_[1], spreadKeV_, spreadPct_})
    Watch(e);
  Watch(fromTables_);
  Watch(given_);
}

bool SourceDialog::Store(std::string* why) {
  SourceDetails d;
  d.description = FieldText(description_);
  d.massGiven = given_->isChecked();
  // Each field is read in turn; the first that fails supplies the reason and the element is not
  // touched.
  if (!ReadWholeField(a_, "A", d.A, why) || !ReadWholeField(z_, "Z", d.Z, why) ||
      !ReadWholeField(q_, "Q", d.Q, why) ||
      !ReadNumberField(energy_, "Energy (MeV)", d.energy, why) ||
      !ReadNumberField(mass_, "Mass (a.m.u.)", d.mass, why) ||
      !ReadNumberField(width_[0], "Full width X", d.width[0], why) ||
      !ReadNumberField(width_[1], "Full width Y", d.width[1], why) ||
      !ReadNumberField(angle_[0], "Full angle TH", d.angle[0], why) ||
      !ReadNumberField(angle_[1], "Full angle PH", d.angle[1], why) ||
      !ReadNumberField(spreadKeV_, "Energy spread (keV)", d.spreadKeV, why) ||
      !ReadNumberField(spreadPct_, "Energy spread (%)", d.spreadPct, why))
    return false;
  std::string field;
  *why = StoreSourceDetails(d, element_, &field);
  // Maps the value slot that the store names as faulty to its widget. The slots follow the
  // element's order: A, Z, Q, widths, angles, spreads, then energy in v[9] and mass in v[10].
  MarkFieldOf(field,
              {{"v[0]", a_},
               {"v[1]", z_},
               {"v[2]", q_},
               {"v[3]", width_[0]},
               {"v[4]", width_[1]},
               {"v[5]", angle_[0]},
               {"v[6]", angle_[1]},
               {"v[7]", spreadKeV_},
               {"v[8]", spreadPct_},
               {"v[9]", energy_},
               {"v[10]", mass_}},
              *why);
  // True only when the store returned no message.
  return why->empty();
}

// ---------------------------------------------------------------------------------------------

SlitDialog::SlitDialog(TElement& element, QWidget* parent) : DetailDialogBase(element, parent) {
  setObjectName("TpmEdSlit");
  setWindowTitle("Define apertures");
  const SlitDetails d = SlitDetailsOf(element);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  description_ = DescriptionEdit(this, d.description);
  type_ = new QComboBox(this);
  type_->addItems({"Rectangular", "Elliptical", "Grid", "Aperture file"});
  // Set before ShowType is connected, so the constructor must call ShowType itself below.
  type_->setCurrentIndex(d.type);
  top->addRow("Long description", description_);
  top->addRow("Type", type_);
  layout->addLayout(top);
  widths_ = PairGroup("Full width (um)", width_, "X", "Y", this);
  bars_ = PairGroup("Bar width (um)", bar_, "X", "Y", this);
  layout->addWidget(widths_);
  layout->addWidget(bars_);
  fileRow_ = new QWidget(this);
  auto* fileForm = new QFormLayout(fileRow_);
  fileForm->setContentsMargins(0, 0, 0, 0);
  file_ = new QLineEdit(QString::fromLatin1(d.file.c_str()), fileRow_);
  file_->setMaxLength(255);
  fileForm->addRow("Aperture filename", file_);
  layout->addWidget(fileRow_);
  for (int i = 0; i < 2; ++i) {
    SetNumberField(width_[i], 3, d.width[i]);
    SetNumberField(bar_[i], 3, d.bar[i]);
  }
  // The groups follow the type, from the start.
  ShowType(d.type);
  connect(type_, &QComboBox::currentIndexChanged, this, &SlitDialog::ShowType);
  AddButtons(layout);
  for (QLineEdit* e : {description_, width_[0], width_[1], bar_[0], bar_[1], file_})
    Watch(e);
  Watch(type_);
}

void SlitDialog::ShowType(int type) {
  widths_->setTitle(SlitWidthCaption(type));
  // For example, Grid (kSlitGrid) shows both the width and the bar groups and hides the file row,
  // while an aperture file shows only the file row.
  widths_->setVisible(type != kSlitFile);
  bars_->setVisible(type == kSlitGrid);
  fileRow_->setVisible(type == kSlitFile);
  // Resizes the dialog to fit the groups now visible, so hidden groups leave no gap.
  adjustSize();
}

bool SlitDialog::Store(std::string* why) {
  SlitDetails d;
  d.description = FieldText(description_);
  d.type = type_->currentIndex();
  d.file = FieldText(file_);
  // Bar widths are read even when their group is hidden, so an unreadable hidden field still
  // blocks OK.
  if (!ReadNumberField(width_[0], "Width X", d.width[0], why) ||
      !ReadNumberField(width_[1], "Width Y", d.width[1], why) ||
      !ReadNumberField(bar_[0], "Bar width X", d.bar[0], why) ||
      !ReadNumberField(bar_[1], "Bar width Y", d.bar[1], why))
    return false;
  std::string field;
  *why = StoreSlitDetails(d, element_, &field);
  MarkFieldOf(field,
              {{"v[0]", width_[0]}, {"v[1]", width_[1]}, {"v[2]", bar_[0]}, {"v[3]", bar_[1]}},
              *why);
  return why->empty();
}

// ---------------------------------------------------------------------------------------------

TubeDialog::TubeDialog(TElement& element, QWidget* parent) : DetailDialogBase(element, parent) {
  setObjectName("TpmEdTube");
  setWindowTitle("Define beam tube");
  const TubeDetails d = TubeDetailsOf(element);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  description_ = DescriptionEdit(this, d.description);
  type_ = new QComboBox(this);
  type_->addItems({"Rectangular aperture", "Elliptical aperture"});
  type_->setCurrentIndex(d.type);
  top->addRow("Long description", description_);
  top->addRow("Type", type_);
  layout->addLayout(top);
  layout->addWidget(PairGroup("Full aperture (mm)", aperture_, "X", "Y", this));
  auto* lengthForm = new QFormLayout;
  length_ = NumberEdit(this);
  lengthForm->addRow("Length (m)", length_);
  layout->addLayout(lengthForm);
  for (int i = 0; i < 2; ++i)
    SetNumberField(aperture_[i], 3, d.aperture[i]);
  SetNumberField(length_, 4, d.length);
  AddButtons(layout);
  for (QLineEdit* e : {description_, aperture_[0], aperture_[1], length_})
    Watch(e);
  Watch(type_);
}

bool TubeDialog::Store(std::string* why) {
  TubeDetails d;
  d.description = FieldText(description_);
  d.type = type_->currentIndex();
  if (!ReadNumberField(aperture_[0], "Full aperture X", d.aperture[0], why) ||
      !ReadNumberField(aperture_[1], "Full aperture Y", d.aperture[1], why) ||
      !ReadNumberField(length_, "Length (m)", d.length, why))
    return false;
  std::string field;
  *why = StoreTubeDetails(d, element_, &field);
  // The store names the length as "DesignLength" rather than a v[] slot.
  MarkFieldOf(field, {{"v[0]", aperture_[0]}, {"v[1]", aperture_[1]}, {"DesignLength", length_}},
              *why);
  return why->empty();
}

// ---------------------------------------------------------------------------------------------

LinkDialog::LinkDialog(TElement& element, const TpmParam& dictionary, const TSystem& system,
                       QWidget* parent)
    : DetailDialogBase(element, parent), dictionary_(dictionary), system_(system) {
  setObjectName("TpmEdLink");
  setWindowTitle("Link block " + QString::fromStdString(element.ElementName()));
  const LinkDetails d = LinkDetailsOf(element, dictionary);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  value_ = NumberEdit(this);
  SetNumberField(value_, 5, d.value);
  sign_ = new QToolButton(this);
  // The sign lives only as the button's text; Store reads it back by comparing the text with "-".
  sign_->setText(d.shiftNegative ? "-" : "+");
  sign_->setToolTip("The sign of the shift: click to change it");
  connect(sign_, &QToolButton::clicked, this,
          [this] { sign_->setText(sign_->text() == "-" ? "+" : "-"); });
  shift_ = NumberEdit(this);
  SetNumberField(shift_, 2, d.shift);
  top->addWidget(new QLabel("Value", this));
  top->addWidget(value_);
  top->addWidget(sign_);
  top->addWidget(shift_);
  top->addWidget(new QLabel("%", this));
  layout->addLayout(top);

  auto* ripple = new QGroupBox("Ripple (full range)", this);
  auto* rippleRow = new QHBoxLayout(ripple);
  ripple_ = new QComboBox(ripple);
  ripple_->addItems({"No ripple", "Uniform ripple", "Gauss ripple", "Sine ripple"});
  ripple_->setCurrentIndex(d.ripple);
  rippleAbs_ = NumberEdit(ripple);
  SetNumberField(rippleAbs_, 5, d.rippleAbs);
  rippleRel_ = NumberEdit(ripple);
  SetNumberField(rippleRel_, 3, d.rippleRel);
  rippleRow->addWidget(ripple_);
  rippleRow->addWidget(new QLabel("Absolute", ripple));
  rippleRow->addWidget(rippleAbs_);
  rippleRow->addWidget(new QLabel("Relative", ripple));
  rippleRow->addWidget(rippleRel_);
  rippleRow->addWidget(new QLabel("%", ripple));
  layout->addWidget(ripple);

  auto* links = new QGroupBox("Links", this);
  auto* grid = new QGridLayout(links);
  for (int k = 0; k < kLinkRows; ++k) {
    const LinkRow& row = d.rows[std::size_t(k)];
    reference_[k] = new QLineEdit(QString::fromStdString(row.reference), links);
    reference_[k]->setToolTip("A parameter of an element, such as BTIP05");
    op_[k] = new QComboBox(links);
    op_[k]->addItems({"+", "-", "*", "/"});
    op_[k]->setCurrentIndex(row.op);
    number_[k] = NumberEdit(links);
    // An empty stored value shows as 0.
    number_[k]->setText(QString::fromStdString(row.value.empty() ? std::string("0") : row.value));
    auto* clear = new QToolButton(links);
    clear->setText("X");
    clear->setToolTip("Clear this link");
    // k is captured by value so each button clears its own row. clear() does not emit textEdited,
    // so this handler sets the changed flag itself.
    connect(clear, &QToolButton::clicked, this, [this, k] {
      reference_[k]->clear();
      number_[k]->setText("0");
      changed_ = true;
    });
    // Uses textChanged rather than textEdited, so the colour also updates when the clear button
    // empties the field.
    connect(reference_[k], &QLineEdit::textChanged, this, [this, k] { Colour(k); });
    grid->addWidget(reference_[k], k, 0);
    grid->addWidget(new QLabel("= value", links), k, 1);
    grid->addWidget(op_[k], k, 2);
    grid->addWidget(number_[k], k, 3);
    grid->addWidget(clear, k, 4);
    // Colours the loaded reference before any edit is made.
    Colour(k);
  }
  layout->addWidget(links);
  AddButtons(layout);
  for (QLineEdit* e : {value_, shift_, rippleAbs_, rippleRel_})
    Watch(e);
  for (int k = 0; k < kLinkRows; ++k) {
    Watch(reference_[k]);
    Watch(number_[k]);
    Watch(op_[k]);
  }
  Watch(ripple_);
  Watch(sign_);
}

void LinkDialog::Colour(int k) {
  // Only the reference is checked; the operator and the number are fixed at 0 and "0" for this
  // test.
  const LinkRow row{FieldText(reference_[k]), 0, "0"};
  const bool red = CheckLinkRow(row, dictionary_, system_) == LinkRowState::Red;
  // A Red state gives a pink background, and an empty style sheet restores the default look.
  reference_[k]->setStyleSheet(red ? QString("QLineEdit { background: #ff8080; }") : QString());
}

bool LinkDialog::Store(std::string* why) {
  LinkDetails d;
  d.shiftNegative = sign_->text() == "-";
  d.ripple = ripple_->currentIndex();
  if (!ReadNumberField(value_, "Value", d.value, why) ||
      !ReadNumberField(shift_, "Shift (%)", d.shift, why) ||
      !ReadNumberField(rippleAbs_, "Absolute ripple", d.rippleAbs, why) ||
      !ReadNumberField(rippleRel_, "Relative ripple (%)", d.rippleRel, why))
    return false;
  // Rows go to the store as text, without being read as numbers here.
  for (int k = 0; k < kLinkRows; ++k)
    d.rows[std::size_t(k)] = {FieldText(reference_[k]), op_[k]->currentIndex(),
                              FieldText(number_[k])};
  // The link store writes its own reason, and no field is marked on failure.
  return StoreLinkDetails(d, dictionary_, system_, element_, why);
}

} // namespace pelmora
