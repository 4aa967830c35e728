#pragma once
// The detail dialogs of the source, slits, beam tubes and link blocks. Each shows its own copy
// of the element's values and writes them into the element only on OK; each says whether an
// edit was made.

#include <QDialog>
#include <string>

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

namespace pelmora {

class TElement;
class TSystem;
class TpmParam;

class DetailDialogBase : public QDialog {
public:
  [[nodiscard]] bool changed() const { return changed_; }
  void accept() override;

protected:
  DetailDialogBase(TElement& element, QWidget* parent);
  /// The fields into the element; false with the reason (the element unchanged).
  virtual bool Store(std::string* why) = 0;
  /// OK and Cancel under the dialog's content.
  void AddButtons(QBoxLayout* layout);
  /// Every edit of these sets the changed flag (connect after filling).
  void Watch(QLineEdit* edit);
  void Watch(QComboBox* list);
  void Watch(QAbstractButton* button);

  TElement& element_;
  bool changed_ = false;
};

class SourceDialog : public DetailDialogBase {
public:
  SourceDialog(TElement& element, QWidget* parent = nullptr);

private:
  bool Store(std::string* why) override;
  QLineEdit* description_;
  QLineEdit *a_, *z_, *q_, *energy_, *mass_;
  QRadioButton *fromTables_, *given_;
  QLineEdit *width_[2], *angle_[2], *spreadKeV_, *spreadPct_;
};

class SlitDialog : public DetailDialogBase {
public:
  SlitDialog(TElement& element, QWidget* parent = nullptr);

private:
  bool Store(std::string* why) override;
  void ShowType(int type);
  QLineEdit* description_;
  QComboBox* type_;
  QGroupBox *widths_, *bars_;
  QLineEdit *width_[2], *bar_[2];
  QWidget* fileRow_;
  QLineEdit* file_;
};

class TubeDialog : public DetailDialogBase {
public:
  TubeDialog(TElement& element, QWidget* parent = nullptr);

private:
  bool Store(std::string* why) override;
  QLineEdit* description_;
  QComboBox* type_;
  QLineEdit *aperture_[2], *length_;
};

class LinkDialog : public DetailDialogBase {
public:
  LinkDialog(TElement& element, const TpmParam& dictionary, const TSystem& system,
             QWidget* parent = nullptr);

private:
  bool Store(std::string* why) override;
  void Colour(int row);
  const TpmParam& dictionary_;
  const TSystem& system_;
  QLineEdit *value_, *shift_, *rippleAbs_, *rippleRel_;
  QToolButton* sign_;
  QComboBox* ripple_;
  QLineEdit* reference_[5];
  QComboBox* op_[5];
  QLineEdit* number_[5];
};

} // namespace pelmora
