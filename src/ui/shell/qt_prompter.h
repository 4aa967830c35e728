#pragma once
// Message boxes for the engine's questions and messages: QMessageBox on the user-interface
// thread, with the buttons and the kind the engine asks for.

#include "base/report.h"

class QWidget;

namespace pelmora {

class QtPrompter : public Prompter {
public:
  explicit QtPrompter(QWidget* parent) : parent_(parent) { SetPrompter(this); }
  ~QtPrompter() override { SetPrompter(nullptr); }
  MessageAnswer Ask(const Message& message) override;

private:
  MessageAnswer AskHere(const Message& message);
  QWidget* parent_;
};

} // namespace pelmora
