#pragma once
// The main window as the widget tests start it: shown, started up, on the example triplet.

#include "app/session.h"
#include "files/system_file.h"
#include "ui/shell/main_window.h"

#include <string>

namespace pelmora::test {

/// The example triplet in the session's program folder.
inline std::string ExampleTriplet(Session& session) {
  return session.folders().program + "Examples/MicroprobeTriplet.pvsx";
}

/// Shows the window, runs its start-up and loads the example triplet; false when it cannot be read.
inline bool StartOnExample(MainWindow& window) {
  window.show();
  window.presenter().StartUp();
  return LoadSystem(window.session().system(), ExampleTriplet(window.session()));
}

} // namespace pelmora::test
