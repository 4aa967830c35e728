/*
 * A modal About box showing the application icon and name, a version line built by
 * AboutVersionLine from the three numbers and the executable's modification time, and a credits
 * text, closed by a single button.
 */
#include "ui/shell/about_dialog.h"

#include "ui/shell/small_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace pelmora {

AboutDialog::AboutDialog(int major, int minor, int build, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Pelmora");
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  auto* name = new QLabel("Pelmora", this);
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPixelSize(19);
  name->setFont(bold);
  name->setStyleSheet("color: navy;");
  // The build time is read from the running executable file's last-modified time, so copying or
  // touching that file changes what is shown.
  const QDateTime built = QFileInfo(QApplication::applicationFilePath()).lastModified();
  auto* version =
      new QLabel(QString::fromStdString(AboutVersionLine(
                     major, minor, build, built.toString("yyyy-MM-dd hh:mm").toStdString())),
                 this);
  version->setObjectName("Version");
  auto* credits = new QLabel("CREDITS", this);
  QFont heading = credits->font();
  heading.setBold(true);
  credits->setFont(heading);
  auto* text = new QPlainTextEdit(this);
  text->setObjectName("cfg");
  // Read-only, so the credits can be selected and copied but not edited.
  text->setReadOnly(true);
  text->setPlainText("Pelmora designs and analyses the ion-optical systems that focus MeV ion "
                     "beams: the probe-forming beamlines "
                     "of nuclear microprobes.\n\n"
                     "Built on free software: Qt 6 (the desktop program), TinyXML-2 (system "
                     "files), CLI11 (the command line), "
                     "nlohmann/json, libpng and cairo (images), Eigen and GoogleTest (tests).\n\n"
                     "Atomic masses: NIST Atomic Weights and Isotopic Compositions with Relative "
                     "Atomic Masses (SRD 144).");
  auto* buttons = new QDialogButtonBox(this);
  // The Close button has the accept role, so pressing it ends the dialog through accept.
  buttons->addButton("Close", QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &AboutDialog::accept);
  auto* head = new QHBoxLayout;
  head->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->addWidget(name);
  titles->addWidget(version);
  head->addLayout(titles, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(credits);
  layout->addWidget(text, 1);
  layout->addWidget(buttons);
  resize(460, 340);
}

} // namespace pelmora
