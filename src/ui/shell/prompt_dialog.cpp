/*
 * Builds the prompt dialog: a framed label and input line beside a vertical OK and Cancel box. The
 * dialog stays open when the typed line fails PromptAccepts for the expected count of numbers. An
 * event filter on the input clears the red warning background on the next mouse press, so the
 * warning lasts until the user clicks back into the field.
 */
#include "ui/shell/prompt_dialog.h"

#include "ui/shell/small_dialogs.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmora {

PromptDialog::PromptDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Dialog");
  // CustomizeWindowHint with only WindowTitleHint keeps the title bar but shows no minimise,
  // maximise or close button.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  prompt_ = new QLabel(frame);
  input_ = new QLineEdit(frame);
  input_->setObjectName("edInput");
  // Without this filter, eventFilter never sees the clicks that clear the red background.
  input_->installEventFilter(this);
  // The buddy lets the label's mnemonic move the focus to the input.
  prompt_->setBuddy(input_);
  auto* inner = new QVBoxLayout(frame);
  inner->addWidget(prompt_);
  inner->addWidget(input_);
  auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
  // OK is the default, so Enter in the input line calls accept.
  buttons->addButton(QDialogButtonBox::Ok)->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &PromptDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PromptDialog::reject);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addWidget(buttons, 0, Qt::AlignTop);
  setMinimumWidth(360);
  input_->setFocus();
}

void PromptDialog::SetPrompt(const QString& prompt) {
  prompt_->setText(prompt);
}

void PromptDialog::SetText(const QString& text) {
  input_->setText(text);
  input_->setCursorPosition(int(text.size()));
}

QString PromptDialog::Text() const {
  return input_->text();
}

void PromptDialog::accept() {
  // A rejected line leaves the dialog open, so exec does not return, and the input is marked red.
  if (!PromptAccepts(input_->text().toLatin1().toStdString(), expected_)) {
    input_->setStyleSheet("background: #ff8080;");
    return;
  }
  QDialog::accept();
}

bool PromptDialog::eventFilter(QObject* watched, QEvent* event) {
  // The base filter's answer is returned, so the press still reaches the line edit.
  if (watched == input_ && event->type() == QEvent::MouseButtonPress) input_->setStyleSheet({});
  return QDialog::eventFilter(watched, event);
}

} // namespace pelmora
