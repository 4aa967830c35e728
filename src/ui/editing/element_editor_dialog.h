#pragma once
// The element editor dialog over its presenter: kind, description, headline values and, for an
// element of the system, its place there. Number fields that do not hold a number keep the
// dialog open and say which.

#include "ui/editing/element_editor.h"

#include <QDialog>
#include <memory>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabBar;

namespace pelmora {

class TpmParam;

class ElementEditorDialog : public QDialog {
public:
  /// element: the element to edit (null: a new one); number: its number in the system (0: a
  /// free-standing element).
  /// dictionary: for a link block's references (the link editor needs it and a system).
  ElementEditorDialog(TElement* element, const TSystem* system, int number,
                      const TpmParam* dictionary, std::string userDataFolder,
                      QWidget* parent = nullptr);
  ~ElementEditorDialog() override;
  [[nodiscard]] ElementEditorPresenter& presenter() { return *presenter_; }
  void accept() override;

private:
  void Show(const ElementEditorValues& v);
  /// The fields into values; false with the first field that holds no number.
  bool Read(ElementEditorValues& v, std::string* why) const;
  /// Read, into the presenter; false (and the reason told) when a field holds no number.
  bool TakeFields();
  void Load();
  void Save();
  void UnitChanged(int index);
  void EditDetails();

  std::unique_ptr<ElementEditorPresenter> presenter_;
  bool inSystem_;
  const TSystem* system_;
  const TpmParam* dictionary_;
  std::string userData_;
  QComboBox* type_;
  QLineEdit* description_;
  QGroupBox* headline_;
  QTabBar* field_;
  QComboBox* order_;
  QLineEdit *length_, *radius_, *turns_;
  QGroupBox* placement_ = nullptr;
  QLineEdit *cen_ = nullptr, *rot_ = nullptr, *sysDescr_ = nullptr;
  QLineEdit* translation_[3] = {};
  QLineEdit* rotation_[3] = {};
  QLineEdit* excitation_ = nullptr;
  QLabel* excitationLabel_ = nullptr;
  QTabBar* unit_ = nullptr;
  QGroupBox* rotationGroup_ = nullptr;
};

} // namespace pelmora
