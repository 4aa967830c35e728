#pragma once
// The multipole editor's logic: the headline of a lens and its harmonic components, edited on
// private copies that reach the element only on OK, and the field plots of the component shown
// (on the axis, as a symmetry check, or around a circle) with its effective length.

#include "model/element.h"
#include "model/multipole.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

struct MultipoleHeadline {
  int order = 2; ///< order index, 1 dipole .. 6 twelve-pole
  std::string description;
  int fieldType = 0;     ///< 0 magnetic, 1 electrostatic
  double length = 0;     ///< design length, m
  double radius = 0;     ///< design radius, mm
  double turns = 13;     ///< design turns per pole (0 shown as 13)
  int poleTipSource = 0; ///< 0 "Turns and radius", 1 "Polynomial"
  bool operator==(const MultipoleHeadline&) const = default;
};

/// One component as its tab shows it; the fringe tables are texts, read on taking.
struct ComponentFields {
  double radius = 0;                   ///< bore radius, mm
  double phase = 0;                    ///< degrees
  double strength = 0;                 ///< relative strength
  std::array<std::string, 7> entrance; ///< Z0, ZL, C0..C4
  std::array<std::string, 7> exit;
  bool endsEqual = false;
  double effl = 0; ///< effective length, m (a stored 0 shown as the design radius + length)
};

enum class PlotType { Axial = 0, Symmetry = 1, Harmonic = 2 };

struct PlotSettings {
  PlotType type = PlotType::Axial;
  double excitation = 0.5; ///< T or kV
  double x_um = 500, y_um = 500;
  double radius_um = 500; ///< harmonic plot
  double z = 0;           ///< harmonic plot, m
};

struct ComponentPlot {
  std::vector<double> abscissa;             ///< z (m) or angle (/pi)
  std::array<std::vector<double>, 3> field; ///< x, y, z components
  std::array<std::string, 3> titles;
  std::array<double, 3> effl{-1, -1, -1}; ///< effective length per component, -1 not defined
  std::string axisTitle;                  ///< "z (m)" or "angle (/pi)"
  /// The measured points of each component in the plot's units (kV/m profiles of an
  /// electrostatic lens turned into V/m).
  std::array<std::vector<std::pair<double, double>>, 3> measured;
};

/// The three measured profiles (X, Y, Z), each (z m, field) points; field in T, or kV/m for an
/// electrostatic lens.
using MeasuredProfiles = std::array<std::vector<std::pair<double, double>>, 3>;

class MultipoleEditorPresenter {
public:
  explicit MultipoleEditorPresenter(const TElement& element);

  [[nodiscard]] const MultipoleHeadline& headline() const { return headline_; }
  /// The headline as the fields show it; a difference sets the changed flag.
  void SetHeadline(const MultipoleHeadline& h);
  [[nodiscard]] bool changed() const { return changed_; }
  void MarkChanged() { changed_ = true; }

  [[nodiscard]] int count() const { return int(components_.size()); }
  [[nodiscard]] int selected() const { return selected_; }
  [[nodiscard]] std::string TabCaption(int i) const;
  [[nodiscard]] ComponentFields Shown() const;
  /// Reads the fields into the shown component; false with "Unrecognised numeric value: <text>"
  /// for the first table cell that is not a number (the component keeps its old values).
  bool TakeShown(const ComponentFields& fields, std::string* why);
  /// Switches to component i after taking the shown one; refused (false, the tab stays) when the
  /// shown one cannot be read, so that its edit is not lost.
  bool Select(int i, const ComponentFields& shown, std::string* why);
  /// Appends a component of an order with the editor's defaults and shows it; false for the
  /// empty order (0).
  bool Add(int order);
  /// "Can't remove all multipoles" when one is left; otherwise removes the shown component.
  bool Remove(std::string* why);

  /// The plots of the shown component at an excitation (as the element scales it).
  [[nodiscard]] ComponentPlot Plot(const PlotSettings& s);
  /// The effective length of one field component (0 x, 1 y, 2 z) of the shown component at
  /// (x, y) of the settings; -1 when not defined.
  [[nodiscard]] double EffectiveLength(int component, const PlotSettings& s);
  /// Moves Z0 so that the effective length becomes target; false when it cannot.
  bool ChangeZ0(int component, double target, const PlotSettings& s);
  /// The shown component's joins: "Join with the body: entrance slope -1.6495, exit -1.6495 per
  /// bore radius (not smooth)" or "... smooth".
  [[nodiscard]] std::string JoinText() const;
  /// "Smooth the join": refits both ends of the shown component to a smooth factor with the same
  /// field integral and first moment; *report says what moved (slopes, edges, the effective
  /// length on the axis). False, with the reason, when both ends are smooth already.
  bool SmoothJoins(std::string* report);

  /// The two polynomials, B(I) then I(B), six coefficients each.
  [[nodiscard]] const std::array<double, 12>& polynomials() const { return polynomials_; }
  void SetPolynomials(const std::array<double, 12>& p);

  MeasuredProfiles measured;

  /// OK: false with the reason (an empty polynomial while "Polynomial" is chosen, a value that a
  /// lens cannot have: a design radius, length or bore radius of 0 or less); otherwise the
  /// headline and the components replace the element's (a copy being edited).
  bool Ok(TElement& element, std::string* why);

private:
  /// Writes the headline and the components into an element.
  void Fill(TElement& element);
  /// The component coefficient of the shown component at an excitation, as the lens scales it.
  void Excite(TMultipole& m, double excitation) const;

  TElement definition_; // the headline record, without components
  std::vector<TMultipole> components_;
  MultipoleHeadline headline_;
  std::array<double, 12> polynomials_{};
  int selected_ = 0;
  bool changed_ = false;
};

/// A new component as the editors make it: relative strength 1, phase 0, at both ends
/// Z0 = 0.3 x length, ZL = 0.8 x length, C0 = -5, C1 = 3, the other coefficients 0, ends equal.
[[nodiscard]] TMultipole DefaultComponent(int order, int magElec, double radius, double length);

/// "Polynomial field option is selected but ... is empty", or empty when both polynomials have a
/// non-zero coefficient.
[[nodiscard]] std::string PolynomialProblem(const std::array<double, 12>& p);

/// The values of a table of texts, each one number; false with "Unrecognised numeric value: "
/// and the first text that is not.
bool ReadTableValues(const std::string* texts, int n, double* values, std::string* why);

} // namespace pelmora
