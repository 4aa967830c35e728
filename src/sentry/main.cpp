// pelmora-sentry MONITOR [--screenshot PNG]: the companion of a long run. It shows the run's
// progress from the monitor file the program rewrites, and stops the run by ending: "Stop" or
// closing the window.

#include "ui/shell/application.h"
#include "ui/shell/monitor_reading.h"
#include "util/folders.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pelmora::InitApplication(app);
  QApplication::setApplicationName("Pelmora sentry");
  const std::string monitor = argc > 1 ? argv[1] : "PmMonitor.xml";
  QWidget window;
  window.setWindowTitle("Pelmora: run in progress");
  auto* kind = new QLabel("Waiting for the run", &window);
  QFont bold = kind->font();
  bold.setBold(true);
  kind->setFont(bold);
  auto* bar = new QProgressBar(&window);
  bar->setObjectName("progress");
  auto* count = new QLabel(&window);
  auto* stop = new QPushButton("Stop", &window);
  stop->setToolTip("Stop the run after the ray in progress");
  QObject::connect(stop, &QPushButton::clicked, &app, &QApplication::quit);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(kind);
  layout->addWidget(bar);
  layout->addWidget(count);
  layout->addWidget(stop, 0, Qt::AlignRight);
  window.resize(340, 130);
  QTimer poll;
  auto refresh = [&] {
    const pelmora::MonitorReading r = pelmora::ReadMonitorFile(monitor);
    if (!r.ok) return; // not written yet, or between two writes
    kind->setText(QString::fromStdString(pelmora::MonitorKindText(r.kind)));
    bar->setRange(r.lower, r.upper > r.lower ? r.upper : r.lower + 1);
    bar->setValue(r.position);
    count->setText(QString::fromStdString(pelmora::MonitorProgressText(r)));
  };
  QObject::connect(&poll, &QTimer::timeout, refresh);
  refresh();
  poll.start(100);
  window.show();
  // --screenshot PNG: the window as it shows the file, drawn into PNG (for the documentation).
  if (argc > 3 && std::string(argv[2]) == "--screenshot") {
    const QString png = QString::fromLocal8Bit(argv[3]);
    QTimer::singleShot(400, &window, [&window, png] {
      const bool saved = window.grab().save(png);
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}
