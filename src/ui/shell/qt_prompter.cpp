/*
 * Shows the engine's messages as a QMessageBox on the user-interface thread. Ask checks the
 * calling thread: from any other thread it hands the question to the application object's thread
 * with a blocking queued call and waits. AskHere maps the message kind to an icon and the button
 * set to standard buttons. It then maps the pressed button back to a MessageAnswer, and uses
 * SafeAnswer for anything else.
 */
#include "ui/shell/qt_prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace pelmora {

MessageAnswer QtPrompter::Ask(const Message& m) {
  // A run on the worker thread asks through the user-interface thread and waits for the answer.
  if (QThread::currentThread() != QApplication::instance()->thread()) {
    // The answer starts as SafeAnswer for these buttons, and that value is returned if the lambda
    // never runs.
    MessageAnswer answer = SafeAnswer(m.buttons);
    // BlockingQueuedConnection holds the worker until the lambda has run on the user-interface
    // thread, so capturing m and answer by reference is valid.
    QMetaObject::invokeMethod(
        QApplication::instance(), [this, &m, &answer] { answer = AskHere(m); },
        Qt::BlockingQueuedConnection);
    return answer;
  }
  return AskHere(m);
}

MessageAnswer QtPrompter::AskHere(const Message& m) {
  // The box is parented to the given widget, and exec runs a local event loop until a button is
  // pressed.
  QMessageBox box(parent_);
  box.setWindowTitle(QString::fromStdString(m.caption));
  // The caption is converted from UTF-8 and the text from Latin-1.
  box.setText(QString::fromLatin1(m.text.c_str()));
  switch (m.kind) {
  case MessageKind::Warning:
    box.setIcon(QMessageBox::Warning);
    break;
  case MessageKind::Error:
    box.setIcon(QMessageBox::Critical);
    break;
  case MessageKind::Confirmation:
    box.setIcon(QMessageBox::Question);
    break;
  case MessageKind::Information:
    box.setIcon(QMessageBox::Information);
    break;
  }
  switch (m.buttons) {
  case MessageButtons::Ok:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  case MessageButtons::YesNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    break;
  case MessageButtons::RetryIgnoreClose:
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Close);
    break;
  }
  switch (box.exec()) {
  case QMessageBox::Yes:
    return MessageAnswer::Yes;
  case QMessageBox::No:
    return MessageAnswer::No;
  case QMessageBox::Retry:
    return MessageAnswer::Retry;
  case QMessageBox::Ignore:
    return MessageAnswer::Ignore;
  case QMessageBox::Close:
    return MessageAnswer::Close;
  case QMessageBox::Ok:
    return MessageAnswer::Ok;
  default:
    return SafeAnswer(m.buttons); // closed with the window's button
  }
}

} // namespace pelmora
