// pelmora-gui [SYSTEM] [--command TEXT ...] [--size WxH] [--tile] [--screenshot PNG]: the
// desktop program, on SYSTEM or on the backup of the last session; --command lines are typed
// into the console after the start. With --screenshot it starts, waits for a run the commands
// began, draws the main window into PNG (its windows tiled with --tile) and ends.

#include "ui/shell/application.h"
#include "ui/shell/main_window.h"
#include "util/folders.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QMdiArea>
#include <QTimer>
#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pelmora::InitApplication(app);
  QCommandLineParser options;
  options.setApplicationDescription("Pelmora: ion-optical design of MeV ion microprobes");
  options.addHelpOption();
  options.addPositionalArgument("SYSTEM",
                                "system file to open (default: the last session's system)");
  const QCommandLineOption screenshot(
      "screenshot", "draw the main window into PNG after the start and end", "PNG");
  options.addOption(screenshot);
  const QCommandLineOption command(
      "command", "a console command to run after the start (repeat for more)", "TEXT");
  options.addOption(command);
  const QCommandLineOption size("size", "the main window's size, e.g. 1400x900", "WxH");
  options.addOption(size);
  const QCommandLineOption tile("tile", "tile the windows before the screenshot");
  options.addOption(tile);
  options.process(app);
  pelmora::MainWindow window;
  if (!options.positionalArguments().isEmpty())
    window.presenter().SetStartFile(options.positionalArguments().front().toStdString());
  if (options.isSet(size)) {
    const QStringList wh = options.value(size).split('x');
    if (wh.size() == 2 && wh[0].toInt() > 200 && wh[1].toInt() > 200)
      window.resize(wh[0].toInt(), wh[1].toInt());
  }
  window.show();
  const QStringList commands = options.values(command);
  if (!commands.isEmpty())
    QTimer::singleShot(1200, &window, [&window, commands] {
      for (const QString& c : commands)
        window.TypeCommand(c.toLatin1().toStdString());
    });
  if (options.isSet(screenshot)) {
    const QString path = options.value(screenshot);
    const bool tiled = options.isSet(tile);
    // After the start and the commands, and after any run they began (at most a minute).
    auto* waiting = new QTimer(&window);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(waiting, &QTimer::timeout, &window, [&window, path, tiled, waiting, clock] {
      if (clock->elapsed() < 1500 || (window.runs().busy() && clock->elapsed() < 60000)) return;
      waiting->stop();
      delete clock;
      if (tiled) window.area().tileSubWindows();
      QApplication::processEvents();
      const bool saved = window.grab().save(path);
      window.Quit();
      if (!saved) QApplication::exit(1);
    });
    waiting->start(100);
  }
  return QApplication::exec();
}
