/*
 * Tests for MultipoleEditorPresenter, run on a two-component magnetic lens (a quadrupole and an
 * octupole) that each test builds fresh, so no state carries between tests. The presenter shows
 * the selected component as ComponentFields strings and the element's header as a
 * MultipoleHeadline. Select and TakeShown read edited strings back, and a refusal comes back as a
 * message in `why`. Ok is the step that writes into a target element, and it can also refuse with
 * a reason. Plot, JoinText and SmoothJoins work on the presenter's own copy of the data.
 */
#include "ui/editing/multipole_editor.h"
#include "util/numtext.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Gives both ends (0 and 1) the same fringe coefficients and sets symm, so the component opens
// with its ends equal. The radius of 5 matches the lens's design radius.
TMultipole Component(int order, double ampl, double z0, double zl) {
  TMultipole m;
  m.order = order;
  m.ampl = ampl;
  m.radius = 5;
  for (int end = 0; end < 2; ++end) {
    m.SetFringeCoefficient(TMultipole::kZ0, end, z0);
    m.SetFringeCoefficient(TMultipole::kZL, end, zl);
    m.SetFringeCoefficient(TMultipole::kC0, end, 0.2);
    m.SetFringeCoefficient(TMultipole::kC1, end, 3);
    m.SetFringeCoefficient(TMultipole::kC2, end, 0.3);
  }
  m.symm = true;
  return m;
}

// A magnetic quadrupole lens of 5 mm design radius with a quadrupole (1) and an octupole (0.05).
TElement Lens(int magElec = 0) {
  // v[0] is what the headline shows as turns (20 in the first test). The results of AddMultipole
  // are discarded, so the tests rely on count() to see both components.
  TElement e;
  e.SetKind(kKindMultipole, magElec);
  e.data.Order = 2;
  e.data.Radius = 5;
  e.data.DesignLength = 0.06;
  e.data.v[0] = 20;
  const TMultipole q = Component(2, 1, 0.03, 0.08), o = Component(4, 0.05, 0.03, 0.08);
  (void)e.AddMultipole(&q);
  (void)e.AddMultipole(&o);
  return e;
}

// The fields are four-decimal text: a Z0 of 0.03 is shown as "0.0300".
TEST(MultipoleEditor, OpensOnTheMainComponent) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  EXPECT_EQ(editor.count(), 2);
  EXPECT_EQ(editor.selected(), 0);
  EXPECT_EQ(editor.TabCaption(0), "Quadrupole");
  EXPECT_EQ(editor.TabCaption(1), "Octupole");
  EXPECT_EQ(editor.headline().turns, 20);
  EXPECT_EQ(editor.Shown().entrance[0], "0.0300");
  EXPECT_FALSE(editor.changed());
}

// While endsEqual holds, exit cells are ignored and the entrance is copied. Switching to tab 1 and
// back shows exit[0] as the entrance's 0.12. After that, a comma decimal is refused and the
// selection stays on tab 0.
TEST(MultipoleEditor, EndsEqualCopiesTheEntranceAndABadCellKeepsTheTab) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  ComponentFields f = editor.Shown();
  f.entrance[0] = "0.12";
  f.exit[0] = "7"; // disabled while the ends are equal
  std::string why;
  ASSERT_TRUE(editor.Select(1, f, &why)) << why;
  ASSERT_TRUE(editor.Select(0, editor.Shown(), &why));
  EXPECT_EQ(editor.Shown().exit[0], "0.1200");

  f = editor.Shown();
  f.endsEqual = false;
  f.exit[3] = "3,5";
  EXPECT_FALSE(editor.Select(1, f, &why));
  EXPECT_EQ(why, "Unrecognised numeric value: 3,5");
  EXPECT_EQ(editor.selected(), 0); // the edit can still be mended
  f.exit[3] = "3.5";
  EXPECT_TRUE(editor.Select(1, f, &why));
}

// Add(0) is the empty entry and adds nothing. Add(3) appends a third component and selects it at
// index 2. The lens then has three components, so two removals succeed and the third is refused.
TEST(MultipoleEditor, AddAndRemove) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  EXPECT_FALSE(editor.Add(0)); // the empty entry adds nothing
  ASSERT_TRUE(editor.Add(3));
  EXPECT_EQ(editor.selected(), 2);
  const ComponentFields f = editor.Shown();
  EXPECT_EQ(f.radius, 7.5);
  EXPECT_EQ(f.entrance[0], "0.0180"); // 0.3 x 0.06
  EXPECT_EQ(f.entrance[1], "0.0480");
  EXPECT_EQ(f.entrance[2], "-5.0000");
  std::string why;
  ASSERT_TRUE(editor.Remove(&why));
  ASSERT_TRUE(editor.Remove(&why));
  EXPECT_FALSE(editor.Remove(&why));
  EXPECT_EQ(why, "Can't remove all multipoles");
  EXPECT_EQ(editor.count(), 1);
}

// The 12 coefficients hold two polynomials. Index 0 belongs to I-to-B and index 7 to B-to-I, as
// the messages show when each is filled alone.
TEST(MultipoleEditor, PolynomialMessages) {
  std::array<double, 12> p{};
  EXPECT_EQ(PolynomialProblem(p),
            "Polynomial field option is selected but I-to-B and B-to-I polynomials are empty");
  p[7] = 1;
  EXPECT_EQ(PolynomialProblem(p),
            "Polynomial field option is selected but I-to-B polynomial is empty");
  p[0] = 0.5; // C0 alone fills the first
  EXPECT_EQ(PolynomialProblem(p), "");
  p[7] = 0;
  EXPECT_EQ(PolynomialProblem(p),
            "Polynomial field option is selected but B-to-I polynomial is empty");

  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  MultipoleHeadline h = editor.headline();
  h.poleTipSource = 1;
  editor.SetHeadline(h);
  TElement into = lens;
  std::string why;
  EXPECT_FALSE(editor.Ok(into, &why));
  EXPECT_EQ(why, "Polynomial field option is selected but I-to-B and B-to-I polynomials are empty");
}

// The span is 0.22 m cut into 360 steps, with one extra step beyond each end: 362 steps, so 363
// points. The harmonic plot reuses 363 points at 1/180 pi apart, from 0 to 362/180.
TEST(MultipoleEditor, AxialPlotSpanAndHarmonicAngles) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  PlotSettings s;
  ComponentPlot plot = editor.Plot(s);
  ASSERT_EQ(plot.abscissa.size(), 363u);
  const double step = 0.22 / 360;
  EXPECT_NEAR(plot.abscissa.front(), -0.11 - step, 1e-12);
  EXPECT_NEAR(plot.abscissa.back(), 0.11 + step, 1e-12);
  EXPECT_EQ(plot.axisTitle, "z (m)");
  s.type = PlotType::Harmonic;
  plot = editor.Plot(s);
  ASSERT_EQ(plot.abscissa.size(), 363u);
  EXPECT_DOUBLE_EQ(plot.abscissa.back(), 362.0 / 180);
  EXPECT_EQ(plot.axisTitle, "angle (/pi)");
  EXPECT_EQ(plot.titles[0].find('\n'), std::string::npos); // no effective length off the axis plot
}

// With the octupole removed, the plot must match LocalField sampled at every 40th point. Index 181
// is z = 0, since -0.11 - step + 181 step = 0.
TEST(MultipoleEditor, ThePlotIsTheLenssFieldAndTheEffectiveLengthItsIntegral) {
  // A lens of the quadrupole alone, at 0.5 T: the plot equals the element's own field.
  TElement lens = Lens();
  (void)lens.RemoveMultipole(lens.Multipole(1));
  MultipoleEditorPresenter editor(lens);
  PlotSettings s; // axial, 0.5 T, (500, 500) um
  const ComponentPlot plot = editor.Plot(s);
  lens.SetExcitation(0.5, Beam{});
  for (std::size_t k = 0; k < plot.abscissa.size(); k += 40) {
    const Vector3 b = lens.LocalField(kMagnetic, {500e-6, 500e-6, plot.abscissa[k]});
    EXPECT_DOUBLE_EQ(plot.field[0][k], b.x);
    EXPECT_DOUBLE_EQ(plot.field[1][k], b.y);
  }
  // In the body a quadrupole's |By| at x = 0.5 mm is G x = (0.5 T / 5 mm) x 0.5 mm.
  EXPECT_NEAR(std::fabs(plot.field[1][181]), 0.05, 1e-9);
  // The effective length: integral of By along z over its central value (trapezoid on a fine grid).
  double integral = 0;
  // The trapezoid uses 20000 intervals of 2e-5 m over -0.2..0.2 m, with half weight at both ends.
  const int n = 20000;
  const double z0 = -0.2, dz = 0.4 / n;
  for (int k = 0; k <= n; ++k) {
    const double w = (k == 0 || k == n) ? 0.5 : 1;
    integral += w * lens.LocalField(kMagnetic, {500e-6, 500e-6, z0 + k * dz}).y * dz;
  }
  // The effective length is the integral divided by By at the centre.
  const double effl = integral / lens.LocalField(kMagnetic, {500e-6, 500e-6, 0}).y;
  EXPECT_NEAR(plot.effl[1], effl, 2e-4);
  EXPECT_NE(plot.titles[1].find("\nEffective length: " + FormatFixed(4, plot.effl[1]) + " m"),
            std::string::npos)
      << plot.titles[1];
  EXPECT_EQ(plot.titles[1].rfind("Y Mag field:   Min ", 0), 0u) << plot.titles[1];
}

// fieldType 1 turns the lens electrostatic. A measured point entered as 2.0 is plotted as 2000,
// and Ok must then set the kind bit and MagElec of every component.
TEST(MultipoleEditor, OkWritesTheEditsAndAnElectrostaticLensGetsItsKindBit) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  MultipoleHeadline h = editor.headline();
  h.fieldType = 1;
  h.description = "electrostatic now";
  editor.SetHeadline(h);
  editor.measured[1] = {{0.0, 2.0}};
  EXPECT_EQ(editor.Plot(PlotSettings{}).measured[1].front().second, 2000); // kV/m against V/m
  TElement into = lens;
  std::string why;
  ASSERT_TRUE(editor.Ok(into, &why)) << why;
  EXPECT_EQ(into.KindBit(), kMaskElectric);
  EXPECT_STREQ(into.data.Descr, "electrostatic now");
  ASSERT_EQ(into.MultipoleCount(), 2);
  EXPECT_EQ(into.Multipole(1)->order, 4);
  EXPECT_EQ(into.Multipole(1)->MagElec, 1);
}

// Each bad header value must be refused with a message that starts with the given text (rfind at 0
// is a prefix test). The design length must stay as it was.
TEST(MultipoleEditor, OkRefusesValuesALensCannotHave) {
  const TElement lens = Lens();
  struct Case {
    double length, radius;
    const char* why;
  } cases[] = {
      {-0.1, 5, "Design length (m) is -0.1 m: the design length of a lens must be above 0 m"},
      {0.1, 0, "Design radius (mm) is 0 mm: the design radius must be above 0 mm"}};
  for (const Case& c : cases) {
    MultipoleEditorPresenter editor(lens);
    MultipoleHeadline h = editor.headline();
    h.length = c.length;
    h.radius = c.radius;
    editor.SetHeadline(h);
    TElement into = lens;
    std::string why;
    EXPECT_FALSE(editor.Ok(into, &why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_EQ(into.data.DesignLength, lens.data.DesignLength); // unchanged
  }
  // A component's bore radius of 0, and a negative fringe length.
  MultipoleEditorPresenter editor(lens);
  // A bore radius of 0 passes TakeShown and is only refused by Ok. The message numbers the
  // components from 1, so index 0 is "Component 1".
  ComponentFields f = editor.Shown();
  f.radius = 0;
  std::string why;
  ASSERT_TRUE(editor.TakeShown(f, &why)) << why;
  TElement into = lens;
  EXPECT_FALSE(editor.Ok(into, &why));
  EXPECT_EQ(why.rfind("Component 1: Bore radius (mm) is 0 mm", 0), 0u) << why;
}

// Before smoothing, JoinText reports "(not smooth". SmoothJoins sets the join slopes to 0 and
// reports the change.
TEST(MultipoleEditor, SmoothTheJoinKeepsTheEffectiveLength) {
  const TElement lens = Lens();
  MultipoleEditorPresenter editor(lens);
  EXPECT_NE(editor.JoinText().find("(not smooth"), std::string::npos) << editor.JoinText();
  std::string report;
  ASSERT_TRUE(editor.SmoothJoins(&report)) << report;
  EXPECT_NE(report.find("Entrance: slope -1.6495 -> 0 per bore radius, Z0 0.03000 -> "),
            std::string::npos)
      << report;
  // The effective length on the axis, as the model's tables give it, stays to the micrometre.
  const std::size_t at = report.find("Effective length on the axis: ");
  ASSERT_NE(at, std::string::npos) << report;
  // The offset of 30 is the length of "Effective length on the axis: ". Eight characters are read
  // before and after the "-> ".
  const double before = std::stod(report.substr(at + 30, 8)),
               after = std::stod(report.substr(report.find("-> ", at) + 3, 8));
  EXPECT_NEAR(after, before, 1e-6);
  EXPECT_NE(editor.JoinText().find("entrance slope 0, exit 0 per bore radius (smooth)"),
            std::string::npos)
      << editor.JoinText();
  // A second smoothing changes nothing and reports "smooth already".
  EXPECT_FALSE(editor.SmoothJoins(&report));
  EXPECT_NE(report.find("smooth already"), std::string::npos) << report;
  // OK takes the smoothed fringes into the element.
  TElement into = lens;
  std::string why;
  ASSERT_TRUE(editor.Ok(into, &why)) << why;
  EXPECT_EQ(into.Multipole(0)->Coefficient(TMultipole::kC1, TMultipole::kEntrance), 0);
}

// A cell shown rounded to four decimals but left unchanged must give back its full value. Only the
// edited cell takes its text. symm is cleared so that an exit cell counts as its own edit.
TEST(MultipoleEditor, ValuesTakenBackUnchangedKeepEveryDigit) {
  TElement lens = Lens();
  lens.Multipole(0)->SetFringeCoefficient(TMultipole::kZ0, TMultipole::kEntrance, 0.0312345678);
  lens.Multipole(0)->symm = false;
  MultipoleEditorPresenter editor(lens);
  ComponentFields f = editor.Shown();
  EXPECT_EQ(f.entrance[0], "0.0312");
  f.exit[1] = "0.09"; // an edit of another cell
  std::string why;
  ASSERT_TRUE(editor.TakeShown(f, &why)) << why;
  TElement into = lens;
  ASSERT_TRUE(editor.Ok(into, &why)) << why;
  EXPECT_EQ(into.Multipole(0)->Coefficient(TMultipole::kZ0, TMultipole::kEntrance), 0.0312345678);
  EXPECT_EQ(into.Multipole(0)->Coefficient(TMultipole::kZL, TMultipole::kExit), 0.09);
}

} // namespace
} // namespace pelmora
