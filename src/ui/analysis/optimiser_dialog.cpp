/*
 * Sets up an optimisation run and shows its progress. OptimiserDialog puts an OptimiserFields
 * record from its presenter into the widgets with Show and reads them back with Typed; Start
 * passes the typed record to the presenter's Prepare and closes the dialog with accept only when
 * that succeeds, leaving the prepared run in run_. The history row loads, removes or clears stored
 * set-ups by the record index each list item carries, then shows the result again, which also
 * refills the list. OptimiserMonitor plots each value given to AddValue, taking points, axis
 * ranges and texts from its data object, and shows the time since it was made.
 */
#include "ui/analysis/optimiser_dialog.h"

#include "base/report.h"
#include "ui/analysis/history_list.h"
#include "ui/widgets/number_fields.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTime>
#include <QVBoxLayout>
#include <QValueAxis>

namespace pelmora {

namespace {

// A list that removes its selected item on the Delete key.
class ParamList : public QListWidget {
public:
  using QListWidget::QListWidget;

protected:
  // Removes only when an item is current; takeItem gives up the item, so deleting it frees it.
  // Other keys keep the list's usual handling.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Delete && currentItem()) {
      delete takeItem(currentRow());
      return;
    }
    QListWidget::keyPressEvent(e);
  }
};

} // namespace

OptimiserDialog::OptimiserDialog(TSystem& system, const TpmParam& dictionary, QWidget* parent)
    : QDialog(parent), presenter_(system, dictionary) {
  setObjectName("TpmOptim2");
  setWindowTitle("New optimiser");
  auto* descrGroup = new QGroupBox("Description", this);
  auto* descrRow = new QHBoxLayout(descrGroup);
  description_ = new QLineEdit(descrGroup);
  // Descriptions are limited to 255 characters.
  description_->setMaxLength(255);
  description_->setToolTip("Enter a description here to save the run conditions for later use.");
  descrRow->addWidget(description_);

  auto* goalGroup = new QGroupBox("Goal definition", this);
  auto* goalGrid = new QGridLayout(goalGroup);
  goal_ = new QComboBox(goalGroup);
  for (int g = 0; g < kOptimGoalCount; ++g)
    goal_->addItem(Latin1(OptimGoalText(g)));
  screen_ = new QComboBox(goalGroup);
  for (const std::string& s : presenter_.Screens())
    screen_->addItem(Latin1(s));
  condition_ = new QComboBox(goalGroup);
  for (int c = 0; c < 3; ++c)
    condition_->addItem(Latin1(OptimConditionText(c)));
  v0_ = NumberEdit(goalGroup);
  v1_ = NumberEdit(goalGroup);
  label0_ = new QLabel(goalGroup);
  label1_ = new QLabel(goalGroup);
  unit0_ = new QLabel(goalGroup);
  unit1_ = new QLabel(goalGroup);
  sensitivity_ = new QComboBox(goalGroup);
  // Stored by index 0 to 2; the texts give the multipliers 1, 1e3 and 1e6.
  sensitivity_->addItems({"Low      (x 1)", "Normal (x 1e3)", "High     (x 1e6)"});
  goalGrid->addWidget(goal_, 0, 0);
  goalGrid->addWidget(new QLabel("at", goalGroup), 0, 1);
  goalGrid->addWidget(screen_, 0, 2);
  goalGrid->addWidget(condition_, 0, 3);
  goalGrid->addWidget(label0_, 1, 0, Qt::AlignRight);
  goalGrid->addWidget(v0_, 1, 1, 1, 2);
  goalGrid->addWidget(unit0_, 1, 3);
  goalGrid->addWidget(label1_, 2, 0, Qt::AlignRight);
  goalGrid->addWidget(v1_, 2, 1, 1, 2);
  goalGrid->addWidget(unit1_, 2, 3);
  goalGrid->addWidget(new QLabel("Sensitivity (goal multiplier)", goalGroup), 3, 0, 1, 2);
  goalGrid->addWidget(sensitivity_, 3, 2, 1, 2);

  auto* paramGroup = new QGroupBox("Parameters to vary", this);
  auto* paramGrid = new QGridLayout(paramGroup);
  param_ = new QLineEdit(paramGroup);
  param_->setObjectName("edParam");
  param_->setToolTip("A parameter such as BTIP05; Return adds it");
  auto* add = new QPushButton(">>", paramGroup);
  params_ = new ParamList(paramGroup);
  params_->setMaximumHeight(120);
  auto* del = new QPushButton("Delete", paramGroup);
  auto* delAll = new QPushButton("Delete all", paramGroup);
  range_ = new QComboBox(paramGroup);
  range_->addItems({"Wide", "Normal", "Narrow"});
  paramGrid->addWidget(param_, 0, 0);
  paramGrid->addWidget(add, 0, 1);
  paramGrid->addWidget(params_, 0, 2, 3, 1);
  paramGrid->addWidget(del, 1, 0);
  paramGrid->addWidget(delAll, 1, 1);
  paramGrid->addWidget(new QLabel("Initial stepsize", paramGroup), 2, 0);
  paramGrid->addWidget(range_, 2, 1);

  auto* stopGroup = new QGroupBox("Stopping conditions", this);
  auto* stopForm = new QFormLayout(stopGroup);
  maxIt_ = NumberEdit(stopGroup, true);
  accuracy_ = new QComboBox(stopGroup);
  accuracy_->addItems({"Low", "Normal", "High"});
  stopForm->addRow("Maximum iterations", maxIt_);
  stopForm->addRow("Accuracy", accuracy_);

  auto* raysGroup = new QGroupBox("Rayset generation", this);
  auto* raysGrid = new QGridLayout(raysGroup);
  // Each tab bar acts as a two-way switch whose current index is saved as shape or selection.
  shape_ = new QTabBar(raysGroup);
  shape_->addTab("Rect.");
  shape_->addTab("Ellipt.");
  selection_ = new QTabBar(raysGroup);
  selection_->addTab("Step.");
  selection_->addTab("Rand.");
  rays_ = NumberEdit(raysGroup, true);
  diam_ = NumberEdit(raysGroup);
  div_ = NumberEdit(raysGroup);
  live_ = new QCheckBox("Live ray plot", raysGroup);
  live_->setToolTip("The rays of each evaluation go to the beam envelopes after the run ends");
  raysGrid->addWidget(shape_, 0, 0);
  raysGrid->addWidget(selection_, 0, 1);
  raysGrid->addWidget(new QLabel("Rays", raysGroup), 1, 0);
  raysGrid->addWidget(rays_, 1, 1);
  raysGrid->addWidget(new QLabel("Diam (um)", raysGroup), 2, 0);
  raysGrid->addWidget(diam_, 2, 1);
  raysGrid->addWidget(new QLabel("Div (mr)", raysGroup), 3, 0);
  raysGrid->addWidget(div_, 3, 1);
  raysGrid->addWidget(live_, 4, 0, 1, 2);

  // MakeHistoryRow creates the list and its three buttons and hands them back through the
  // references.
  QHBoxLayout* historyRow = MakeHistoryRow(this, history_, use_, clearItem_, clearList_);

  auto* buttons = new QHBoxLayout;
  auto* start = new QPushButton("Start", this);
  start->setDefault(true);
  auto* close = new QPushButton("Close", this);
  buttons->addStretch();
  buttons->addWidget(start);
  buttons->addWidget(close);

  auto* grid = new QGridLayout;
  grid->addWidget(goalGroup, 0, 0);
  grid->addWidget(paramGroup, 0, 1);
  grid->addWidget(raysGroup, 1, 0);
  grid->addWidget(stopGroup, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(descrGroup);
  layout->addLayout(grid);
  layout->addLayout(historyRow);
  layout->addLayout(buttons);

  connect(goal_, &QComboBox::currentIndexChanged, this, &OptimiserDialog::GoalChanged);
  connect(condition_, &QComboBox::currentIndexChanged, this, &OptimiserDialog::GoalChanged);
  connect(add, &QPushButton::clicked, this, &OptimiserDialog::AddParam);
  // Start is the default button, so without this filter Return in the parameter field would start
  // the run; the filter adds the parameter instead.
  param_->installEventFilter(this);
  connect(del, &QPushButton::clicked, this, [this] {
    if (params_->currentItem()) delete params_->takeItem(params_->currentRow());
  });
  // Deleting all parameters asks for no confirmation.
  connect(delAll, &QPushButton::clicked, params_, &QListWidget::clear);
  connect(use_, &QPushButton::clicked, this, [this] {
    // The item data is the record's index in the history, not the list position, since the
    // presenter skips records without a description.
    if (history_->currentIndex() >= 0) Show(presenter_.Load(history_->currentData().toInt()));
  });
  // Choosing an item loads it at once, just as Load does.
  connect(history_, &QComboBox::activated, this, [this] {
    if (history_->currentIndex() >= 0) Show(presenter_.Load(history_->currentData().toInt()));
  });
  connect(clearItem_, &QPushButton::clicked, this, [this] {
    if (history_->currentIndex() < 0) return;
    if (ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove this item?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
      return;
    // Only after a Yes; any other answer leaves the history as it is.
    presenter_.ClearItem(history_->currentData().toInt());
    // Record indices shift after a removal, so the current set-up is shown again and Show refills
    // the list with new indices.
    Show(presenter_.Current());
  });
  connect(clearList_, &QPushButton::clicked, this, [this] {
    if (ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove all items?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
      return;
    presenter_.ClearList();
    Show(presenter_.Current());
  });
  connect(start, &QPushButton::clicked, this, &OptimiserDialog::Start);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // The dialog opens on the current set-up.
  Show(presenter_.Current());
}

void OptimiserDialog::FillHistory() {
  FillHistoryList(*history_, presenter_.History(), {use_, clearItem_, clearList_});
}

void OptimiserDialog::Show(const OptimiserFields& f) {
  // Every widget is set from f, the hidden value rows included.
  filling_ = true;
  setWindowTitle("Optimiser: " + Latin1(f.description));
  description_->setText(Latin1(f.description));
  goal_->setCurrentIndex(f.goal);
  screen_->setCurrentIndex(f.screen);
  condition_->setCurrentIndex(f.condition);
  v0_->setText(Latin1(f.v0));
  v1_->setText(Latin1(f.v1));
  sensitivity_->setCurrentIndex(f.sensitivity);
  params_->clear();
  for (const std::string& p : f.params)
    params_->addItem(Latin1(p));
  range_->setCurrentIndex(f.range);
  maxIt_->setText(Latin1(f.maxIt));
  accuracy_->setCurrentIndex(f.accuracy);
  shape_->setCurrentIndex(f.shape);
  selection_->setCurrentIndex(f.selection);
  rays_->setText(Latin1(f.rays));
  diam_->setText(Latin1(f.diam));
  div_->setText(Latin1(f.div));
  live_->setChecked(f.livePlot);
  filling_ = false;
  // Called directly because setCurrentIndex sends no signal when the index is unchanged, and the
  // labels must still match the goal.
  GoalChanged();
  // The list is refilled on each Show, so it follows any history change made before.
  FillHistory();
}

OptimiserFields OptimiserDialog::Typed() const {
  OptimiserFields f;
  f.description = FieldText(description_);
  f.goal = goal_->currentIndex();
  // An empty screen list has index -1, which is saved as 0.
  f.screen = std::max(0, screen_->currentIndex());
  f.condition = condition_->currentIndex();
  f.v0 = FieldText(v0_);
  f.v1 = FieldText(v1_);
  f.sensitivity = sensitivity_->currentIndex();
  for (int i = 0; i < params_->count(); ++i)
    f.params.push_back(params_->item(i)->text().toLatin1().toStdString());
  f.range = range_->currentIndex();
  f.maxIt = FieldText(maxIt_);
  f.accuracy = accuracy_->currentIndex();
  f.shape = shape_->currentIndex();
  f.selection = selection_->currentIndex();
  f.rays = FieldText(rays_);
  f.diam = FieldText(diam_);
  f.div = FieldText(div_);
  f.livePlot = live_->isChecked();
  return f;
}

bool OptimiserDialog::livePlot() const {
  return live_->isChecked();
}

void OptimiserDialog::GoalChanged() {
  // Up to two value rows are needed for a goal and condition; an empty label hides that row's
  // label, field and unit.
  const TargetFields t = OptimTargetFields(goal_->currentIndex(), condition_->currentIndex());
  QLabel* labels[2] = {label0_, label1_};
  QLabel* units[2] = {unit0_, unit1_};
  QLineEdit* fields[2] = {v0_, v1_};
  for (int k = 0; k < 2; ++k) {
    // Example: when t.label[1] is empty, only the first value row is visible.
    const bool shown = !t.label[k].empty();
    labels[k]->setText(Latin1(t.label[k]));
    units[k]->setText(Latin1(t.unit[k]));
    labels[k]->setVisible(shown);
    units[k]->setVisible(shown);
    fields[k]->setVisible(shown);
  }
}

void OptimiserDialog::AddParam() {
  // The presenter gets the listed names and the typed text; on success the last entry of list is
  // taken as the name to show.
  std::vector<std::string> list;
  for (int i = 0; i < params_->count(); ++i)
    list.push_back(params_->item(i)->text().toLatin1().toStdString());
  std::string why;
  if (!presenter_.AddParam(list, FieldText(param_), &why)) {
    // A refusal with no message is silent.
    if (!why.empty()) (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  params_->addItem(Latin1(list.back()));
  param_->clear();
  // Focus goes back to the field for the next parameter.
  param_->setFocus();
}

bool OptimiserDialog::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the parameter field are taken; all other events go to QDialog.
  if (watched == param_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Both Return keys are handled, and returning true stops the default button from seeing the
    // key.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      AddParam();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void OptimiserDialog::Start() {
  std::string why;
  // run_ is filled only on success; on failure the dialog stays open with the warning.
  if (!presenter_.Prepare(Typed(), run_, &why)) {
    (void)ShowMessage(MessageKind::Warning, "Warning", why);
    return;
  }
  accept();
}

// ---------------------------------------------------------------------------------------------

OptimiserMonitor::OptimiserMonitor(const QString& caption, QWidget* parent)
    : QWidget(parent, Qt::Tool) {
  setObjectName("TpmOptMon");
  setWindowTitle(caption);
  auto* chart = new QChart;
  chart->legend()->hide();
  auto* line = new QLineSeries(chart);
  chart->addSeries(line);
  auto* ax = new QValueAxis(chart);
  auto* ay = new QValueAxis(chart);
  // The axes start at 0 to 21 and 0 to 1 until the first value arrives.
  ax->setRange(0, 21);
  ay->setRange(0, 1);
  ax->setTitleText("Iteration");
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  line->attachAxis(ax);
  line->attachAxis(ay);
  chart_ = new QChartView(chart, this);
  chart_->setRenderHint(QPainter::Antialiasing);
  time_ = new QLabel("00:00:00", this);
  iteration_ = new QLabel("Iteration: 0", this);
  initial_ = new QLabel("Initial value: 0.00", this);
  current_ = new QLabel("Current value: 0.00", this);
  auto* panel = new QHBoxLayout;
  for (QLabel* l : {time_, iteration_, initial_, current_})
    panel->addWidget(l);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chart_, 1);
  layout->addLayout(panel);
  resize(520, 340);
  // The clock starts here, so the time shown counts from when the monitor was made.
  clock_.start();
}

void OptimiserMonitor::AddValue(double value) {
  data_.AddValue(value);
  QChart* chart = chart_->chart();
  // The constructor adds a single series, so the first one is the line.
  auto* line = static_cast<QLineSeries*>(chart->series().front());
  QList<QPointF> points;
  for (const auto& p : data_.points())
    points.append(QPointF(p[0], p[1]));
  // The whole series is replaced on each call from data_'s points, p[0] as iteration and p[1] as
  // value.
  line->replace(points);
  static_cast<QValueAxis*>(chart->axes(Qt::Horizontal).front())
      ->setRange(data_.bottomMin(), data_.bottomMax());
  const auto [lo, hi] = data_.LeftRange();
  static_cast<QValueAxis*>(chart->axes(Qt::Vertical).front())->setRange(lo, hi);
  // Elapsed milliseconds are shown as hh:mm:ss; QTime wraps after 24 hours.
  time_->setText(QTime(0, 0).addMSecs(int(clock_.elapsed())).toString("hh:mm:ss"));
  iteration_->setText(QString("Iteration: %1").arg(data_.count()));
  initial_->setText("Initial value: " + Latin1(data_.initialText()));
  current_->setText("Current value: " + Latin1(data_.currentText()));
}

} // namespace pelmora
