#pragma once
// The one-line prompt: a label, an input line, OK and Cancel. With an expected count of numbers
// a line with fewer stays, its input turned red until it is clicked again.

#include <QDialog>

class QLabel;
class QLineEdit;

namespace pelmora {

class PromptDialog : public QDialog {
public:
  explicit PromptDialog(QWidget* parent = nullptr);
  void SetPrompt(const QString& prompt);
  /// The default text, the caret at its end.
  void SetText(const QString& text);
  [[nodiscard]] QString Text() const;
  void SetExpectedNumbers(int n) { expected_ = n; }
  void accept() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLabel* prompt_;
  QLineEdit* input_;
  int expected_ = 0;
};

} // namespace pelmora
