#pragma once
// Number fields of the editors: a line edit that turns light red, with a tip saying why, while
// its text is not a number, and readers that name the field whose text is not one.

#include <QString>
#include <initializer_list>
#include <string>
#include <utility>

class QLineEdit;
class QWidget;

namespace pelmora {

/// A number in fixed-point notation with the given decimals, for a field.
[[nodiscard]] QString NumberText(int decimals, double value);
/// Shows a number with the given decimals and remembers it exactly: reading the field back
/// without an edit gives the exact number, not its rounded text.
void SetNumberField(QLineEdit* edit, int decimals, double value);
/// A line edit for a real number (whole numbers only with whole set).
[[nodiscard]] QLineEdit* NumberEdit(QWidget* parent, bool whole = false);
/// The field's number (the exact one set while the text is as shown); false with "<caption>:
/// "<text>" is not a number" otherwise.
bool ReadNumberField(const QLineEdit* edit, const char* caption, double& value, std::string* why);
bool ReadWholeField(const QLineEdit* edit, const char* caption, int& value, std::string* why);
/// Marks a field light red with the reason as its tip (a number outside its range), until its
/// text is edited; the field of `key` among pairs of record keys and fields, when there is one.
void MarkField(QLineEdit* edit, const std::string& why);
void MarkFieldOf(const std::string& key,
                 std::initializer_list<std::pair<const char*, QLineEdit*>> fields,
                 const std::string& why);
/// A model name as a list shows it, first letter in upper case ("Quadrupole").
[[nodiscard]] QString CapitalName(const char* name);
/// An 8-bit text of the records as the widgets show it.
[[nodiscard]] QString Latin1(const std::string& text);
/// A field's text as the 8-bit text the records store.
[[nodiscard]] std::string FieldText(const QLineEdit* edit);

} // namespace pelmora
