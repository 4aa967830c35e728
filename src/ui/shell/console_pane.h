#pragma once
// The console pane: the console's lines in green on black, the caret always at the end of the
// input line; keys and clicks go to the presenter.

#include "ui/shell/console_presenter.h"

#include <QPlainTextEdit>

namespace pelmora {

class ConsolePane : public QPlainTextEdit, public ConsoleView {
public:
  explicit ConsolePane(QWidget* parent = nullptr);
  void SetPresenter(ConsolePresenter* presenter) { presenter_ = presenter; }
  void ShowLines(const std::deque<std::string>& lines) override;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

private:
  ConsolePresenter* presenter_ = nullptr;
};

} // namespace pelmora
