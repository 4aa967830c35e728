/*
 * A Qt window that edits the raytracing settings through a RaySetPresenter and starts traces. Show
 * copies a RaySetFields snapshot into the controls, and Typed reads them back. Each change of
 * page, file, convolution or system sends the typed fields through the presenter's ChangePage and
 * shows the result again. The filling_ flag is raised while Show writes the controls, so the
 * signals those writes emit do not feed back into the presenter. Start, closing the window and the
 * end of a run all pass through ReadSettings or Fields, so the presenter keeps the settings of
 * record.
 */
#include "ui/tracing/rayset_window.h"

#include "base/report.h"
#include "model/system.h"
#include "ui/widgets/number_fields.h"
#include "ui/widgets/window_utils.h"
#include "util/numtext.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace pelmora {

// The presenter gets the settings, the system and the save callback; the window keeps system_ only
// for Set in source.
RaySetWindow::RaySetWindow(RaySettings& settings, TSystem& system, std::function<bool()> save,
                           std::function<void()> start, QWidget* parent)
    : QWidget(parent), presenter_(settings, system, std::move(save)), system_(system),
      start_(std::move(start)) {
  setObjectName("TpmRays");
  setWindowTitle("Raytracing control panel");
  // Tabs are added in the same order as the pages of stack_ below, so a tab index is also a stack
  // index; Show sets both from f.page.
  pages_ = new QTabBar(this);
  pages_->addTab("Single ray");
  pages_->addTab("Multiple rays");
  pages_->addTab("External rayset");
  pages_->setExpanding(false);
  stack_ = new QStackedWidget(this);

  // Single ray.
  auto* single = new QWidget(stack_);
  auto* singleForm = new QFormLayout(single);
  // The five labels pair index for index with single_, and with f.single in Show and Typed.
  const char* names[5] = {"X (um)", "Y (um)", "th (mr)", "ph (mr)", "dp/p (%)"};
  for (int i = 0; i < 5; ++i) {
    single_[i] = NumberEdit(single);
    singleForm->addRow(names[i], single_[i]);
  }
  stack_->addWidget(single);

  // Multiple rays.
  auto* multiple = new QWidget(stack_);
  auto* mLayout = new QVBoxLayout(multiple);
  // Index 0 is Stepped; the Number of rays label becomes Steps per dimension only for it.
  multiTab_ = new QTabBar(multiple);
  multiTab_->addTab("Stepped");
  multiTab_->addTab("Random");
  multiTab_->setExpanding(false);
  mLayout->addWidget(multiTab_);
  auto* space = new QGroupBox("Transverse phase space limits", multiple);
  auto* spaceLayout = new QVBoxLayout(space);
  // The tab order fixes the kind indices KindChanged tests: 0 and 1 are the rect and ellipt
  // sources, 2 is Gaussian and 3 is two slits.
  kindTab_ = new QTabBar(space);
  for (const char* k : {"Source (rect)", "Source (ellipt)", "Source (Gaussian)", "Two slits"})
    kindTab_->addTab(k);
  kindTab_->setExpanding(false);
  kindTab_->setUsesScrollButtons(false);
  volumeTab_ = new QTabBar(space);
  volumeTab_->addTab("Surface");
  volumeTab_->addTab("Volume");
  volumeTab_->setExpanding(false);
  gaussText_ =
      new QLabel("Ray position and divergence selected from gaussian distribution.", space);
  gaussText_->setWordWrap(true);
  slitsText_ = new QLabel(
      "Rays generated randomly from the object and another slit in the system >>", space);
  slitsText_->setWordWrap(true);
  secondSlit_ = new QComboBox(space);
  // Filled and shown only by Start for two slits; KindChanged hides it again.
  acceptance_ = new QLabel(space);
  spaceLayout->addWidget(kindTab_);
  spaceLayout->addWidget(volumeTab_);
  spaceLayout->addWidget(gaussText_);
  spaceLayout->addWidget(slitsText_);
  spaceLayout->addWidget(secondSlit_);
  spaceLayout->addWidget(acceptance_);
  mLayout->addWidget(space);
  auto* energyGroup = new QGroupBox("Energy distribution", multiple);
  auto* energyRow = new QHBoxLayout(energyGroup);
  energy_ = new QComboBox(energyGroup);
  energy_->addItems({"Monochromatic", "Rectangular", "Gaussian"});
  energyRow->addWidget(energy_);
  mLayout->addWidget(energyGroup);
  mLayout->addStretch();
  stack_->addWidget(multiple);

  // External ray set.
  auto* external = new QWidget(stack_);
  auto* eLayout = new QVBoxLayout(external);
  auto* fileRow = new QHBoxLayout;
  file_ = new QLabel(external);
  file_->setFrameShape(QFrame::StyledPanel);
  file_->setMinimumWidth(200);
  auto* browse = new QPushButton("Browse", external);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse);
  eLayout->addLayout(fileRow);
  convolute_ = new QCheckBox("Convolute file X,Y with source diameter", external);
  eLayout->addWidget(convolute_);
  auto* statusRow = new QHBoxLayout;
  format_ = new QLabel(external);
  status_ = new QLabel(external);
  energyText_ = new QLabel(external);
  setInSource_ = new QPushButton(">> Set in source", external);
  setInSource_->setToolTip("Set the source energy to the file's mean energy");
  statusRow->addWidget(format_);
  statusRow->addWidget(status_);
  statusRow->addWidget(energyText_);
  statusRow->addWidget(setInSource_);
  eLayout->addLayout(statusRow);
  stats_ = new QTableWidget(external);
  stats_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stats_->horizontalHeader()->hide();
  stats_->verticalHeader()->hide();
  stats_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The action copies the presenter's statistics grid, not the widget's items.
  auto* copyStats = new QAction("Copy", stats_);
  stats_->addAction(copyStats);
  eLayout->addWidget(stats_, 1);
  stack_->addWidget(external);

  // Solver and plot.
  auto* solver = new QGroupBox("Solver settings", this);
  auto* solverForm = new QFormLayout(solver);
  absAcc_ = NumberEdit(solver);
  relAcc_ = NumberEdit(solver);
  machEps_ = NumberEdit(solver);
  maxStep_ = NumberEdit(solver);
  autoStep_ = new QCheckBox("Auto", solver);
  // The second argument is true for every count field here: maxCalls_, n_ and maxRays_.
  maxCalls_ = NumberEdit(solver, true);
  maxStep_->setMinimumWidth(maxStep_->fontMetrics().horizontalAdvance("0000.0000") + 16);
  auto* stepRow = new QHBoxLayout;
  stepRow->addWidget(maxStep_);
  stepRow->addWidget(autoStep_);
  solverForm->addRow("Absolute acc.", absAcc_);
  solverForm->addRow("Relative acc.", relAcc_);
  solverForm->addRow("MACHEPS (Smallest DOUBLE value)", machEps_);
  solverForm->addRow("Max step size (mm)", stepRow);
  solverForm->addRow("Max field calls per ray", maxCalls_);
  integrator_ = new QComboBox(solver);
  integrator_->addItems({"Adams-Bashforth-Moulton", "Extrapolation (high order)"});
  integrator_->setToolTip(
      "Extrapolation (Gragg-Bulirsch-Stoer, orders 4 to 16) steps between the nodes of the lenses' "
      "fringe tables: far fewer field evaluations for the same accuracy");
  solverForm->addRow("Integrator", integrator_);
  auto* plot = new QGroupBox("Rays", this);
  auto* plotForm = new QFormLayout(plot);
  n_ = NumberEdit(plot, true);
  nLabel_ = new QLabel("Number of rays", plot);
  maxRays_ = NumberEdit(plot, true);
  onlyReaching_ = new QCheckBox("Only plot rays that reach the target", plot);
  minZ_ = NumberEdit(plot);
  plotForm->addRow(nLabel_, n_);
  plotForm->addRow("Max rays per graph", maxRays_);
  plotForm->addRow(onlyReaching_);
  plotForm->addRow("Min z step on graph (mm)", minZ_);

  auto* bottom = new QHBoxLayout;
  slits_ = new QCheckBox("Slits active", this);
  tubes_ = new QCheckBox("Tubes active", this);
  ripple_ = new QCheckBox("Ripple active", this);
  startButton_ = new QPushButton("Start", this);
  startButton_->setDefault(true);
  bottom->addWidget(slits_);
  bottom->addWidget(tubes_);
  bottom->addWidget(ripple_);
  bottom->addStretch();
  bottom->addWidget(startButton_);

  auto* top = new QHBoxLayout;
  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(pages_);
  leftColumn->addWidget(stack_, 1);
  top->addLayout(leftColumn, 1);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addWidget(plot);
  rightColumn->addWidget(solver);
  rightColumn->addStretch();
  top->addLayout(rightColumn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(bottom);
  resize(900, 460);

  // The tab bar has already moved, but stack_ still holds the old page, so the presenter gets the
  // fields as typed on the page being left together with the page asked for.
  connect(pages_, &QTabBar::currentChanged, this, [this](int page) {
    if (filling_) return;
    RaySetFields typed = Typed();
    typed.page = int(stack_->currentIndex());
    Show(presenter_.ChangePage(typed, page));
  });
  connect(multiTab_, &QTabBar::currentChanged, this, [this](int tab) {
    // Only the label follows this tab; the presenter hears of it when the fields are next read.
    nLabel_->setText(tab == 0 ? "Steps per dimension" : "Number of rays");
  });
  connect(kindTab_, &QTabBar::currentChanged, this, &RaySetWindow::KindChanged);
  connect(autoStep_, &QCheckBox::toggled, this, [this](bool on) { maxStep_->setEnabled(!on); });
  // The page is unchanged; ChangePage is run again so the external view takes the new convolution
  // setting.
  connect(convolute_, &QCheckBox::toggled, this, [this] {
    if (!filling_) Show(presenter_.ChangePage(Typed(), pages_->currentIndex()));
  });
  connect(browse, &QPushButton::clicked, this, &RaySetWindow::Browse);
  connect(setInSource_, &QPushButton::clicked, this, &RaySetWindow::SetInSource);
  connect(copyStats, &QAction::triggered, this,
          [this] { CopyGridToClipboard(presenter_.external().stats, 0); });
  connect(startButton_, &QPushButton::clicked, this, &RaySetWindow::Start);
  // Fills the controls from the stored settings before the window is first shown.
  Show(presenter_.Fields());
}

void RaySetWindow::Show(const RaySetFields& f) {
  // Every setter below may emit a signal; while filling_ is set, the page, convolution and system
  // handlers do nothing.
  filling_ = true;
  pages_->setCurrentIndex(f.page);
  stack_->setCurrentIndex(f.page);
  for (int i = 0; i < 5; ++i)
    single_[i]->setText(Latin1(f.single[i]));
  multiTab_->setCurrentIndex(f.multiTab);
  // The single page shows no label; the multiple page with the Stepped tab (multiTab 0) shows
  // Steps per dimension; every other case shows Number of rays.
  nLabel_->setText(f.page == kPageSingle                        ? ""
                   : f.multiTab == 0 && f.page == kPageMultiple ? "Steps per dimension"
                                                                : "Number of rays");
  // The ray count can be edited only on the multiple page.
  n_->setEnabled(f.page == kPageMultiple);
  kindTab_->setCurrentIndex(f.sourceKind);
  // Called directly because setCurrentIndex emits no signal when the index is already
  // f.sourceKind, and the visibility must still match it.
  KindChanged(f.sourceKind);
  volumeTab_->setCurrentIndex(f.volume);
  energy_->setCurrentIndex(f.energy);
  // The list is rebuilt from the system's current slits each time.
  secondSlit_->clear();
  for (const std::string& name : presenter_.SecondSlitChoices())
    secondSlit_->addItem(Latin1(name));
  // A stored choice beyond the list is pulled back to its last entry, for example 4 with two slits
  // gives 1; an empty list gives -1, which selects nothing.
  secondSlit_->setCurrentIndex(std::min(f.secondSlit, secondSlit_->count() - 1));
  ripple_->setChecked(f.ripple);
  slits_->setChecked(f.slits);
  tubes_->setChecked(f.tubes);
  autoStep_->setChecked(f.autoStep);
  maxStep_->setEnabled(!f.autoStep);
  // A stored integrator outside 0..1 is clamped onto one of the two entries.
  integrator_->setCurrentIndex(std::clamp(f.integrator, 0, integrator_->count() - 1));
  onlyReaching_->setChecked(f.onlyReaching);
  convolute_->setChecked(f.convolute);
  n_->setText(Latin1(f.n));
  maxRays_->setText(Latin1(f.maxRaysPerGraph));
  absAcc_->setText(Latin1(f.absAcc));
  relAcc_->setText(Latin1(f.relAcc));
  machEps_->setText(Latin1(f.machEps));
  maxStep_->setText(Latin1(f.maxStepMm));
  maxCalls_->setText(Latin1(f.maxCalls));
  minZ_->setText(Latin1(f.minZStepMm));
  // The full path is kept in filePath_ for Typed, and the label only displays it; local 8-bit
  // encoding is the reverse of Typed's toLocal8Bit.
  filePath_ = QString::fromLocal8Bit(f.rayFile.c_str());
  FitPathToLabel(filePath_, *file_);
  // Run while filling_ is still set, as the last step, so the external view matches the fields
  // just shown.
  ShowExternal();
  filling_ = false;
}

void RaySetWindow::ShowExternal() {
  // The external view comes from the presenter's last ChangePage or Fields, not from the fields
  // passed to Show.
  const ExternalView& e = presenter_.external();
  status_->setText(Latin1(e.status));
  format_->setText(Latin1(e.format));
  energyText_->setText(Latin1(e.energy));
  // The source can be updated only from a file the presenter accepted.
  setInSource_->setEnabled(e.ok);
  stats_->setRowCount(int(e.stats.size()));
  // The column count is taken from the first row; a shorter row leaves its last cells empty.
  stats_->setColumnCount(e.stats.empty() ? 0 : int(e.stats.front().size()));
  for (int r = 0; r < int(e.stats.size()); ++r)
    for (int c = 0; c < int(e.stats[std::size_t(r)].size()); ++c)
      stats_->setItem(r, c, new QTableWidgetItem(Latin1(e.stats[std::size_t(r)][std::size_t(c)])));
  stats_->resizeColumnsToContents();
}

RaySetFields RaySetWindow::Typed() const {
  // Reads back each control that Show writes, as text for the number fields.
  RaySetFields f;
  f.page = pages_->currentIndex();
  f.multiTab = multiTab_->currentIndex();
  f.sourceKind = kindTab_->currentIndex();
  f.volume = volumeTab_->currentIndex();
  f.energy = energy_->currentIndex();
  // An empty slit list reports -1; it is stored as 0.
  f.secondSlit = std::max(0, secondSlit_->currentIndex());
  f.ripple = ripple_->isChecked();
  f.slits = slits_->isChecked();
  f.tubes = tubes_->isChecked();
  f.autoStep = autoStep_->isChecked();
  f.integrator = std::max(0, integrator_->currentIndex());
  f.onlyReaching = onlyReaching_->isChecked();
  f.convolute = convolute_->isChecked();
  for (int i = 0; i < 5; ++i)
    f.single[i] = FieldText(single_[i]);
  f.n = FieldText(n_);
  f.maxRaysPerGraph = FieldText(maxRays_);
  f.absAcc = FieldText(absAcc_);
  f.relAcc = FieldText(relAcc_);
  f.machEps = FieldText(machEps_);
  f.maxStepMm = FieldText(maxStep_);
  f.maxCalls = FieldText(maxCalls_);
  f.minZStepMm = FieldText(minZ_);
  // Converted back to local 8-bit, matching the fromLocal8Bit in Show.
  f.rayFile = filePath_.toLocal8Bit().toStdString();
  return f;
}

// Shows only the controls that belong to the chosen source kind, and hides any acceptance left
// from an earlier Start.
void RaySetWindow::KindChanged(int kind) {
  volumeTab_->setVisible(kind == 0 || kind == 1);
  gaussText_->setVisible(kind == 2);
  slitsText_->setVisible(kind == 3);
  secondSlit_->setVisible(kind == 3);
  acceptance_->hide();
}

bool RaySetWindow::ReadSettings() {
  std::string why;
  // The presenter checks and stores the typed values; on refusal, why holds the reason shown to
  // the user.
  if (presenter_.Read(Typed(), &why)) return true;
  (void)ShowMessage(MessageKind::Error, "Error", why);
  return false;
}

void RaySetWindow::Start() {
  // A refused value stops the start, so a trace never runs with settings the presenter rejected.
  if (!ReadSettings()) return;
  // Two slits: the phase space they accept, under the slit choice.
  if (kindTab_->currentIndex() == kSourceTwoSlits) {
    acceptance_->setText(Latin1(presenter_.Acceptance()));
    // An empty acceptance text keeps the label hidden.
    acceptance_->setVisible(!acceptance_->text().isEmpty());
  }
  // start_ may be empty, and is called only when set.
  if (start_) start_();
}

void RaySetWindow::SetRunning(bool running) {
  // The run reads the settings on its thread: nothing here changes them until it ends.
  setEnabled(!running);
  // After the run, the controls show the settings as the presenter holds them then.
  if (!running) Show(presenter_.Fields());
}

void RaySetWindow::SystemChanged() {
  // Recomputed for the same page, so slit choices and the external view follow the changed system;
  // ignored while Show is filling.
  if (!filling_) Show(presenter_.ChangePage(Typed(), pages_->currentIndex()));
}

void RaySetWindow::closeEvent(QCloseEvent* event) {
  // The settings are saved whenever the window closes; a refused value keeps it open.
  if (!ReadSettings()) {
    // Ignoring the event keeps the window open with the refused value still in place for
    // correction.
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void RaySetWindow::Browse() {
  // With no file chosen yet, the dialog suggests Rayset.CSV; otherwise it starts from the current
  // path.
  const QString chosen = AskFileName(this, FileDialog::OpenRaySet,
                                     filePath_.isEmpty() ? QString("Rayset.CSV") : filePath_);
  // An empty result is a cancelled dialog and leaves the path and view as they were.
  if (chosen.isEmpty()) return;
  filePath_ = chosen;
  // The presenter recomputes the fields and the external view from the new path.
  Show(presenter_.ChangePage(Typed(), pages_->currentIndex()));
}

void RaySetWindow::SetInSource() {
  const ExternalView& e = presenter_.external();
  // Nothing happens without an accepted file or when the system count is zero.
  if (!e.ok || system_.Count() == 0) return;
  if (ShowMessage(MessageKind::Warning, "Warning",
                  "Really set the source energy to " + e.energy + "?.  Can't undo this!",
                  MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  // Writes the file's mean energy into the source; this cannot be undone, which is why the prompt
  // above comes first.
  system_.SetSourceValue(9, e.meanEnergy);
  system_.RefreshExcitations();
  // Lets the owner react to the changed source; it may be unset.
  if (onSystemChanged) onSystemChanged();
}

} // namespace pelmora
