/*
 * Builds and runs the window of the multipole editor on top of its presenter, which holds the
 * private copies of the headline, the components and the polynomials. The left side shows the
 * headline, a tab per component with its fringe tables, effective length and join; the right side
 * holds the plot settings and three field charts. Before it plots, switches component, adds one,
 * moves Z0, smooths or accepts, the dialog first reads its widgets back into the presenter. The
 * filling_ flag keeps handlers from reacting while code, not the user, sets widgets. The element
 * is written only in accept, through the presenter's Ok.
 */
#include "ui/editing/multipole_editor_dialog.h"

#include "base/report.h"
#include "ui/editing/field_windows.h"
#include "ui/widgets/chart_utils.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"
#include "util/numtext.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Row keys shared by both fringe tables; table row r is index r of ComponentFields::entrance and
// exit, so the order must stay Z0, ZL, C0..C4.
const char* const kFringeKeys[7] = {"Z0", "ZL", "C0", "C1", "C2", "C3", "C4"};

// A table of keys and one "Value" column; only the value cells can be edited.
QTableWidget* KeyTable(QWidget* parent, const char* const* keys, int rows) {
  // The keys go into the vertical header, not into items, so the single column holds nothing but
  // the values.
  auto* table = new QTableWidget(rows, 1, parent);
  table->setHorizontalHeaderLabels({"Value"});
  QStringList names;
  for (int r = 0; r < rows; ++r)
    names << keys[r];
  table->setVerticalHeaderLabels(names);
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // Sized so that every row shows without scrolling: header height plus 24 px a row plus 4, e.g. 7
  // fringe rows take header + 172 px, 6 polynomial rows header + 148 px.
  table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + rows * 24 + 4);
  return table;
}

// A new table has no items, so item() is null until the first write, which creates it; setting the
// text emits cellChanged, so callers that fill tables set filling_ first.
void SetCell(QTableWidget* table, int row, const QString& text) {
  QTableWidgetItem* item = table->item(row, 0);
  if (!item) table->setItem(row, 0, item = new QTableWidgetItem);
  item->setText(text);
}

// A cell never written reads as an empty string; the text is passed on as Latin-1 for the
// presenter's number parsing.
std::string Cell(const QTableWidget* table, int row) {
  const QTableWidgetItem* item = table->item(row, 0);
  return item ? item->text().toLatin1().toStdString() : std::string();
}

} // namespace

// The presenter is built from the element and edits its own copies; element_ is kept only so that
// accept can hand it to the presenter's Ok.
MultipoleEditorDialog::MultipoleEditorDialog(TElement& element, std::string userDataFolder,
                                             QWidget* parent)
    : QDialog(parent), element_(element), userData_(std::move(userDataFolder)),
      presenter_(std::make_unique<MultipoleEditorPresenter>(element)) {
  setObjectName("TpmEdMpEl");
  setWindowTitle("Define a multipole element");
  // Kept on while the widgets are built and filled, so that handlers connected below ignore the
  // programmatic changes; it is cleared before the closing ShowComponent so that its Replot draws
  // the first plots.
  filling_ = true;

  // ---- Left: the lens and its components.
  auto* left = new QVBoxLayout;
  auto* descrForm = new QFormLayout;
  description_ = new QLineEdit(this);
  description_->setMaxLength(79);
  descrForm->addRow("Long description", description_);
  left->addLayout(descrForm);

  auto* headline = new QGroupBox("Headline parameters", this);
  auto* hGrid = new QGridLayout(headline);
  field_ = new QTabBar(headline);
  field_->addTab("Magnetic");
  field_->addTab("Electrostatic");
  order_ = new QComboBox(headline);
  // Combo index equals the order number, 0 being the empty order, since TakeHeadline stores
  // currentIndex directly as the order.
  for (int k = 0; k <= 6; ++k)
    order_->addItem(CapitalName(OrderName(k)));
  length_ = NumberEdit(headline);
  radius_ = NumberEdit(headline);
  turns_ = NumberEdit(headline);
  turnsLabel_ = new QLabel("Design turns per pole", headline);
  hGrid->addWidget(field_, 0, 0, 1, 2);
  hGrid->addWidget(order_, 0, 2, 1, 2);
  hGrid->addWidget(new QLabel("Design length (m)", headline), 1, 0);
  hGrid->addWidget(length_, 1, 1);
  hGrid->addWidget(new QLabel("Design radius (mm)", headline), 1, 2);
  hGrid->addWidget(radius_, 1, 3);
  hGrid->addWidget(turnsLabel_, 2, 0);
  hGrid->addWidget(turns_, 2, 1);
  left->addWidget(headline);

  auto* multipoles = new QGroupBox("Multipoles", this);
  auto* mLayout = new QVBoxLayout(multipoles);
  auto* tabRow = new QHBoxLayout;
  components_ = new QTabBar(multipoles);
  components_->setExpanding(false);
  add_ = new QPushButton("Add", multipoles);
  addOrder_ = new QComboBox(multipoles);
  for (int k = 0; k <= 6; ++k)
    addOrder_->addItem(CapitalName(OrderName(k)));
  addOrder_->setCurrentIndex(4); // octupole
  add2_ = new QPushButton("Add", multipoles);
  remove_ = new QPushButton("Remove", multipoles);
  // The order choice and the second Add stay hidden until the first Add is pressed; ToggleAdd
  // decides from add2_'s visibility.
  addOrder_->hide();
  add2_->hide();
  tabRow->addWidget(components_, 1);
  tabRow->addWidget(add_);
  tabRow->addWidget(addOrder_);
  tabRow->addWidget(add2_);
  tabRow->addWidget(remove_);
  mLayout->addLayout(tabRow);

  auto* compGrid = new QGridLayout;
  bore_ = NumberEdit(multipoles);
  phase_ = NumberEdit(multipoles);
  strength_ = NumberEdit(multipoles);
  compGrid->addWidget(new QLabel("Bore radius (mm)", multipoles), 0, 0);
  compGrid->addWidget(bore_, 0, 1);
  compGrid->addWidget(new QLabel("Phase angle (deg)", multipoles), 1, 0);
  compGrid->addWidget(phase_, 1, 1);
  compGrid->addWidget(new QLabel("Relative strength", multipoles), 2, 0);
  compGrid->addWidget(strength_, 2, 1);
  mLayout->addLayout(compGrid);

  auto* tables = new QHBoxLayout;
  auto* entranceBox = new QVBoxLayout;
  auto* exitBox = new QVBoxLayout;
  entranceBox->addWidget(new QLabel("Entrance fringe field", multipoles));
  entrance_ = KeyTable(multipoles, kFringeKeys, 7);
  entranceBox->addWidget(entrance_);
  exitBox->addWidget(new QLabel("Exit fringe field", multipoles));
  exit_ = KeyTable(multipoles, kFringeKeys, 7);
  exitBox->addWidget(exit_);
  // When checked, the exit table is disabled and each entrance edit is copied into the same exit
  // row by TableEdited.
  endsEqual_ = new QCheckBox("=>>", multipoles);
  endsEqual_->setToolTip("The exit fringe field follows the entrance");
  tables->addLayout(entranceBox);
  tables->addWidget(endsEqual_);
  tables->addLayout(exitBox);
  mLayout->addLayout(tables);

  auto* effBox = new QGridLayout;
  effComponent_ = new QComboBox(multipoles);
  effComponent_->addItems({"X", "Y", "Z"});
  // The index is passed as the field component to EffectiveLength and ChangeZ0 (0 x, 1 y, 2 z); Y
  // is preselected.
  effComponent_->setCurrentIndex(1);
  effValue_ = new QLineEdit(multipoles);
  // Display only; the target typed by the user for Change Z0 is effTarget_.
  effValue_->setReadOnly(true);
  effTarget_ = NumberEdit(multipoles);
  auto* changeZ0 = new QPushButton("Change Z0 to give", multipoles);
  effBox->addWidget(new QLabel("Effective length of the ", multipoles), 0, 0);
  effBox->addWidget(effComponent_, 0, 1);
  effBox->addWidget(new QLabel("field =", multipoles), 0, 2);
  effBox->addWidget(effValue_, 0, 3);
  effBox->addWidget(new QLabel("m.", multipoles), 0, 4);
  effBox->addWidget(changeZ0, 1, 0, 1, 3);
  effBox->addWidget(effTarget_, 1, 3);
  effBox->addWidget(new QLabel("m.", multipoles), 1, 4);
  mLayout->addLayout(effBox);
  auto* joinRow = new QHBoxLayout;
  join_ = new QLabel(multipoles);
  join_->setWordWrap(true);
  auto* smooth = new QPushButton("Smooth the join", multipoles);
  smooth->setObjectName("bnSmoothJoin");
  smooth->setToolTip("Refit both fringes of this component to a smooth start at the body, keeping "
                     "each end's field "
                     "integral and first moment");
  joinRow->addWidget(join_, 1);
  joinRow->addWidget(smooth);
  mLayout->addLayout(joinRow);
  connect(smooth, &QPushButton::clicked, this, &MultipoleEditorDialog::SmoothJoins);
  left->addWidget(multipoles);

  auto* poleRow = new QHBoxLayout;
  poleTip_ = new QTabBar(this);
  poleTip_->addTab("Turns and radius");
  poleTip_->addTab("Polynomial");
  editPoly_ = new QPushButton("Edit polynomial", this);
  poleRow->addWidget(new QLabel("Get pole-tip field from ", this));
  poleRow->addWidget(poleTip_);
  poleRow->addWidget(editPoly_);
  poleRow->addStretch();
  left->addLayout(poleRow);
  auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  left->addStretch();
  left->addWidget(okCancel);

  // ---- Right: the field plots.
  auto* right = new QVBoxLayout;
  auto* plots = new QGroupBox("Field plots", this);
  auto* pGrid = new QGridLayout(plots);
  xyz_ = new QTabBar(plots);
  for (const char* t : {"X", "Y", "Z", "All"})
    xyz_->addTab(t);
  // Index 3 is All, for which ChartTabChanged and Copy use all three charts.
  xyz_->setCurrentIndex(3);
  excitation_ = NumberEdit(plots);
  // These starting texts match the PlotSettings defaults (0.5, 500, 500, 500, 0).
  excitation_->setText("0.5");
  const char* types[3] = {"Axial plot", "Symmetry plot", "Harmonic plot"};
  for (int i = 0; i < 3; ++i)
    type_[i] = new QRadioButton(types[i], plots);
  type_[0]->setChecked(true);
  plotX_ = NumberEdit(plots);
  plotY_ = NumberEdit(plots);
  plotR_ = NumberEdit(plots);
  plotZ_ = NumberEdit(plots);
  plotX_->setText("500");
  plotY_->setText("500");
  plotR_->setText("500");
  plotZ_->setText("0");
  auto* refresh = new QPushButton("Refresh", plots);
  auto* bitmap = new QPushButton("Bitmap", plots);
  auto* svg = new QPushButton("SVG", plots);
  auto* values = new QPushButton("Values", plots);
  bitmap->setToolTip("Copy the chart shown (or all three) to the clipboard as a picture");
  svg->setToolTip("Copy the chart shown (or all three) to the clipboard as SVG");
  values->setToolTip("Copy the plotted values of the chart shown (Y with All) as text");
  auto* measured = new QPushButton("Load measured fields", plots);
  pGrid->addWidget(xyz_, 0, 0, 1, 3);
  pGrid->addWidget(new QLabel("Excitation (T, kV)", plots), 0, 3);
  pGrid->addWidget(excitation_, 0, 4);
  pGrid->addWidget(type_[0], 1, 0);
  pGrid->addWidget(type_[1], 2, 0);
  pGrid->addWidget(type_[2], 3, 0);
  pGrid->addWidget(new QLabel("X, Y (um)", plots), 1, 1, 2, 1);
  pGrid->addWidget(plotX_, 1, 2, 2, 1);
  pGrid->addWidget(plotY_, 1, 3, 2, 1);
  pGrid->addWidget(new QLabel("Radius (um)", plots), 3, 1);
  pGrid->addWidget(plotR_, 3, 2);
  pGrid->addWidget(new QLabel("z (m)", plots), 3, 3);
  pGrid->addWidget(plotZ_, 3, 4);
  pGrid->addWidget(refresh, 1, 4);
  auto* copyRow = new QHBoxLayout;
  copyRow->addWidget(new QLabel("Copy as", plots));
  copyRow->addWidget(bitmap);
  copyRow->addWidget(svg);
  copyRow->addWidget(values);
  copyRow->addStretch();
  copyRow->addWidget(measured);
  pGrid->addLayout(copyRow, 4, 0, 1, 5);
  right->addWidget(plots);
  chartArea_ = new QWidget(this);
  auto* chartLayout = new QVBoxLayout(chartArea_);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  chartLayout->setSpacing(3);
  // Chart c draws field component c and matches xyz_ tab c.
  for (auto& c : charts_) {
    c = MakeFieldChart(chartArea_);
    chartLayout->addWidget(c);
  }
  right->addWidget(chartArea_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(right, 1);
  resize(1180, 820);

  // ---- Behaviour.
  connect(okCancel, &QDialogButtonBox::accepted, this, &MultipoleEditorDialog::accept);
  connect(okCancel, &QDialogButtonBox::rejected, this, &MultipoleEditorDialog::reject);
  // Turns and the polynomial editor belong only to a magnetic lens (tab 0); the visibility is set
  // even while filling, but marking changed and replotting happen only for the user's switch.
  connect(field_, &QTabBar::currentChanged, this, [this](int tab) {
    turns_->setVisible(tab == 0);
    turnsLabel_->setVisible(tab == 0);
    editPoly_->setEnabled(tab == 0);
    if (!filling_) presenter_->MarkChanged(), Replot();
  });
  connect(components_, &QTabBar::currentChanged, this, &MultipoleEditorDialog::TabChanged);
  connect(xyz_, &QTabBar::currentChanged, this, &MultipoleEditorDialog::ChartTabChanged);
  connect(add_, &QPushButton::clicked, this, &MultipoleEditorDialog::ToggleAdd);
  connect(add2_, &QPushButton::clicked, this, &MultipoleEditorDialog::AddComponent);
  connect(remove_, &QPushButton::clicked, this, &MultipoleEditorDialog::RemoveComponent);
  // cellChanged fires on programmatic SetCell too, which is why TableEdited checks filling_.
  connect(entrance_, &QTableWidget::cellChanged, this,
          [this](int row, int) { TableEdited(0, row); });
  connect(exit_, &QTableWidget::cellChanged, this, [this](int row, int) { TableEdited(1, row); });
  // The exit table is enabled or disabled even during filling; when the user turns the box on,
  // every entrance row goes through TableEdited, copying it to the exit table and replotting once
  // per row.
  connect(endsEqual_, &QCheckBox::toggled, this, [this](bool on) {
    exit_->setEnabled(!on);
    if (filling_) return;
    presenter_->MarkChanged();
    if (on)
      for (int r = 0; r < 7; ++r)
        TableEdited(0, r);
  });
  // A different component only recomputes the effective length box; the charts stay as they are.
  connect(effComponent_, &QComboBox::currentIndexChanged, this, [this] { ShowEffectiveLength(); });
  connect(changeZ0, &QPushButton::clicked, this, &MultipoleEditorDialog::ChangeZ0);
  connect(editPoly_, &QPushButton::clicked, this, &MultipoleEditorDialog::EditPolynomial);
  connect(poleTip_, &QTabBar::currentChanged, this, [this] {
    if (!filling_) presenter_->MarkChanged();
  });
  connect(refresh, &QPushButton::clicked, this, &MultipoleEditorDialog::Replot);
  // Return in a field replots (as it does in the tables) rather than closing the editor.
  for (QAbstractButton* b : okCancel->buttons())
    if (auto* push = qobject_cast<QPushButton*>(b))
      push->setAutoDefault(false), push->setDefault(false);
  // With OK and Cancel no longer default, Return activates Refresh and so replots.
  refresh->setDefault(true);
  for (QRadioButton* t : type_)
    connect(t, &QRadioButton::toggled, this, [this](bool on) {
      if (on && !filling_) Replot();
    });
  // Plot settings replot when editing ends; a bad number there shows the error from Replot.
  for (QLineEdit* e : {excitation_, plotX_, plotY_, plotR_, plotZ_})
    connect(e, &QLineEdit::editingFinished, this, &MultipoleEditorDialog::Replot);
  // textEdited is not emitted by setText, so these need no filling_ check to mark only the user's
  // typing.
  for (QLineEdit* e : {bore_, phase_, strength_, length_, radius_, turns_, description_}) {
    connect(e, &QLineEdit::textEdited, this, [this] { presenter_->MarkChanged(); });
  }
  // These five also replot; turns and description only mark the edit until the next replot or OK
  // reads them.
  for (QLineEdit* e : {bore_, phase_, strength_, length_, radius_})
    connect(e, &QLineEdit::editingFinished, this, &MultipoleEditorDialog::Replot);
  connect(order_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) presenter_->MarkChanged(), Replot();
  });
  // Copy mode 0 is a picture, 1 SVG and 2 the plotted values.
  connect(bitmap, &QPushButton::clicked, this, [this] { Copy(0); });
  connect(svg, &QPushButton::clicked, this, [this] { Copy(1); });
  connect(values, &QPushButton::clicked, this, [this] { Copy(2); });
  connect(measured, &QPushButton::clicked, this, &MultipoleEditorDialog::LoadMeasured);

  // Headline first, then the tabs, both under filling_; only then is filling_ cleared so that
  // ShowComponent's Replot runs.
  ShowHeadline();
  BuildTabs();
  filling_ = false;
  ShowComponent();
}

MultipoleEditorDialog::~MultipoleEditorDialog() = default;

// The previous filling_ is saved and restored, so this works both inside the constructor's fill
// and on its own.
void MultipoleEditorDialog::ShowHeadline() {
  const MultipoleHeadline& h = presenter_->headline();
  const bool was = filling_;
  filling_ = true;
  description_->setText(QString::fromLatin1(h.description.c_str()));
  field_->setCurrentIndex(h.fieldType);
  // An order outside 0..6 is shown as index 2, e.g. a stored 9 appears as order 2.
  order_->setCurrentIndex(h.order >= 0 && h.order <= 6 ? h.order : 2);
  SetNumberField(length_, 5, h.length);
  SetNumberField(radius_, 3, h.radius);
  SetNumberField(turns_, 1, h.turns);
  turns_->setVisible(h.fieldType == 0);
  turnsLabel_->setVisible(h.fieldType == 0);
  editPoly_->setEnabled(h.fieldType == 0);
  poleTip_->setCurrentIndex(h.poleTipSource);
  filling_ = was;
}

// Starts from the presenter's headline so nothing is lost that the widgets do not hold; the
// numbers are read in order and the first unreadable one stops with its reason, leaving the
// presenter untouched.
bool MultipoleEditorDialog::TakeHeadline(std::string* why) {
  MultipoleHeadline h = presenter_->headline();
  h.description = FieldText(description_);
  h.fieldType = field_->currentIndex();
  h.order = order_->currentIndex();
  h.poleTipSource = poleTip_->currentIndex();
  if (!ReadNumberField(length_, "Design length (m)", h.length, why) ||
      !ReadNumberField(radius_, "Design radius (mm)", h.radius, why) ||
      !ReadNumberField(turns_, "Design turns per pole", h.turns, why))
    return false;
  // It is SetHeadline that compares and sets the changed flag when the headline differs.
  presenter_->SetHeadline(h);
  return true;
}

// Removing and adding tabs emits currentChanged, which filling_ keeps from reaching TabChanged;
// the bar then shows the presenter's selected component.
void MultipoleEditorDialog::BuildTabs() {
  const bool was = filling_;
  filling_ = true;
  while (components_->count() > 0)
    components_->removeTab(0);
  for (int i = 0; i < presenter_->count(); ++i)
    components_->addTab(QString::fromStdString(presenter_->TabCaption(i)));
  components_->setCurrentIndex(presenter_->selected());
  filling_ = was;
}

// Fills the component widgets from the presenter, under filling_ so the table and check-box
// signals do nothing, then replots once filling_ is back to what it was.
void MultipoleEditorDialog::ShowComponent() {
  const ComponentFields f = presenter_->Shown();
  const bool was = filling_;
  filling_ = true;
  SetNumberField(bore_, 3, f.radius);
  SetNumberField(phase_, 3, f.phase);
  SetNumberField(strength_, 4, f.strength);
  for (int r = 0; r < 7; ++r) {
    SetCell(entrance_, r, QString::fromStdString(f.entrance[std::size_t(r)]));
    SetCell(exit_, r, QString::fromStdString(f.exit[std::size_t(r)]));
  }
  endsEqual_->setChecked(f.endsEqual);
  // Set explicitly because toggled, and with it the handler that enables the exit table, fires
  // only when the checked state actually changes.
  exit_->setEnabled(!f.endsEqual);
  SetNumberField(effTarget_, 5, f.effl);
  join_->setText(QString::fromStdString(presenter_->JoinText()));
  filling_ = was;
  Replot();
}

// Starts from the presenter's shown values, so a number field that cannot be read keeps its shown
// value silently; table cells are passed on as raw text and are checked by TakeShown.
ComponentFields MultipoleEditorDialog::ReadComponent() const {
  ComponentFields f = presenter_->Shown();
  std::string ignored;
  (void)ReadNumberField(bore_, "", f.radius, &ignored);
  (void)ReadNumberField(phase_, "", f.phase, &ignored);
  (void)ReadNumberField(strength_, "", f.strength, &ignored);
  (void)ReadNumberField(effTarget_, "", f.effl, &ignored);
  for (int r = 0; r < 7; ++r) {
    f.entrance[std::size_t(r)] = Cell(entrance_, r);
    f.exit[std::size_t(r)] = Cell(exit_, r);
  }
  f.endsEqual = endsEqual_->isChecked();
  return f;
}

// Axial is taken when neither Symmetry nor Harmonic is checked; the numbers are read in order and
// reading stops at the first one that fails, its reason left in why.
bool MultipoleEditorDialog::ReadSettings(PlotSettings& s, std::string* why) const {
  s.type = type_[1]->isChecked()   ? PlotType::Symmetry
           : type_[2]->isChecked() ? PlotType::Harmonic
                                   : PlotType::Axial;
  return ReadNumberField(excitation_, "Excitation (T, kV)", s.excitation, why) &&
         ReadNumberField(plotX_, "X (um)", s.x_um, why) &&
         ReadNumberField(plotY_, "Y (um)", s.y_um, why) &&
         ReadNumberField(plotR_, "Radius (um)", s.radius_um, why) &&
         ReadNumberField(plotZ_, "z (m)", s.z, why);
}

// Each replot commits the headline and the shown component to the presenter's copies (not to the
// element) and reads the settings; the first failure shows its reason and leaves the charts as
// they were.
void MultipoleEditorDialog::Replot() {
  if (filling_) return;
  std::string why;
  PlotSettings s;
  if (!TakeHeadline(&why) || !presenter_->TakeShown(ReadComponent(), &why) ||
      !ReadSettings(s, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  const ComponentPlot plot = presenter_->Plot(s);
  for (int c = 0; c < 3; ++c)
    SetFieldChart(*charts_[std::size_t(c)], plot.abscissa, plot.field[std::size_t(c)],
                  plot.measured[std::size_t(c)],
                  QString::fromStdString(plot.titles[std::size_t(c)]),
                  QString::fromStdString(plot.axisTitle));
  ShowEffectiveLength();
}

// Silent when the settings cannot be read: the box keeps its previous value, since Replot already
// reports that error.
void MultipoleEditorDialog::ShowEffectiveLength() {
  std::string why;
  PlotSettings s;
  if (!ReadSettings(s, &why)) return;
  const double effl = presenter_->EffectiveLength(effComponent_->currentIndex(), s);
  // The presenter returns -1 when the length is not defined; 0 is then shown with the warning
  // colour and tooltip.
  const bool defined = effl >= 0;
  SetNumberField(effValue_, 5, defined ? effl : 0);
  // Light green when defined; a brown-orange warning when the central field is too small.
  effValue_->setStyleSheet(defined ? "QLineEdit { background: #c0ffc0; }"
                                   : "QLineEdit { background: #a0522d; color: white; }");
  effValue_->setToolTip(
      defined ? QString()
              : QString("Not defined: the central field of this component is below 1e-9"));
}

// The bar reports -1 when it has no tabs. A refused Select puts the bar back on the presenter's
// tab under filling_, so that this handler does not run again for the restore.
void MultipoleEditorDialog::TabChanged(int index) {
  if (filling_ || index < 0) return;
  std::string why;
  if (!presenter_->Select(index, ReadComponent(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    filling_ = true;
    components_->setCurrentIndex(presenter_->selected());
    filling_ = false;
    return;
  }
  ShowComponent();
}

// Tab 3 (All) shows every chart; e.g. tab 1 shows only chart 1, the Y field.
void MultipoleEditorDialog::ChartTabChanged(int index) {
  for (int c = 0; c < 3; ++c)
    charts_[std::size_t(c)]->setVisible(index == 3 || index == c);
}

// end is 0 for the entrance table and 1 for the exit table. With ends equal, the entrance row's
// text is copied to the same exit row under filling_, so the exit table's cellChanged does not
// come back here.
void MultipoleEditorDialog::TableEdited(int end, int row) {
  if (filling_) return;
  presenter_->MarkChanged();
  if (end == 0 && endsEqual_->isChecked()) {
    filling_ = true;
    SetCell(exit_, row, entrance_->item(row, 0) ? entrance_->item(row, 0)->text() : QString());
    filling_ = false;
  }
  Replot();
}

// First press shows the order choice and the second Add and turns this button into Cancel; a
// second press hides them again.
void MultipoleEditorDialog::ToggleAdd() {
  const bool open = !add2_->isVisible();
  addOrder_->setVisible(open);
  add2_->setVisible(open);
  add_->setText(open ? "Cancel" : "Add");
}

// The shown component is taken first so that its edits survive the switch to the new tab; index 0,
// the empty order, is refused by Add and nothing changes.
void MultipoleEditorDialog::AddComponent() {
  std::string why;
  if (!presenter_->TakeShown(ReadComponent(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  // The presenter has made the new component the shown one, so the rebuilt tabs select it and
  // ShowComponent displays it.
  if (!presenter_->Add(addOrder_->currentIndex())) return; // the empty entry
  BuildTabs();
  ToggleAdd();
  ShowComponent();
}

void MultipoleEditorDialog::RemoveComponent() {
  // Checked here before asking, so no confirmation appears when only one component is left.
  if (presenter_->count() <= 1) {
    (void)ShowMessage(MessageKind::Information, "Information", "Can't remove all multipoles");
    return;
  }
  if (ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove this multipole?",
                  MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  std::string why;
  if (!presenter_->Remove(&why)) return;
  BuildTabs();
  ShowComponent();
}

// Needs the settings for X, Y, the shown component taken into the presenter and a readable target,
// in that order; ShowComponent then redisplays the moved Z0 and replots.
void MultipoleEditorDialog::ChangeZ0() {
  std::string why;
  PlotSettings s;
  double target = 0;
  if (!ReadSettings(s, &why) || !presenter_->TakeShown(ReadComponent(), &why) ||
      !ReadNumberField(effTarget_, "Effective length target (m)", target, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  if (!presenter_->ChangeZ0(effComponent_->currentIndex(), target, s)) {
    (void)ShowMessage(MessageKind::Warning, "Warning",
                      "Z0 cannot be changed: the central field of this component is below 1e-9 at "
                      "the plot's X, Y");
    return;
  }
  ShowComponent();
}

// The shown component is taken first so that the refit starts from the values in the tables; the
// report is shown as a warning when nothing was done and as information after the new tables are
// displayed.
void MultipoleEditorDialog::SmoothJoins() {
  std::string why, report;
  if (!presenter_->TakeShown(ReadComponent(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  if (!presenter_->SmoothJoins(&report)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", report);
    return;
  }
  ShowComponent();
  (void)ShowMessage(MessageKind::Information, "Information", report);
}

// The presenter's polynomials change only when the dialog is accepted.
void MultipoleEditorDialog::EditPolynomial() {
  PolynomialDialog dialog(presenter_->polynomials(), this);
  if (ShowModalPlaced(dialog, false, userData_) == QDialog::Accepted)
    presenter_->SetPolynomials(dialog.coefficients());
}

// Replots whether the dialog was accepted or cancelled, so the measured points drawn always match
// the presenter's profiles.
void MultipoleEditorDialog::LoadMeasured() {
  MeasuredProfileDialog dialog(presenter_->measured, this);
  if (ShowModalPlaced(dialog, false, userData_) == QDialog::Accepted)
    presenter_->measured = dialog.profiles();
  Replot();
}

// With All (tab 3) the whole chart area is copied as a picture or SVG, but the values come from
// the Y chart alone.
void MultipoleEditorDialog::Copy(int how) {
  const int tab = xyz_->currentIndex();
  QWidget* target = tab == 3 ? chartArea_ : charts_[std::size_t(tab)];
  if (how == 0)
    CopyWidgetPicture(*target);
  else if (how == 1)
    CopyWidgetSvg(*target);
  else
    CopyChartValues(*charts_[std::size_t(tab == 3 ? 1 : tab)]);
}

// Commits the headline and the shown component, then lets the presenter check them and write them
// into the element; on any failure the dialog stays open with the edits.
void MultipoleEditorDialog::accept() {
  std::string why;
  if (!TakeHeadline(&why) || !presenter_->TakeShown(ReadComponent(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  if (!presenter_->Ok(element_, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

PolynomialDialog::PolynomialDialog(const std::array<double, 12>& coefficients, QWidget* parent)
    : QDialog(parent), coefficients_(coefficients) {
  // Cell r of table t shows coefficients_[6 * t + r]: table 0 holds B(I) at indices 0..5 and table
  // 1 holds I(B) at 6..11, e.g. C2 of the second table is index 8.
  setObjectName("TpmEdPoly");
  setWindowTitle("Edit polynomial coefficients");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "Enter polynomial coefficients for the relationship between pole-tip field and current",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  static const char* const keys[6] = {"C0", "C1", "C2", "C3", "C4", "C5"};
  const char* heads[2] = {"B (Tesla) = f (I (Amps))", "I (Amps) = f (B (Tesla))"};
  auto* row = new QHBoxLayout;
  for (int t = 0; t < 2; ++t) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(heads[t], this));
    tables_[t] = KeyTable(this, keys, 6);
    for (int r = 0; r < 6; ++r)
      SetCell(tables_[t], r,
              QString::fromStdString(FormatGeneral(5, coefficients_[std::size_t(6 * t + r)])));
    box->addWidget(tables_[t]);
    row->addLayout(box);
  }
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PolynomialDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PolynomialDialog::reject);
  layout->addWidget(buttons);
}

// All twelve cells are read in table order; the first that is not a number is reported and the
// dialog stays open with coefficients_ unchanged.
void PolynomialDialog::accept() {
  std::string texts[12];
  for (int t = 0; t < 2; ++t)
    for (int r = 0; r < 6; ++r)
      texts[6 * t + r] = Cell(tables_[t], r);
  std::array<double, 12> values{};
  std::string why;
  if (!ReadTableValues(texts, 12, values.data(), &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  coefficients_ = values;
  QDialog::accept();
}

} // namespace pelmora
