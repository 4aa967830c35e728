#pragma once
// What every Pelmora program with windows does after creating its QApplication.

class QApplication;

namespace pelmora {

/// Numbers in files and fields are written and read with "." whatever the user's language: Qt
/// has just set the C library's locale from the environment, so LC_NUMERIC goes back to "C",
/// and Qt's own default locale becomes C for edit fields. Also the name and icon.
void InitApplication(QApplication& app);

} // namespace pelmora
