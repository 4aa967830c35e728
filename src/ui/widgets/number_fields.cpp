/*
 * Line-edit helpers for numeric fields: text is validated live as it is edited, and reading
 * prefers an exact value kept beside the rounded text. SetNumberField stores the shown text and
 * the double as dynamic properties. ReadNumberField returns that double for as long as the text
 * still equals the stored text, so a field the user did not touch loses nothing to rounding.
 */
#include "ui/widgets/number_fields.h"

#include "util/numtext.h"

#include <QLineEdit>
#include <QVariant>

namespace pelmora {

QString NumberText(int decimals, double value) {
  return QString::fromStdString(FormatFixed(decimals, value));
}

void SetNumberField(QLineEdit* edit, int decimals, double value) {
  const QString text = NumberText(decimals, value);
  edit->setText(text);
  // The stored value goes stale once the text changes; from then on ReadNumberField parses the
  // text instead.
  edit->setProperty("shownText", text);
  edit->setProperty("exactValue", value);
}

QLineEdit* NumberEdit(QWidget* parent, bool whole) {
  auto* edit = new QLineEdit(parent);
  // Runs on every text change, including setText from SetNumberField. It also clears the red style
  // left by MarkField as soon as the text parses.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, whole](const QString& text) {
    const std::string s = text.toLatin1().toStdString();
    double v = 0;
    int n = 0;
    const bool good = whole ? ParseWholeInt(s, n) : ParseWholeReal(s, v);
    edit->setStyleSheet(good ? QString() : QString("QLineEdit { background: #ffd0d0; }"));
    edit->setToolTip(good    ? QString()
                     : whole ? QString("Not a whole number")
                             : QString("Not a number"));
  });
  return edit;
}

bool ReadNumberField(const QLineEdit* edit, const char* caption, double& value, std::string* why) {
  const QVariant shown = edit->property("shownText");
  if (shown.isValid() && shown.toString() == edit->text()) {
    value = edit->property("exactValue").toDouble();
    return true;
  }
  // Text goes through Latin-1, so characters outside it turn into '?' and the text fails to parse.
  if (ParseWholeReal(edit->text().toLatin1().toStdString(), value)) return true;
  if (why) *why = std::string(caption) + ": \"" + edit->text().toStdString() + "\" is not a number";
  return false;
}

bool ReadWholeField(const QLineEdit* edit, const char* caption, int& value, std::string* why) {
  if (ParseWholeInt(edit->text().toLatin1().toStdString(), value)) return true;
  if (why)
    *why = std::string(caption) + ": \"" + edit->text().toStdString() + "\" is not a whole number";
  return false;
}

void MarkField(QLineEdit* edit, const std::string& why) {
  if (!edit) return;
  edit->setStyleSheet(QString("QLineEdit { background: #ffd0d0; }"));
  edit->setToolTip(QString::fromStdString(why));
  edit->setFocus();
}

void MarkFieldOf(const std::string& key,
                 std::initializer_list<std::pair<const char*, QLineEdit*>> fields,
                 const std::string& why) {
  // Marks every field whose key matches; when no key matches, all fields are left as they are.
  for (const auto& [k, edit] : fields)
    if (key == k) MarkField(edit, why);
}

QString CapitalName(const char* name) {
  return QString::fromLatin1(FirstUpper(name).c_str());
}

QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.c_str());
}

std::string FieldText(const QLineEdit* edit) {
  return edit->text().toLatin1().toStdString();
}

} // namespace pelmora
