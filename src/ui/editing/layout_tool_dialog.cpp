/*
 * The layout tool's window over a layout presenter. The table shows the presenter's Grid rows and
 * the side panel edits one entry. Every change goes through the presenter, and ShowGrid and
 * ShowPanel then redraw from it. ReadPanel turns the panel back into an entry for Use, while Save
 * and Load go through the presenter's file calls. Create system hands the finished layout to the
 * system window's presenter, and the dialog closes only when that succeeds.
 */
#include "ui/editing/layout_tool_dialog.h"

#include "base/report.h"
#include "files/records.h"
#include "model/element.h"
#include "ui/editing/system_window_presenter.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

namespace pelmora {

namespace {

// Zero-fills the fixed field and copies at most size - 1 bytes, so the field always ends in a
// zero: 70 characters put into the 64-byte description keep 63.
void Put(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Reads up to the first zero or the end of the field, as Latin-1, which matches how ReadPanel
// stores descriptions.
QString TextOf(const char* field, std::size_t size) {
  return QString::fromLatin1(field, qsizetype(strnlen(field, size)));
}

} // namespace

LayoutToolDialog::LayoutToolDialog(SystemWindowPresenter& system, const std::string& userDataFolder,
                                   QWidget* parent)
    : QDialog(parent), system_(system), userData_(userDataFolder),
      presenter_(userDataFolder.empty() ? std::string() : userDataFolder + "SysLayoutTmpFile.pm1") {
  setObjectName("TpmLayout");
  setWindowTitle("Pelmora system layout tool");
  // filling_ stays true while the constructor builds and connects the widgets, and is lowered just
  // before the first ShowGrid and ShowPanel. ShowPanel raises it the same way while it fills the
  // panel.
  filling_ = true;
  auto* top = new QFormLayout;
  description_ = new QLineEdit(QString::fromLatin1(presenter_.layout().description.c_str()), this);
  // 79 characters leave room for the terminating zero in the 80-byte description written to the
  // layout file.
  description_->setMaxLength(79);
  top->addRow("Description", description_);

  grid_ = new QTableWidget(0, 5, this);
  grid_->setObjectName("sgLayout");
  grid_->setHorizontalHeaderLabels({"Seq", "Centre", "Code", "Name", "Type"});
  grid_->verticalHeader()->hide();
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setStyleSheet("QTableWidget::item:selected { background: #c8f0c8; color: black; }");
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setMinimumWidth(380);
  auto* listButtons = new QHBoxLayout;
  auto* add = new QPushButton("Add", this);
  add->setObjectName("bnAdd");
  auto* clone = new QPushButton("Clone", this);
  auto* remove = new QPushButton("Delete", this);
  auto* clearAll = new QPushButton("Clear all", this);
  for (QPushButton* b : {add, clone, remove, clearAll})
    listButtons->addWidget(b);
  auto* left = new QVBoxLayout;
  left->addWidget(grid_, 1);
  left->addLayout(listButtons);

  panel_ = new QGroupBox("Element 1", this);
  auto* form = new QFormLayout(panel_);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  panel_->setMinimumWidth(460); // room for a description beside its long labels
  type_ = new QComboBox(panel_);
  // Five kinds, each stored as item data, so lookups go by kind code rather than by position.
  for (const int kind : {kKindSource, kKindSlit, kKindMultipole, kKindScreen, kKindTube})
    type_->addItem(CapitalName(KindName(kind)), kind);
  form->addRow("Element type", type_);
  multipole_ = new QGroupBox("Multipole", panel_);
  auto* mpRow = new QHBoxLayout(multipole_);
  field_ = new QComboBox(multipole_);
  field_->addItems({"Mag", "Elec"});
  order_ = new QComboBox(multipole_);
  // Order items carry k = 1 to 6 as data at index k - 1, which ShowPanel relies on when it sets
  // the index from the order.
  for (int k = 1; k <= 6; ++k)
    order_->addItem(CapitalName(OrderName(k)), k);
  mpRow->addWidget(field_);
  mpRow->addWidget(order_);
  form->addRow(multipole_);
  auto* fileRow = new QHBoxLayout;
  file_ = new QLineEdit(panel_);
  // 255 characters fit the 256-byte file field with its terminating zero.
  file_->setMaxLength(255);
  auto* browse = new QPushButton("...", panel_);
  browse->setMaximumWidth(40);
  browse->setToolTip("Choose an element file");
  fileRow->addWidget(file_);
  fileRow->addWidget(browse);
  form->addRow(new QLabel("Data filename (leave blank to be prompted)", panel_));
  form->addRow(fileRow);
  elementDescr_ = new QLineEdit(panel_);
  // 63 characters fit the 64-byte description field with its terminating zero.
  elementDescr_->setMaxLength(63);
  form->addRow("Description in system", elementDescr_);
  length_ = NumberEdit(panel_);
  form->addRow("Design length (for laying out) (m)", length_);
  auto* position = new QGroupBox("Position", panel_);
  auto* pGrid = new QGridLayout(position);
  placed_ = new QComboBox(position);
  placed_->addItems({"Centre", "Entrance", "Exit"});
  reference_ = new QComboBox(position);
  reference_->addItems({"Origin", "Centre", "Exit"});
  refElement_ = new QComboBox(position);
  refElement_->setMinimumContentsLength(12);
  distance_ = NumberEdit(position);
  ofLabel_ = new QLabel("of", position);
  pGrid->addWidget(new QLabel("Distance of", position), 0, 0);
  pGrid->addWidget(placed_, 0, 1);
  pGrid->addWidget(new QLabel("from", position), 0, 2);
  pGrid->addWidget(reference_, 0, 3);
  pGrid->addWidget(ofLabel_, 1, 0);
  pGrid->addWidget(refElement_, 1, 1, 1, 3);
  pGrid->addWidget(new QLabel("=", position), 2, 0);
  pGrid->addWidget(distance_, 2, 1, 1, 2);
  pGrid->addWidget(new QLabel("m", position), 2, 3);
  form->addRow(position);
  use_ = new QPushButton("<< Add to system", panel_);
  type_->setObjectName("cbElType");
  elementDescr_->setObjectName("edElDescr");
  length_->setObjectName("edLength");
  placed_->setObjectName("cbElPos");
  reference_->setObjectName("cbRefPos");
  refElement_->setObjectName("cbRefEl");
  distance_->setObjectName("edPosVal");
  use_->setObjectName("bnUse");
  form->addRow(use_);

  auto* bottom = new QHBoxLayout;
  auto* create = new QPushButton("Create system file", this);
  create->setToolTip("Replace the current system by the elements listed here");
  auto* files = new QGroupBox("Layout file...", this);
  auto* fileButtons = new QHBoxLayout(files);
  auto* save = new QPushButton("Save", files);
  auto* load = new QPushButton("Load", files);
  fileButtons->addWidget(save);
  fileButtons->addWidget(load);
  auto* close = new QPushButton("Close", this);
  bottom->addWidget(create);
  bottom->addWidget(files);
  bottom->addStretch();
  bottom->addWidget(close);

  auto* middle = new QHBoxLayout;
  middle->addLayout(left, 1);
  middle->addWidget(panel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  resize(980, 520);

  // textEdited fires only on typing, so descriptions set by the code, after Load or Clear all, do
  // not pass through here.
  connect(description_, &QLineEdit::textEdited, this,
          [this](const QString& t) { presenter_.SetDescription(t.toLatin1().toStdString()); });
  // A clicked row becomes the presenter's selection, and the panel then shows that entry.
  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int) {
    presenter_.Select(row);
    ShowPanel();
  });
  connect(add, &QPushButton::clicked, this, [this] {
    // The panel shows a fresh entry, and the table's selection is cleared to match, since ShowGrid
    // selects no row while the panel is new.
    presenter_.NewEntry();
    grid_->clearSelection();
    ShowPanel();
  });
  connect(clone, &QPushButton::clicked, this, [this] {
    // The table and panel are redrawn only when the presenter reports a clone.
    if (presenter_.Clone()) ShowGrid(), ShowPanel();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    std::string why;
    // A refusal with an empty reason stays silent; one with a reason is shown as a warning.
    if (presenter_.Delete(&why))
      ShowGrid(), ShowPanel();
    else if (!why.empty())
      (void)ShowMessage(MessageKind::Warning, "Warning", why);
  });
  connect(clearAll, &QPushButton::clicked, this, [this] {
    // Any answer other than No goes on to clear the entries and the description field.
    if (ShowMessage(MessageKind::Warning, "Warning", "Unsaved changes will be lost.  Continue?",
                    MessageButtons::YesNo) == MessageAnswer::No)
      return;
    presenter_.ClearAll();
    description_->clear();
    ShowGrid();
    ShowPanel();
  });
  connect(type_, &QComboBox::currentIndexChanged, this, &LayoutToolDialog::TypeChanged);
  // The reference-element choice and its "of" label are shown only for Centre or Exit references,
  // not for the origin.
  connect(reference_, &QComboBox::currentIndexChanged, this, [this](int r) {
    refElement_->setVisible(r != kRefOrigin);
    ofLabel_->setVisible(r != kRefOrigin);
  });
  connect(browse, &QPushButton::clicked, this, &LayoutToolDialog::Browse);
  connect(use_, &QPushButton::clicked, this, &LayoutToolDialog::UsePanel);
  connect(create, &QPushButton::clicked, this, &LayoutToolDialog::CreateSystem);
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = AskFileName(this, FileDialog::SaveLayout);
    std::string why;
    // An empty path means the save dialog was cancelled, so nothing is written or reported.
    if (!path.isEmpty() && !presenter_.SaveFile(path.toLocal8Bit().toStdString(), &why))
      (void)ShowMessage(MessageKind::Error, "Error",
                        "The layout file could not be written: " + why);
  });
  connect(load, &QPushButton::clicked, this, [this] {
    const QString path = AskFileName(this, FileDialog::OpenLayout);
    if (path.isEmpty()) return;
    std::string why;
    if (!presenter_.LoadFile(path.toLocal8Bit().toStdString(), &why)) {
      (void)ShowMessage(MessageKind::Error, "Error", "The layout file could not be read: " + why);
      return;
    }
    // After a load, the description field is set from the file and the table and panel are redrawn
    // from the new entries.
    description_->setText(QString::fromLatin1(presenter_.layout().description.c_str()));
    ShowGrid();
    ShowPanel();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  filling_ = false;
  ShowGrid();
  ShowPanel();
}

void LayoutToolDialog::ShowGrid() {
  // Rebuilds every cell, with centred text, from the presenter's rows, then sizes the columns to
  // the new contents.
  const auto rows = presenter_.Grid();
  grid_->setRowCount(int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    const LayoutGridRow& row = rows[std::size_t(r)];
    const std::string cells[5] = {row.seq, row.centre, row.code, row.name, row.type};
    for (int c = 0; c < 5; ++c) {
      auto* item = new QTableWidgetItem(QString::fromLatin1(cells[c].c_str()));
      item->setTextAlignment(Qt::AlignCenter);
      grid_->setItem(r, c, item);
    }
  }
  grid_->resizeColumnsToContents();
  // A row is selected only for an entry already in the list; a new entry leaves the table
  // unselected.
  if (presenter_.selected() >= 0 && !presenter_.panelIsNew())
    grid_->selectRow(presenter_.selected());
}

void LayoutToolDialog::ShowPanel() {
  filling_ = true;
  const LayoutEntry& e = presenter_.panel();
  panel_->setTitle(QString("Element %1").arg(e.seq));
  const bool first = presenter_.panelIsFirst();
  // The first entry is the source; later ones never are (a stored source shows as a lens).
  int kind = first ? kKindSource : (e.kind == kKindSource || e.kind < 0 ? kKindMultipole : e.kind);
  // findData gives -1 for a kind not in the list, which max turns into the first item; only the
  // first entry's type is locked.
  type_->setCurrentIndex(std::max(0, type_->findData(kind)));
  type_->setEnabled(!first);
  field_->setCurrentIndex(e.fieldType == 1 ? 1 : 0);
  // Orders outside 1 to 6 show as 2, at index 1.
  const int order = e.order >= 1 && e.order <= 6 ? e.order : 2;
  order_->setCurrentIndex(order - 1);
  multipole_->setVisible(kind == kKindMultipole);
  file_->setText(TextOf(e.file, sizeof e.file));
  elementDescr_->setText(TextOf(e.descr, sizeof e.descr));
  SetNumberField(length_, 4, e.length);
  // Stored point codes outside 0 to 2 are clamped into the combos' three items.
  placed_->setCurrentIndex(std::clamp(e.placed, 0, 2));
  reference_->setCurrentIndex(std::clamp(e.reference, 0, 2));
  refElement_->clear();
  // The reference list is rebuilt for each entry from the presenter's choices. A stored reference
  // that is no longer offered falls back to the first choice.
  for (const std::string& name : presenter_.ReferenceChoices())
    refElement_->addItem(QString::fromLatin1(name.c_str()));
  refElement_->setCurrentIndex(
      std::max(0, refElement_->findText(TextOf(e.refDescr, sizeof e.refDescr))));
  refElement_->setVisible(e.reference != kRefOrigin);
  ofLabel_->setVisible(e.reference != kRefOrigin);
  SetNumberField(distance_, 6, e.distance);
  // The same button either adds a new entry or saves changes to the selected one, and its text
  // says which.
  use_->setText(presenter_.panelIsNew() ? "<< Add to system" : "<< Save changes");
  filling_ = false;
}

void LayoutToolDialog::TypeChanged() {
  multipole_->setVisible(type_->currentData().toInt() == kKindMultipole);
}

bool LayoutToolDialog::ReadPanel(LayoutEntry& e, std::string* why) const {
  // Starting from the presenter's panel entry keeps the fields the panel does not show, such as
  // seq and centre.
  e = presenter_.panel();
  e.kind = type_->currentData().toInt();
  e.fieldType = field_->currentIndex();
  e.order = order_->currentData().toInt();
  // The file name is stored in the local 8-bit encoding used to open it; descriptions are stored
  // in Latin-1 to match TextOf.
  Put(e.file, sizeof e.file, file_->text().toLocal8Bit().toStdString());
  Put(e.descr, sizeof e.descr, elementDescr_->text().toLatin1().toStdString());
  e.placed = placed_->currentIndex();
  e.reference = reference_->currentIndex();
  // An origin reference stores an empty reference description, whatever the hidden combo still
  // shows.
  Put(e.refDescr, sizeof e.refDescr,
      e.reference == kRefOrigin ? std::string()
                                : refElement_->currentText().toLatin1().toStdString());
  // Length is read before distance, so when both are bad only the length's reason comes back.
  return ReadNumberField(length_, "Design length (m)", e.length, why) &&
         ReadNumberField(distance_, "Distance (m)", e.distance, why);
}

void LayoutToolDialog::UsePanel() {
  LayoutEntry e;
  std::string why;
  if (!ReadPanel(e, &why) || !presenter_.Use(e, &why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    // The focus moves only when the presenter returns exactly this reason text.
    if (why == "Please supply a unique description") elementDescr_->setFocus();
    return;
  }
  ShowGrid();
  ShowPanel();
}

void LayoutToolDialog::Browse() {
  const QString path = AskFileName(this, FileDialog::OpenElement, file_->text());
  if (path.isEmpty()) return;
  file_->setText(path);
  TElement element;
  std::string why;
  // A readable element file fills the design length from its own DesignLength. An unreadable one
  // leaves the path in the field and the length unchanged.
  if (ReadElementFile(element, path.toLocal8Bit().toStdString(), &why))
    SetNumberField(length_, 4, element.data.DesignLength);
  else
    (void)ShowMessage(MessageKind::Warning, "Warning",
                      "The element file could not be read: " + why);
}

void LayoutToolDialog::CreateSystem() {
  // Passes the field's current text first, so the layout carries exactly what the field shows,
  // including text set by code that textEdited never reported.
  presenter_.SetDescription(description_->text().toLatin1().toStdString());
  // The dialog closes only when the system accepts the layout; otherwise it stays open with its
  // entries intact.
  if (system_.CreateFromLayout(presenter_.layout())) accept();
}

} // namespace pelmora
