#pragma once
// The element editor's logic. It edits a private copy of the element: "Edit details", "Load
// from file" and every typed value change only the copy, and OK writes the copy back into the
// element; Cancel leaves the element byte for byte as it was. The kind of an element in a system
// cannot break the system's rules: the source stays a source, and no other element becomes one.

#include <memory>
#include <string>

namespace pelmora {

class TElement;
class TSystem;

/// What the editor's fields show.
struct ElementEditorValues {
  int kind = -1;           ///< -1: not chosen yet
  std::string description; ///< long description (at most 79 characters kept)
  int fieldType = 0;       ///< 0 magnetic, 1 electrostatic
  int order = 2;           ///< order index (2 quadrupole)
  double length = 0.1;     ///< design length, m
  double radius = 7.5;     ///< design radius, mm
  double turns = 13;       ///< design turns per pole
  // Parameters within the system.
  double cen = 0;             ///< distance from the source, m
  double axialRot = 0;        ///< in the angle unit shown
  std::string sysDescr;       ///< at most 63 characters kept
  double translation[3] = {}; ///< um
  double rotation[3] = {};    ///< in the angle unit shown
  double excitation = 0;      ///< a multipole's pole-tip field (T) or voltage (kV)
  bool operator==(const ElementEditorValues&) const = default;
};

class ElementEditorPresenter {
public:
  /// element: the element to edit (null: a new one, for a file to be loaded or a kind chosen).
  /// inSystem: it belongs to `system`, whose rules its kind must keep.
  ElementEditorPresenter(TElement* element, bool inSystem, const TSystem* system);
  ~ElementEditorPresenter();

  [[nodiscard]] const ElementEditorValues& values() const { return values_; }
  /// The fields as the user left them; a difference from what was shown sets the changed flag.
  void SetValues(const ElementEditorValues& values);
  [[nodiscard]] bool changed() const { return changed_; }
  /// The angle unit of the fields: mr (false) or degrees (true); the shown angles convert.
  void SetDegrees(bool degrees);
  [[nodiscard]] bool degrees() const { return degrees_; }

  /// Reads an element file into the copy; a file that cannot be read changes nothing.
  bool LoadFromFile(const std::string& path, std::string* why);
  /// Takes the fields into the copy and writes it to an element file.
  bool SaveToFile(const std::string& path, std::string* why);
  /// The copy being edited (for the detail dialogs, which work on it).
  [[nodiscard]] TElement& copy() { return *copy_; }

  /// "Edit details": takes the fields into the copy (a new element, whose kind was not chosen
  /// before, also gets its kind's defaults) and returns the kind whose detail dialog is to work
  /// on copy(); -1 when the kind has none.
  int BeginDetails();
  /// The detail dialog ended; a new element whose dialog was cancelled goes back to no kind.
  void EndDetails(bool ok, bool changed);

  /// OK: the fields into the copy, the kind checked against the system, then the copy into the
  /// element. False with the reason, and the element unchanged, when the kind is not allowed.
  bool Ok(std::string* why);

private:
  void ShowCopy();
  void TakeValues(TElement& into) const;
  [[nodiscard]] double AngleFactor() const;

  TElement* element_;
  bool inSystem_;
  const TSystem* system_;
  std::unique_ptr<TElement> copy_;
  ElementEditorValues values_;
  bool changed_ = false;
  bool degrees_ = false;
  bool detailsOfNew_ = false;
};

/// A new element as the editor starts it: kind not chosen, quadrupole order, 0.1 m, 7.5 mm, 13
/// turns per pole.
void SetNewElementDefaults(TElement& e);

/// Copies an element's records and components into another element (derived values follow).
void CopyElementDefinition(TElement& into, const TElement& from);

} // namespace pelmora
