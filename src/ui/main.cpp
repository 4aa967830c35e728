// pelmora-gui [SYSTEM] [--command TEXT ...] [--screenshot PNG]: the desktop program, on SYSTEM
// or on the backup of the last session; --command lines are typed into the console after the
// start. With --screenshot it starts, draws the main window into PNG and ends.

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <clocale>

#include "ui/shell/application.h"
#include "ui/shell/main_window.h"
#include "util/folders.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pelmora::InitApplication(app);
  QCommandLineParser options;
  options.setApplicationDescription("Pelmora: ion-optical design of MeV ion microprobes");
  options.addHelpOption();
  options.addPositionalArgument("SYSTEM", "system file to open (default: the last session's system)");
  const QCommandLineOption screenshot("screenshot", "draw the main window into PNG after the start and end", "PNG");
  options.addOption(screenshot);
  const QCommandLineOption command("command", "a console command to run after the start (repeat for more)", "TEXT");
  options.addOption(command);
  options.process(app);
  pelmora::MainWindow window;
  if (!options.positionalArguments().isEmpty())
    window.presenter().SetStartFile(options.positionalArguments().front().toStdString());
  window.show();
  const QStringList commands = options.values(command);
  if (!commands.isEmpty())
    QTimer::singleShot(1200, &window, [&window, commands] {
      for (const QString& c : commands) window.TypeCommand(c.toLatin1().toStdString());
    });
  if (options.isSet(screenshot)) {
    const QString path = options.value(screenshot);
    QTimer::singleShot(1500, &window, [&window, path] {
      const bool saved = window.grab().save(path);
      window.Quit();
      if (!saved) QApplication::exit(1);
    });
  }
  return QApplication::exec();
}
