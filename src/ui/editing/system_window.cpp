/*
 * A Qt widget that shows the current system as a read-only grid with its file label, description
 * and totals, and hands every button press and grid click to its SystemWindowPresenter. The
 * presenter drives it back through the view methods: Refresh calls SetCaption, SetFileName,
 * SetDescription, SetTotals, SetGrid and SetEnabled, and the Ask methods and EditElement open
 * dialogs when the presenter needs the user. Qt numbers grid rows from 0 while the presenter
 * numbers elements from 1, so clicks add one and SetGrid subtracts one. The whole file path is
 * kept in filePath_ and fitted to its label again on every resize.
 */
#include "ui/editing/system_window.h"

#include "app/session.h"
#include "base/report.h"
#include "ui/editing/element_editor_dialog.h"
#include "ui/editing/layout_tool_dialog.h"
#include "ui/widgets/window_utils.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pelmora {

// The presenter's constructor only stores the two references, so it can take *this before the
// widgets below exist; its first call back into the view is the Refresh at the end of this
// constructor.
SystemWindow::SystemWindow(Session& session, QWidget* parent)
    : QWidget(parent), session_(session), presenter_(session, *this) {
  setObjectName("TpmEdSys");
  file_ = new QLabel(this);
  file_->setObjectName("lbFN");
  file_->setFrameShape(QFrame::StyledPanel);
  file_->setMinimumWidth(100);
  description_ = new QLineEdit(this);
  description_->setObjectName("edDescr");
  count_ = new QLineEdit(this);
  count_->setReadOnly(true);
  length_ = new QLineEdit(this);
  length_->setReadOnly(true);
  auto* totals = new QHBoxLayout;
  totals->addWidget(new QLabel("Total number of elements", this));
  totals->addWidget(count_);
  totals->addWidget(new QLabel("Total length of system (m)", this));
  totals->addWidget(length_);
  count_->setMaximumWidth(60);
  length_->setMaximumWidth(100);
  totals->addStretch(1);
  auto* head = new QFormLayout;
  head->addRow("File", file_);
  head->addRow("Description", description_);

  grid_ = new QTableWidget(this);
  grid_->setObjectName("sg");
  // The grid is display only: an element is changed through the element editor, opened by a
  // double-click or the Edit button.
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setStyleSheet("QTableWidget::item:selected { background: #c8f0c8; color: black; }");
  // Grid row 0 is element 1. Select runs Refresh, which rebuilds the grid through SetGrid and
  // reselects the row.
  connect(grid_, &QTableWidget::cellClicked, this,
          [this](int row, int) { presenter_.Select(row + 1); });
  // Selecting first matters because Edit acts on the presenter's selected_, not on the clicked
  // cell.
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    presenter_.Select(row + 1);
    presenter_.Edit();
  });

  // Makes a button owned by the window and wires its clicked signal to the given lambda. The
  // pointers kept in save_, saveAs_, delete_ and reorder_ are the ones SetEnabled switches.
  auto button = [this](const char* text, auto slot) {
    auto* b = new QPushButton(text, this);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  auto* files = new QHBoxLayout;
  files->addWidget(button("Layout ..", [this] { OpenLayoutTool(); }));
  files->addWidget(button("Open ..", [this] { presenter_.Open(); }));
  save_ = button("Save", [this] { presenter_.Save(); });
  saveAs_ = button("Save as ..", [this] { presenter_.SaveAs(); });
  files->addWidget(save_);
  files->addWidget(saveAs_);
  files->addWidget(button("Save grid ..", [this] { presenter_.SaveGrid(); }));
  files->addStretch(1);
  auto* edits = new QHBoxLayout;
  edits->addWidget(button("Add", [this] { presenter_.Add(); }));
  edits->addWidget(button("Edit", [this] { presenter_.Edit(); }));
  edits->addWidget(button("Clone", [this] { presenter_.Clone(); }));
  delete_ = button("Delete", [this] { presenter_.Delete(); });
  edits->addWidget(delete_);
  edits->addWidget(button("Clear", [this] { presenter_.Clear(); }));
  reorder_ = button("ReOrder", [this] { presenter_.ReOrder(); });
  reorder_->setToolTip(
      "Order all physical elements according to distance from the object and re-number");
  edits->addWidget(reorder_);
  edits->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addLayout(totals);
  layout->addWidget(grid_, 1);
  layout->addLayout(files);
  layout->addLayout(edits);
  resize(760, 360);
  // Must come last: it calls the Set methods, which use every widget made above. With false, no
  // backup is saved on opening the window.
  presenter_.Refresh(false);
}

void SystemWindow::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromLatin1(caption.c_str()));
}

void SystemWindow::SetFileName(const std::string& path) {
  // File names go through the local 8-bit encoding, while the caption, description and grid use
  // Latin-1.
  filePath_ = QString::fromLocal8Bit(path.c_str());
  FitPathToLabel(filePath_, *file_);
}

void SystemWindow::SetDescription(const std::string& text) {
  description_->setText(QString::fromLatin1(text.c_str()));
  // Without this the field would show the end of a long text.
  description_->setCursorPosition(0); // the beginning of a long description
}

void SystemWindow::SetTotals(int elements, const std::string& length) {
  count_->setText(QString::number(elements));
  length_->setText(QString::fromStdString(length));
}

void SystemWindow::SetGrid(const std::vector<GridRow>& rows, int selected) {
  grid_->clear();
  if (rows.empty()) return;
  // rows.front() is the header, and each later row r becomes grid row r - 1; for example 4 rows
  // give 3 table rows, and selected 3 highlights grid row 2.
  grid_->setColumnCount(int(rows.front().size()));
  QStringList header;
  for (const std::string& h : rows.front())
    header << QString::fromLatin1(h.c_str());
  grid_->setHorizontalHeaderLabels(header);
  grid_->setRowCount(int(rows.size()) - 1);
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size() && int(c) < grid_->columnCount(); ++c)
      grid_->setItem(int(r) - 1, int(c),
                     new QTableWidgetItem(QString::fromLatin1(rows[r][c].c_str())));
  grid_->resizeColumnsToContents();
  // Any other value, including -1, leaves no row highlighted.
  if (selected >= 1 && selected <= grid_->rowCount())
    grid_->selectRow(selected - 1);
  else
    grid_->clearSelection();
}

void SystemWindow::SetEnabled(bool save, bool saveAs, bool remove, bool reorder) {
  save_->setEnabled(save);
  saveAs_->setEnabled(saveAs);
  delete_->setEnabled(remove);
  reorder_->setEnabled(reorder);
}

std::string SystemWindow::Description() const {
  return description_->text().toLatin1().toStdString();
}

std::string SystemWindow::AskOpenSystem() {
  // The presenter treats an empty result as a cancelled dialog.
  return AskFileName(this, FileDialog::OpenSystem).toLocal8Bit().toStdString();
}

std::string SystemWindow::AskSaveSystem(const std::string& proposed) {
  return AskFileName(this, FileDialog::SaveSystem, QString::fromLocal8Bit(proposed.c_str()))
      .toLocal8Bit()
      .toStdString();
}

std::string SystemWindow::AskSummaryFile() {
  QFileDialog dialog(this, "Select filename for system summary", {},
                     "System summary file (*.CSV *.csv);;All files (*)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets ".CSV" added.
  dialog.setDefaultSuffix("CSV");
  // Cancel, or no file chosen, returns an empty string, which SaveGrid takes as a reason to stop.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toLocal8Bit().toStdString();
}

// True only when the dialog ends with OK; the caller decides what then happens to the element.
bool SystemWindow::EditElement(TElement& element, int number, const TSystem& within) {
  ElementEditorDialog dialog(&element, &within, number, &session_.dictionary(),
                             session_.folders().userData, this);
  return ShowModalPlaced(dialog, false, session_.folders().userData) == QDialog::Accepted;
}

void SystemWindow::OpenLayoutTool() {
  LayoutToolDialog dialog(presenter_, session_.folders().userData, this);
  // The dialog is given the presenter itself; nothing more is done here on Cancel.
  if (ShowModalPlaced(dialog, true, session_.folders().userData) == QDialog::Accepted) {
    // The new system: the window comes to the front.
    if (auto* sub = qobject_cast<QWidget*>(parentWidget())) sub->raise();
    raise();
    activateWindow();
  }
}

void SystemWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label's width has changed, so the full filePath_ is fitted again rather than the already
  // shortened label text.
  FitPathToLabel(filePath_, *file_);
}

} // namespace pelmora
