#pragma once
// The widget tests' application: one per test program, on Qt's offscreen platform, set up as the
// desktop program sets itself up; and a wait that keeps the event loop going.

#include "ui/shell/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

namespace pelmora::test {

/// german: a user with a German desktop (Qt takes the decimal comma from the environment).
inline QApplication& TestApplication(bool german = false) {
  static int argc = 1;
  static char name[] = "widget_test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (german) {
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
  }
  // Never destroyed: at exit Qt's own statics are gone before a static application would be.
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    InitApplication(*a);
    return a;
  }();
  return *app;
}

/// Runs the event loop for a while.
inline void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

} // namespace pelmora::test
