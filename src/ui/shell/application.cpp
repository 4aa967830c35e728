/*
 * Resets number formatting to the C conventions, both for the C library and for Qt's default
 * locale, then sets the application name and loads the window icon from the program folder.
 */
#include "ui/shell/application.h"

#include "util/folders.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <clocale>

namespace pelmora {

void InitApplication(QApplication&) {
  std::setlocale(LC_NUMERIC, "C");
  QLocale c(QLocale::C);
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  QLocale::setDefault(c);
  QApplication::setApplicationName("Pelmora");
  QApplication::setWindowIcon(QIcon(QString::fromStdString(ProgramFolder() + "pelmora.png")));
}

} // namespace pelmora
