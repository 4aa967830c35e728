/*
 * Backs the multipole lens editor. MultipoleEditorPresenter copies an element's design record and
 * components when it is built, edits them through the headline, polynomial and per-component
 * calls, and writes them back through Ok and Fill. The panel shows one selected component, and
 * Select takes the shown fields into it through TakeShown before switching. Plot and
 * EffectiveLength work on an excited copy of the selected component made by Excite, while ChangeZ0
 * and SmoothJoins store their adjusted copy back. changed_ is set by the two setters and by Add,
 * Remove, ChangeZ0 and SmoothJoins.
 */
#include "ui/editing/multipole_editor.h"

#include "model/fringe_join.h"
#include "model/value_ranges.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelmora {

namespace {

// The minimum and maximum of the values with 4 decimals and the unit; an empty list shows both as
// 0.
std::string Range(const std::vector<double>& values, const char* unit) {
  const auto [lo, hi] = values.empty() ? std::pair{0.0, 0.0}
                                       : std::pair{*std::min_element(values.begin(), values.end()),
                                                   *std::max_element(values.begin(), values.end())};
  return " field:   Min " + FormatFixed(4, lo) + unit + " Max " + FormatFixed(4, hi) + unit;
}

} // namespace

// A full-strength component whose two ends share fringe coefficients scaled by the length: length
// 0.2 gives Z0 0.06 and ZL 0.16.
TMultipole DefaultComponent(int order, int magElec, double radius, double length) {
  TMultipole m;
  m.order = order;
  m.MagElec = magElec;
  m.ampl = 1;
  m.radius = radius;
  for (int end = 0; end < 2; ++end) {
    m.SetFringeCoefficient(TMultipole::kZ0, end, 0.3 * length);
    m.SetFringeCoefficient(TMultipole::kZL, end, 0.8 * length);
    m.SetFringeCoefficient(TMultipole::kC0, end, -5);
    m.SetFringeCoefficient(TMultipole::kC1, end, 3);
  }
  m.symm = true;
  return m;
}

// Stops at the first text that is not a whole number and names it; the values parsed before it
// have already been written.
bool ReadTableValues(const std::string* texts, int n, double* values, std::string* why) {
  for (int i = 0; i < n; ++i)
    if (!ParseWholeReal(texts[i], values[i])) {
      if (why) *why = "Unrecognised numeric value: " + texts[i];
      return false;
    }
  return true;
}

// p holds two six-coefficient polynomials, I-to-B in 0 to 5 and B-to-I in 6 to 11, and one counts
// as empty when all six are zero. When both are empty the text ends "I-to-B and B-to-I polynomials
// are empty"; when neither is, the result is empty.
std::string PolynomialProblem(const std::array<double, 12>& p) {
  const auto empty = [&](int first) {
    return std::all_of(p.begin() + first, p.begin() + first + 6, [](double c) { return c == 0; });
  };
  const bool first = empty(0), second = empty(6);
  if (!first && !second) return {};
  std::string text = "Polynomial field option is selected but ";
  if (first) text += "I-to-B ";
  if (first && second) text += "and ";
  if (second) text += "B-to-I ";
  text += "polynomial";
  text += first && second ? "s are empty" : " is empty";
  return text;
}

MultipoleEditorPresenter::MultipoleEditorPresenter(const TElement& element) {
  definition_.data = element.data;
  definition_.sys = element.sys;
  for (int i = 0; i < element.MultipoleCount(); ++i)
    components_.push_back(*element.Multipole(i));
  const DesignRecord& d = element.data;
  headline_.order = d.Order;
  headline_.description = std::string(d.Descr, strnlen(d.Descr, sizeof d.Descr));
  // A MagElec of 1 becomes field type 1; any other value is read as 0, the magnetic type.
  headline_.fieldType = d.MagElec == 1 ? 1 : 0;
  headline_.length = d.DesignLength;
  headline_.radius = d.Radius;
  // Zero turns are shown as 13, the same default Fill writes back.
  headline_.turns = d.v[0] == 0 ? 13 : d.v[0];
  headline_.poleTipSource = d.v[13] != 0 ? 1 : 0;
  // v[1] to v[12] hold the polynomials and v[13] the pole-tip source flag.
  for (int k = 0; k < 12; ++k)
    polynomials_[std::size_t(k)] = d.v[1 + k];
  // The lens opens on its main component: the last one of full strength.
  selected_ = 0;
  // selected_ ends on the last component with strength above 0.99, or 0 when none has it.
  for (int i = 0; i < count(); ++i)
    if (components_[std::size_t(i)].ampl > 0.99) selected_ = i;
}

void MultipoleEditorPresenter::SetHeadline(const MultipoleHeadline& h) {
  // changed_ is only ever set here, never cleared.
  if (!(h == headline_)) changed_ = true;
  headline_ = h;
}

void MultipoleEditorPresenter::SetPolynomials(const std::array<double, 12>& p) {
  if (p != polynomials_) changed_ = true;
  polynomials_ = p;
}

std::string MultipoleEditorPresenter::TabCaption(int i) const {
  // An out-of-range tab has an empty caption.
  if (i < 0 || i >= count()) return {};
  return FirstUpper(OrderName(components_[std::size_t(i)].order));
}

ComponentFields MultipoleEditorPresenter::Shown() const {
  ComponentFields f;
  if (components_.empty()) return f;
  const TMultipole& m = components_[std::size_t(selected_)];
  f.radius = m.radius;
  f.phase = m.rho;
  f.strength = m.ampl;
  for (int k = 0; k < 7; ++k) {
    f.entrance[std::size_t(k)] = FormatFixed(4, m.Coefficient(k, TMultipole::kEntrance));
    f.exit[std::size_t(k)] = FormatFixed(4, m.Coefficient(k, TMultipole::kExit));
  }
  f.endsEqual = m.symm;
  // An effective length of 0 is shown as radius times 0.001 plus length: radius 10 and length 0.2
  // show 0.21.
  f.effl = m.effl != 0 ? m.effl : headline_.radius * 0.001 + headline_.length;
  return f;
}

bool MultipoleEditorPresenter::TakeShown(const ComponentFields& f, std::string* why) {
  // With no components there is nothing to take, and this counts as success.
  if (components_.empty()) return true;
  TMultipole& m = components_[std::size_t(selected_)];
  // A cell still showing its value's text keeps the exact value, not the rounded text.
  double entrance[7], exit[7];
  const auto read = [&](const std::array<std::string, 7>& cells, int end, double* out) {
    for (int k = 0; k < 7; ++k) {
      const double now = m.Coefficient(k, end);
      // A cell matching the 4-decimal text of the current value keeps that value: 0.123456 shown
      // as "0.1235" stays 0.123456.
      if (cells[std::size_t(k)] == FormatFixed(4, now))
        out[k] = now;
      else if (!ReadTableValues(&cells[std::size_t(k)], 1, &out[k], why))
        return false;
    }
    return true;
  };
  // Every cell is read before anything is written, so a bad cell leaves the component unchanged.
  if (!read(f.entrance, TMultipole::kEntrance, entrance)) return false;
  // When the ends are equal the exit cells are not read, and the exit takes the entrance values.
  if (!f.endsEqual && !read(f.exit, TMultipole::kExit, exit)) return false;
  m.radius = f.radius;
  m.rho = f.phase;
  m.ampl = f.strength;
  for (int k = 0; k < 7; ++k) {
    m.SetFringeCoefficient(k, TMultipole::kEntrance, entrance[k]);
    m.SetFringeCoefficient(k, TMultipole::kExit, f.endsEqual ? entrance[k] : exit[k]);
  }
  m.symm = f.endsEqual;
  m.effl = f.effl;
  return true;
}

bool MultipoleEditorPresenter::Select(int i, const ComponentFields& shown, std::string* why) {
  if (i < 0 || i >= count()) return false;
  // A bad shown value refuses the switch, and the selection stays where it was.
  if (!TakeShown(shown, why)) return false;
  selected_ = i;
  return true;
}

bool MultipoleEditorPresenter::Add(int order) {
  // Only orders 1 to 6 are accepted, and only while fewer than kMaxComponents exist. The new
  // component gets bore radius 7.5 and the headline's field type and length.
  if (order < 1 || order > 6 || count() >= TElement::kMaxComponents) return false;
  components_.push_back(DefaultComponent(order, headline_.fieldType, 7.5, headline_.length));
  selected_ = count() - 1;
  changed_ = true;
  return true;
}

bool MultipoleEditorPresenter::Remove(std::string* why) {
  // At least one component must remain.
  if (count() <= 1) {
    if (why) *why = "Can't remove all multipoles";
    return false;
  }
  components_.erase(components_.begin() + selected_);
  // Removing the last tab moves the selection onto the new last one.
  selected_ = std::min(selected_, count() - 1);
  changed_ = true;
  return true;
}

void MultipoleEditorPresenter::Excite(TMultipole& m, double excitation) const {
  // The lens's coefficient from the headline, as the element computes it, scaled by the
  // component's relative strength.
  TElement lens;
  lens.data = definition_.data;
  lens.SetKind(kKindMultipole, headline_.fieldType);
  lens.data.Order = headline_.order;
  lens.data.Radius = headline_.radius;
  // The throwaway element is excited with a default Beam, and its coefficient, scaled by ampl,
  // goes into the component copy.
  lens.SetExcitation(excitation, Beam{});
  m.SetCoefficient(m.ampl * lens.coef);
}

ComponentPlot MultipoleEditorPresenter::Plot(const PlotSettings& s) {
  ComponentPlot plot;
  if (components_.empty()) return plot;
  TMultipole m = components_[std::size_t(selected_)];
  Excite(m, s.excitation);
  // Harmonic plots use t = k/180, from 0 to 362/180, a little over one turn in units of pi. Axial
  // plots split zin+zout into 360 steps from one step before -zin, so the last of the 363 points
  // lies one step past zout.
  const int points = 363;
  plot.abscissa.reserve(points);
  for (auto& f : plot.field)
    f.reserve(points);
  const auto add = [&](double t, const Vector3& b) {
    plot.abscissa.push_back(t);
    plot.field[0].push_back(b.x);
    plot.field[1].push_back(b.y);
    plot.field[2].push_back(b.z);
  };
  const double x = s.x_um * 1e-6, y = s.y_um * 1e-6;
  if (s.type == PlotType::Harmonic) {
    plot.axisTitle = "angle (/pi)";
    const double r = s.radius_um * 1e-6;
    for (int k = 0; k < points; ++k) {
      const double t = k / 180.0;
      add(t,
          m.LensField({r * std::cos(M_PI * t), r * std::sin(M_PI * t), s.z}, headline_.fieldType));
    }
  } else {
    plot.axisTitle = "z (m)";
    const double zin = m.Coefficient(TMultipole::kZ0, TMultipole::kEntrance) +
                       m.Coefficient(TMultipole::kZL, TMultipole::kEntrance);
    const double zout = m.Coefficient(TMultipole::kZ0, TMultipole::kExit) +
                        m.Coefficient(TMultipole::kZL, TMultipole::kExit);
    const double step = (zin + zout) / 360;
    for (int k = 0; k < points; ++k) {
      const double z = -zin - step + k * step;
      Vector3 b = m.LensField({x, y, z}, headline_.fieldType);
      // The symmetry plot adds the field at the mirrored point (-x, -y).
      if (s.type == PlotType::Symmetry) b += m.LensField({-x, -y, z}, headline_.fieldType);
      add(z, b);
    }
  }
  const bool magnetic = headline_.fieldType == 0;
  // Measured values are kept as they are for a magnetic lens and multiplied by 1000 for an
  // electrostatic one.
  for (int c = 0; c < 3; ++c)
    for (const auto& [z, value] : measured[std::size_t(c)])
      plot.measured[std::size_t(c)].emplace_back(z, magnetic ? value : value * 1000);
  const char* unit = magnetic ? "T" : "V/m";
  const char* names[3] = {"X", "Y", "Z"};
  for (int c = 0; c < 3; ++c) {
    std::string& title = plot.titles[std::size_t(c)];
    title = std::string(names[c]) + (magnetic ? " Mag" : " Elec") +
            Range(plot.field[std::size_t(c)], unit);
    // Effective lengths are only worked out for axial plots. FieldIntegral's result is ignored,
    // and an effl left at -1 shows as not defined.
    if (s.type != PlotType::Axial) continue;
    double effl = -1;
    (void)m.FieldIntegral(c, x, y, &effl);
    plot.effl[std::size_t(c)] = effl;
    title += effl < 0 ? "\nEffective length: (not defined)"
                      : "\nEffective length: " + FormatFixed(4, effl) + " m";
  }
  return plot;
}

double MultipoleEditorPresenter::EffectiveLength(int component, const PlotSettings& s) {
  // component here is a field component, 0 to 2 for X, Y and Z, not a lens component; an invalid
  // one gives -1.
  if (components_.empty() || component < 0 || component > 2) return -1;
  TMultipole m = components_[std::size_t(selected_)];
  Excite(m, s.excitation);
  double effl = -1;
  (void)m.FieldIntegral(component, s.x_um * 1e-6, s.y_um * 1e-6, &effl);
  return effl;
}

bool MultipoleEditorPresenter::ChangeZ0(int component, double target, const PlotSettings& s) {
  if (components_.empty() || component < 0 || component > 2 || !std::isfinite(target)) return false;
  TMultipole m = components_[std::size_t(selected_)];
  Excite(m, s.excitation);
  // The excited copy, with the coefficient Excite set, replaces the component only when
  // SetZ0ForLength succeeds.
  if (!m.SetZ0ForLength(component, target, s.x_um * 1e-6, s.y_um * 1e-6)) return false;
  components_[std::size_t(selected_)] = m;
  changed_ = true;
  return true;
}

std::string MultipoleEditorPresenter::JoinText() const {
  if (components_.empty()) return {};
  const TMultipole& m = components_[std::size_t(selected_)];
  const bool smooth =
      FringeJoinIsSmooth(m, TMultipole::kEntrance) && FringeJoinIsSmooth(m, TMultipole::kExit);
  return "Join with the body: entrance slope " +
         FormatGeneral(5, FringeJoinSlope(m, TMultipole::kEntrance)) + ", exit " +
         FormatGeneral(5, FringeJoinSlope(m, TMultipole::kExit)) + " per bore radius" +
         (smooth ? " (smooth)" : " (not smooth: the field there is not curl- and divergence-free)");
}

bool MultipoleEditorPresenter::SmoothJoins(std::string* report) {
  if (components_.empty()) return false;
  // Each end is smoothed separately on a copy. An end that fails is reported with its reason and
  // left as it was, and the copy is stored only when at least one end succeeded.
  TMultipole m = components_[std::size_t(selected_)];
  // The effective length on the axis, exactly as the field model's tables give it.
  auto onAxis = [](const TMultipole& c) {
    return EndMoments(c, TMultipole::kEntrance)[0] + EndMoments(c, TMultipole::kExit)[0];
  };
  const double before = onAxis(m);
  std::string text, why;
  bool any = false;
  for (int end = 0; end < 2; ++end) {
    // The slope and Z0 are read before smoothing so the report can show the old and new values.
    const double slope = FringeJoinSlope(m, end), z0 = m.Coefficient(TMultipole::kZ0, end);
    const char* name = end == TMultipole::kEntrance ? "Entrance" : "Exit";
    if (!SmoothFringeJoin(m, end, &why)) {
      text += std::string(name) + ": " + why + "\n";
      continue;
    }
    any = true;
    text += std::string(name) + ": slope " + FormatGeneral(5, slope) +
            " -> 0 per bore radius, Z0 " + FormatFixed(5, z0) + " -> " +
            FormatFixed(5, m.Coefficient(TMultipole::kZ0, end)) + " m\n";
  }
  if (!any) {
    if (report) *report = text;
    return false;
  }
  text += "Effective length on the axis: " + FormatFixed(6, before) + " -> " +
          FormatFixed(6, onAxis(m)) + " m";
  components_[std::size_t(selected_)] = m;
  changed_ = true;
  if (report) *report = text;
  return true;
}

bool MultipoleEditorPresenter::Ok(TElement& element, std::string* why) {
  if (headline_.poleTipSource == 1) {
    const std::string problem = PolynomialProblem(polynomials_);
    if (!problem.empty()) {
      if (why) *why = problem;
      return false;
    }
  }
  // The values must be ones a lens can have: tried on a copy, the element unchanged otherwise.
  {
    // Only the Radius, DesignLength and radius fields get a caption in the refusal; any other
    // field passes nullptr.
    TElement trial(element);
    Fill(trial);
    const RangeProblem p = FirstRangeProblem(trial);
    if (p.range) {
      const char* caption = std::strcmp(p.range->field, "Radius") == 0 ? "Design radius (mm)"
                            : std::strcmp(p.range->field, "DesignLength") == 0 ? "Design length (m)"
                            : std::strcmp(p.range->field, "radius") == 0       ? "Bore radius (mm)"
                                                                               : nullptr;
      const std::string why2 = RangeRefusal(*p.range, p.value, caption);
      if (why)
        *why =
            p.component < 0 ? why2 : "Component " + std::to_string(p.component + 1) + ": " + why2;
      return false;
    }
  }
  Fill(element);
  return true;
}

void MultipoleEditorPresenter::Fill(TElement& element) {
  DesignRecord& d = element.data;
  d = definition_.data;
  // The description is cut to leave room for a terminating NUL.
  const std::size_t n = std::min(headline_.description.size(), sizeof d.Descr - 1);
  std::memset(d.Descr, 0, sizeof d.Descr);
  std::memcpy(d.Descr, headline_.description.data(), n);
  // The kind bit follows the field type: 4 magnetic, 8 electrostatic.
  element.SetKind(kKindMultipole, headline_.fieldType);
  d.Order = headline_.order;
  d.DesignLength = headline_.length;
  d.Radius = headline_.radius;
  // Turns are written only for a magnetic lens, and 0 is written as 13.
  if (headline_.fieldType == 0) d.v[0] = headline_.turns == 0 ? 13 : headline_.turns;
  for (int k = 0; k < 12; ++k)
    d.v[1 + k] = polynomials_[std::size_t(k)];
  d.v[13] = headline_.poleTipSource;
  element.ClearMultipoles();
  // Each stored component takes the headline's field type before it is added to the element.
  for (TMultipole& m : components_) {
    m.MagElec = headline_.fieldType;
    (void)element.AddMultipole(&m);
  }
}

} // namespace pelmora
