#pragma once
// "About": the program's name and version, and its credits.

#include <QDialog>

namespace pelmora {

class AboutDialog : public QDialog {
public:
  AboutDialog(int major, int minor, int build, QWidget* parent = nullptr);
};

} // namespace pelmora
