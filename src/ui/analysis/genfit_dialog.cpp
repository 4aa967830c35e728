/*
 * A dialog for a GenFit aberration scan: a table of up to kGenFitMaxVars scan parameters, a screen
 * to evaluate at, and a history of earlier runs held by the presenter. Show writes a GenFitFields
 * into the widgets and Typed reads them back, so edits travel as fields through the presenter.
 * Start checks the fields into run_, locks the inputs, and hands RunGenFit to the run starter with
 * a finish callback that restores the scanned values and unlocks them. A finished fit is kept in
 * result_, shown in the coefficient and ray grids, and exported from there.
 */
#include "ui/analysis/genfit_dialog.h"

#include "base/report.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "ui/analysis/history_list.h"
#include "ui/widgets/number_fields.h"
#include "util/fileio.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <thread>

namespace pelmora {

namespace {

// The first row of cells becomes the header and the rest the body, so three rows of four cells
// give a 2 x 4 table. An empty grid leaves the table at 0 x 0, and a short row leaves its trailing
// cells empty.
void FillGrid(QTableWidget& grid, const TextGrid& cells) {
  grid.clear();
  grid.setRowCount(cells.empty() ? 0 : int(cells.size()) - 1);
  grid.setColumnCount(cells.empty() ? 0 : int(cells.front().size()));
  if (cells.empty()) return;
  QStringList headers;
  for (const std::string& h : cells.front())
    headers << Latin1(h);
  grid.setHorizontalHeaderLabels(headers);
  for (int r = 1; r < int(cells.size()); ++r)
    for (int c = 0; c < int(cells[std::size_t(r)].size()); ++c)
      grid.setItem(r - 1, c, new QTableWidgetItem(Latin1(cells[std::size_t(r)][std::size_t(c)])));
}

// A coefficient's colour by its size: faint when negligible, red when huge.
QColor CoefficientColour(const std::string& text) {
  // atof reads only the leading number, so text that is not a number counts as 0 and is drawn
  // faint. For example, "2.5e-4" is grey 128 and "-1500" is red.
  const double v = std::fabs(std::atof(text.c_str()));
  if (v < 1e-6) return QColor(192, 192, 192);
  if (v < 1e-3) return QColor(128, 128, 128);
  if (v < 1000) return Qt::black;
  return Qt::red;
}

} // namespace

// Builds and wires every widget, then shows the presenter's current fields, which also fills the
// history list.
GenFitDialog::GenFitDialog(TSystem& system, const TpmParam& dictionary, TpmOptics& tracer,
                           StopControl& stop, RunStarter start, std::function<void()> stopRun,
                           std::function<void()> changed, QWidget* parent)
    : QDialog(parent), presenter_(system, dictionary), system_(system), dictionary_(dictionary),
      tracer_(tracer), stopControl_(stop), start_(std::move(start)), stopRun_(std::move(stopRun)),
      changed_(std::move(changed)) {
  setObjectName("TpmGenFit");
  setWindowTitle("GenFit - Aberration calculation");
  auto* top = new QHBoxLayout;
  description_ = new QLineEdit(this);
  description_->setMaxLength(255);
  auto* fresh = new QPushButton("New", this);
  top->addWidget(new QLabel("Description", this));
  top->addWidget(description_, 1);
  top->addWidget(fresh);
  auto* screenRow = new QHBoxLayout;
  screen_ = new QComboBox(this);
  for (const std::string& s : presenter_.Screens())
    screen_->addItem(Latin1(s));
  total_ = new QLabel("Total rays: 0", this);
  screenRow->addWidget(new QLabel("Calculate at screen", this));
  screenRow->addWidget(screen_);
  screenRow->addStretch();
  screenRow->addWidget(total_);

  vars_ = new QTableWidget(0, 5, this);
  vars_->setHorizontalHeaderLabels({"Parameter", "Steps", "Range", "Mean", "Max order"});
  vars_->horizontalHeader()->setStretchLastSection(true);
  vars_->setSelectionBehavior(QAbstractItemView::SelectRows);
  vars_->setSelectionMode(QAbstractItemView::SingleSelection);
  vars_->setStyleSheet("QTableWidget::item:selected { background: #c0dcc0; color: black; }");
  vars_->setMaximumHeight(200);
  vars_->setToolTip("Parameters such as TH1, PH1, DE1 or BTIP05; Steps of 2 or more");
  auto* varButtons = new QHBoxLayout;
  add_ = new QPushButton("Add", this);
  del_ = new QPushButton("Delete", this);
  start_button_ = new QPushButton("Start", this);
  stop_ = new QPushButton("Stop", this);
  // Stop is enabled only by SetRunning(true), while a scan is in progress.
  stop_->setEnabled(false);
  stop_->setToolTip("Stop the scan after the ray in progress (no fit then)");
  status_ = new QLabel(this);
  for (QPushButton* b : {add_, del_, start_button_, stop_})
    varButtons->addWidget(b);
  varButtons->addWidget(status_, 1);

  pages_ = new QTabWidget(this);
  coeffs_ = new QTableWidget(pages_);
  rays_ = new QTableWidget(pages_);
  for (QTableWidget* g : {coeffs_, rays_}) {
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->hide();
  }
  pages_->addTab(coeffs_, "Coefficients");
  pages_->addTab(rays_, "Ray coordinates");
  auto* exports = new QHBoxLayout;
  exportCoeffs_ = new QPushButton("Export coeffs to CSV", this);
  exportVesk_ = new QPushButton("Export coeffs to Vesk", this);
  exportRays_ = new QPushButton("Export rays to CSV", this);
  for (QPushButton* b : {exportCoeffs_, exportVesk_, exportRays_}) {
    b->setEnabled(false);
    exports->addWidget(b);
  }
  exports->addStretch();

  // MakeHistoryRow sets history_, use_, clearItem_ and clearList_, which the connections below
  // need.
  QHBoxLayout* historyRow = MakeHistoryRow(this, history_, use_, clearItem_, clearList_);
  auto* close = new QPushButton("Close", this);
  historyRow->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(screenRow);
  layout->addWidget(vars_);
  layout->addLayout(varButtons);
  layout->addWidget(pages_, 1);
  layout->addLayout(exports);
  layout->addLayout(historyRow);
  resize(760, 640);

  connect(fresh, &QPushButton::clicked, this, [this] {
    if (ShowMessage(MessageKind::Confirmation, "Confirm", "Create new rayset?",
                    MessageButtons::YesNo) == MessageAnswer::No)
      return;
    // An empty run, as the presenter presents it, replaces everything typed.
    Show(presenter_.Show(GenFitRun{}));
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    // The table is read as typed so that unsaved edits survive. It is redrawn only when the
    // presenter accepts the new row.
    GenFitFields f = Typed();
    if (presenter_.AddRow(f)) Show(f);
  });
  connect(del_, &QPushButton::clicked, this, [this] {
    GenFitFields f = Typed();
    presenter_.DeleteRow(f, vars_->currentRow());
    Show(f);
  });
  connect(vars_, &QTableWidget::cellChanged, this, [this] {
    // Show fires this signal for every cell it writes; filling_ skips the recount until it is
    // done.
    if (!filling_) total_->setText(Latin1(presenter_.TotalRays(Typed())));
  });
  connect(start_button_, &QPushButton::clicked, this, &GenFitDialog::Start);
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (stopRun_) stopRun_();
  });
  connect(exportCoeffs_, &QPushButton::clicked, this, [this] { Export(0); });
  connect(exportVesk_, &QPushButton::clicked, this, [this] { Export(1); });
  connect(exportRays_, &QPushButton::clicked, this, [this] { Export(2); });
  connect(use_, &QPushButton::clicked, this, [this] {
    // Each history entry carries its key as item data, and the presenter loads that entry.
    if (history_->currentIndex() >= 0) Show(presenter_.Load(history_->currentData().toInt()));
  });
  connect(clearItem_, &QPushButton::clicked, this, [this] {
    if (history_->currentIndex() < 0 ||
        ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove this item?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
      return;
    presenter_.ClearItem(history_->currentData().toInt());
    if (changed_) changed_();
    // Redrawing the typed fields keeps the edits and refills the history list through Show.
    Show(Typed());
  });
  connect(clearList_, &QPushButton::clicked, this, [this] {
    if (ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove all items?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
      return;
    presenter_.ClearList();
    if (changed_) changed_();
    Show(presenter_.Current());
  });
  connect(close, &QPushButton::clicked, this, &GenFitDialog::reject);
  Show(presenter_.Current());
}

GenFitDialog::~GenFitDialog() = default;

void GenFitDialog::FillHistory() {
  FillHistoryList(*history_, presenter_.History(), {use_, clearItem_, clearList_});
}

void GenFitDialog::Show(const GenFitFields& f) {
  // Raised so that the cellChanged handler ignores the cells written here.
  filling_ = true;
  description_->setText(Latin1(f.description));
  screen_->setCurrentIndex(f.screen);
  vars_->setRowCount(int(f.rows.size()));
  for (int r = 0; r < int(f.rows.size()); ++r) {
    const GenFitRow& row = f.rows[std::size_t(r)];
    const std::string cells[5] = {row.name, row.steps, row.range, row.mean, row.maxOrder};
    for (int c = 0; c < 5; ++c)
      vars_->setItem(r, c, new QTableWidgetItem(Latin1(cells[c])));
  }
  // Add is enabled only below the row limit and Delete only with a row to delete, and neither
  // while a scan runs.
  add_->setEnabled(f.rows.size() < std::size_t(kGenFitMaxVars) && !running_);
  del_->setEnabled(!f.rows.empty() && !running_);
  total_->setText(Latin1(presenter_.TotalRays(f)));
  filling_ = false;
  FillHistory();
}

GenFitFields GenFitDialog::Typed() const {
  GenFitFields f;
  f.description = description_->text().toLatin1().toStdString();
  // An empty combo box reports -1, which is clamped to screen 0.
  f.screen = std::max(0, screen_->currentIndex());
  const auto cell = [this](int r, int c) {
    const QTableWidgetItem* item = vars_->item(r, c);
    // Rows created by setRowCount have no items until filled; they read as empty text.
    return item ? item->text().toLatin1().toStdString() : std::string();
  };
  for (int r = 0; r < vars_->rowCount(); ++r)
    f.rows.push_back({cell(r, 0), cell(r, 1), cell(r, 2), cell(r, 3), cell(r, 4)});
  return f;
}

void GenFitDialog::SetRunning(bool running) {
  running_ = running;
  // Every input that could change the run or the history is locked during a scan, and Stop is the
  // only control left to act on it.
  for (QWidget* w :
       {static_cast<QWidget*>(vars_), static_cast<QWidget*>(start_button_),
        static_cast<QWidget*>(add_), static_cast<QWidget*>(del_), static_cast<QWidget*>(use_),
        static_cast<QWidget*>(clearItem_), static_cast<QWidget*>(clearList_),
        static_cast<QWidget*>(description_), static_cast<QWidget*>(screen_)})
    w->setEnabled(!running);
  stop_->setEnabled(running);
  status_->setText(running ? "Scanning ..." : QString());
}

void GenFitDialog::Start() {
  std::string why;
  // Prepare checks the typed fields and fills run_. On refusal, why holds the message shown.
  if (!presenter_.Prepare(Typed(), run_, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  if (changed_) changed_();
  // The history list is refilled after Prepare, since it may have recorded this run.
  FillHistory();
  // Each scan gets its own collector, built from the system as it stands now.
  screens_ = std::make_unique<ScreenCollector>(system_);
  screens_->RebuildScreens();
  // The result is shared by the work and finish callbacks so that it outlives this call. The work
  // callback gets its own copy of the run.
  auto result = std::make_shared<GenFitResult>();
  const GenFitRun run = run_;
  SetRunning(true);
  const bool started = start_(
      [this, run, result] {
        GenFitContext context{&system_,      &tracer_, &dictionary_, screens_.get(),
                              &stopControl_, nullptr,  false};
        // hardware_concurrency may report 0, so at least one thread is used.
        context.threads = int(std::max(1u, std::thread::hardware_concurrency()));
        *result = RunGenFit(run, context);
      },
      [this, result] {
        // The values the scan changed come back from memory.
        presenter_.RestoreValues();
        if (changed_) changed_();
        SetRunning(false);
        // Only a completed fit replaces result_. Otherwise the earlier results and their exports
        // stay, and the scan's message, or a default one, is shown.
        if (result->status == kGenFitDone) {
          result_ = result;
          ShowResults();
        } else {
          status_->setText(Latin1(result->message.empty()
                                      ? std::string("The scan ended without a fit")
                                      : result->message));
        }
      });
  // When the starter reports that nothing started, the values are restored and the controls
  // unlocked here instead.
  if (!started) {
    presenter_.RestoreValues();
    SetRunning(false);
  }
}

void GenFitDialog::ShowResults() {
  const TextGrid coefficients = CoefficientGrid(run_, *result_, dictionary_);
  FillGrid(*coeffs_, coefficients);
  for (int r = 0; r < coeffs_->rowCount(); ++r) {
    // Rows whose first cell mentions "Order" head each order's block and are tinted.
    const bool order = coeffs_->item(r, 0) && coeffs_->item(r, 0)->text().contains("Order");
    for (int c = 0; c < coeffs_->columnCount(); ++c) {
      QTableWidgetItem* item = coeffs_->item(r, c);
      if (!item) continue;
      if (order) item->setBackground(QColor(175, 238, 238));
      // Column 0 holds labels; the number columns are right-aligned and coloured by size.
      if (c > 0) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setForeground(CoefficientColour(item->text().toStdString()));
      }
    }
  }
  coeffs_->resizeColumnsToContents();
  FillGrid(*rays_, RayGrid(run_, *result_, dictionary_));
  // The first run_.nVar columns of the ray grid are tinted, within the columns present.
  for (int r = 0; r < rays_->rowCount(); ++r)
    for (int c = 0; c < run_.nVar && c < rays_->columnCount(); ++c)
      if (QTableWidgetItem* item = rays_->item(r, c)) item->setBackground(QColor(245, 222, 179));
  rays_->resizeColumnsToContents();
  for (QPushButton* b : {exportCoeffs_, exportVesk_, exportRays_})
    b->setEnabled(true);
  pages_->setCurrentIndex(0);
  status_->setText(QString("%1 rays traced and fitted").arg(result_->rays));
}

void GenFitDialog::Export(int what) {
  // Nothing has been fitted yet; the export buttons stay disabled until ShowResults.
  if (!result_) return;
  // what is 0 for coefficients as CSV, 1 for the Vesk file and 2 for rays as CSV.
  const bool vesk = what == 1;
  const QString path = QFileDialog::getSaveFileName(
      this, vesk ? "Export coeffs to Vesk" : "Export to CSV", QString(),
      vesk ? "Vesk coefficient file (*.VSK *.vsk);;All files (*)"
           : "CSV file (*.CSV *.csv);;All files (*)");
  if (path.isEmpty()) return;
  // The chosen path is passed on in the local 8-bit encoding.
  const std::string file = path.toLocal8Bit().toStdString();
  std::string why;
  bool ok = false;
  if (vesk) {
    const TextGrid coefficients = CoefficientGrid(run_, *result_, dictionary_);
    // descr is a fixed array that need not end in a zero byte, so its length is bounded by its
    // size.
    const std::string descr(run_.descr, strnlen(run_.descr, sizeof run_.descr));
    const std::string systemFile =
        QFileInfo(QString::fromLocal8Bit(system_.Filename().c_str())).fileName().toStdString();
    ok = WriteVeskFile(file, VeskRecord(coefficients, file, descr, systemFile), &why);
  } else {
    const std::string text = GridCsv(what == 0 ? CoefficientGrid(run_, *result_, dictionary_)
                                               : RayGrid(run_, *result_, dictionary_));
    // The CSV is written through WriteFileAtomically, whose failure text is carried in why.
    ok = WriteFileAtomically(file, text.data(), text.size(), &why);
  }
  if (!ok) (void)ShowMessage(MessageKind::Error, "Error", "The file could not be written: " + why);
}

// The Close button, Escape and closing the window all come here.
void GenFitDialog::reject() {
  // A scan in progress is stopped first: its end still needs the dialog.
  if (running_) {
    if (stopRun_) stopRun_();
    return;
  }
  QDialog::reject();
}

} // namespace pelmora
