/*
 * A plain-text widget that shows the console model's lines and passes every key, click and paste
 * to the presenter set through SetPresenter, so it never edits its own text. ShowLines replaces
 * the whole document each time and scrolls to the bottom. Latin-1 is the encoding both ways.
 */
#include "ui/shell/console_pane.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>

namespace pelmora {

ConsolePane::ConsolePane(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("console");
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  setFont(font);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::black);
  p.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00)); // lime
  setPalette(p);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
  setTabChangesFocus(false);
}

void ConsolePane::ShowLines(const std::deque<std::string>& lines) {
  QString text;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) text += '\n';
    // Each byte becomes one Latin-1 character, and lines are joined with '\n', so the last line
    // gets no trailing break.
    text += QString::fromLatin1(lines[k].data(), qsizetype(lines[k].size()));
  }
  setPlainText(text);
  moveCursor(QTextCursor::End);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ConsolePane::keyPressEvent(QKeyEvent* event) {
  // Until SetPresenter is called, every key is swallowed and the shown text cannot change.
  if (!presenter_) return;
  using Key = ConsolePresenter::Key;
  switch (event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    presenter_->Press(Key::Enter);
    return;
  case Qt::Key_Up:
    presenter_->Press(Key::Up);
    return;
  case Qt::Key_Down:
    presenter_->Press(Key::Down);
    return;
  case Qt::Key_Left:
    presenter_->Press(Key::Left);
    return;
  case Qt::Key_Right:
    presenter_->Press(Key::Right);
    return;
  case Qt::Key_Backspace:
    presenter_->Press(Key::Backspace);
    return;
  default:
    break;
  }
  // Only Copy reaches the base class, so a selection can go to the clipboard; other shortcuts fall
  // through to the typed-text check.
  if (event->matches(QKeySequence::Copy)) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    // paste() ends in insertFromMimeData below, so clipboard text takes the same route as typed
    // text.
    paste();
    return;
  }
  // Commands are 8-bit text: characters beyond Latin-1 are left out.
  const QString typed = event->text();
  const QByteArray latin = typed.toLatin1();
  if (!typed.isEmpty() && typed.size() == latin.size()) presenter_->Type(latin.toStdString());
}

void ConsolePane::mouseReleaseEvent(QMouseEvent* event) {
  // A selection may be copied; a plain click puts the caret back at the end.
  QPlainTextEdit::mouseReleaseEvent(event);
  if (!textCursor().hasSelection() && presenter_) presenter_->Click();
}

void ConsolePane::insertFromMimeData(const QMimeData* source) {
  // Pasted or dropped text goes to the presenter, not into the document; Type then removes line
  // breaks and other control characters.
  if (presenter_ && source->hasText()) presenter_->Type(source->text().toLatin1().toStdString());
}

} // namespace pelmora
