/*
 * Tests the editors behind the element detail dialogs: which dialog each element kind opens, and
 * the translation between detail structs and an element's stored values in both directions. Each
 * Store function returns an empty string on success. Otherwise it returns the reason, leaves the
 * element unchanged and, when a pointer is passed, names the field at fault. Link details are
 * checked against a loaded example system and the parameter dictionary, since their rows name
 * parameters.
 */
#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/editing/detail_editors.h"
#include "util/folders.h"
#include "util/numtext.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(DetailEditors, KindsOpenTheirDialogs) {
  // Kinds without a detail editor, among them the unknown kind -1, map to None.
  const std::pair<int, DetailDialog> cases[] = {
      {-1, DetailDialog::None},          {kKindSource, DetailDialog::Source},
      {kKindSlit, DetailDialog::Slit},   {kKindMultipole, DetailDialog::Multipole},
      {kKindScreen, DetailDialog::None}, {kKindTube, DetailDialog::Tube},
      {kKindLink, DetailDialog::Link},   {kKindBend, DetailDialog::None}};
  for (const auto& [kind, dialog] : cases)
    EXPECT_EQ(DetailDialogOf(kind), dialog) << kind;
}

TEST(DetailEditors, SourceValuesRoundTrip) {
  TElement e;
  e.SetKind(kKindSource);
  SourceDetails d;
  d.description = "He beam";
  // Values are stored in the element's numbered slots; the checks below pin the energy to v[9] and
  // the second width to v[4].
  d.A = 4, d.Z = 2, d.Q = 1;
  d.energy = 2.5;
  d.massGiven = true;
  d.mass = 4.0026;
  d.width[0] = 30, d.width[1] = 40;
  d.angle[0] = 0.5, d.angle[1] = 0.25;
  d.spreadKeV = 1.5, d.spreadPct = 0.01;
  EXPECT_EQ(StoreSourceDetails(d, e), "");
  EXPECT_EQ(e.data.v[9], 2.5);
  EXPECT_EQ(e.data.v[11], 1);
  EXPECT_EQ(e.data.v[4], 40);
  // Reading the element back gives the same struct values, the mass flag and given mass included.
  const SourceDetails back = SourceDetailsOf(e);
  EXPECT_EQ(back.description, "He beam");
  EXPECT_EQ(back.A, 4);
  EXPECT_EQ(back.Z, 2);
  EXPECT_TRUE(back.massGiven);
  EXPECT_EQ(back.mass, 4.0026);
  EXPECT_EQ(back.angle[1], 0.25);
  EXPECT_EQ(back.spreadPct, 0.01);
}

TEST(DetailEditors, TubeAndSlitKeepTheirOwnValues) {
  TElement tube;
  tube.SetKind(kKindTube);
  TubeDetails t;
  t.type = 0;
  t.aperture[0] = 4, t.aperture[1] = 2;
  t.length = 0.75;
  EXPECT_EQ(StoreTubeDetails(t, tube), "");
  const TubeDetails tb = TubeDetailsOf(tube);
  EXPECT_EQ(tb.aperture[0], 4);
  EXPECT_EQ(tb.aperture[1], 2);
  EXPECT_EQ(tb.type, 0);
  // The tube's length goes to DesignLength rather than to a numbered slot.
  EXPECT_EQ(tube.data.DesignLength, 0.75);

  TElement slit;
  slit.SetKind(kKindSlit);
  SlitDetails s;
  s.type = kSlitFile;
  s.file = "mask.txt";
  s.width[0] = 20;
  EXPECT_EQ(StoreSlitDetails(s, slit), "");
  EXPECT_STREQ(slit.data.ExtraFilename, "mask.txt");
  EXPECT_EQ(SlitDetailsOf(slit).type, kSlitFile);
  slit.data.v[4] = 17; // a damaged type shows as rectangular
  EXPECT_EQ(SlitDetailsOf(slit).type, kSlitRectangular);
  // The width caption depends on the slit type.
  EXPECT_STREQ(SlitWidthCaption(kSlitGrid), "Grid repeat (um)");
  EXPECT_STREQ(SlitWidthCaption(kSlitElliptical), "Full aperture (um)");
}

// A value that cannot be is refused by its caption, the element as it was, and the field to mark
// named; negative ions stay possible.
TEST(DetailEditors, ValuesOutsideTheirRangesAreNotStored) {
  TElement e;
  e.SetKind(kKindSource);
  SourceDetails d;
  d.A = 1, d.Z = 1, d.Q = 1;
  d.energy = 3;
  ASSERT_EQ(StoreSourceDetails(d, e), "");
  // Each case breaks one field of a valid source; the reason must begin with the given text, and
  // the named field must match.
  struct Case {
    void (*change)(SourceDetails&);
    const char* field;
    const char* why;
  } cases[] = {
      {[](SourceDetails& s) { s.energy = -3; }, "v[9]",
       "Energy (MeV) is -3 MeV: the source energy E0 must be above 0 MeV"},
      {[](SourceDetails& s) { s.Q = 0; }, "v[2]", "Q is 0: the charge state Q must not be 0"},
      {[](SourceDetails& s) { s.width[0] = -10; }, "v[3]",
       "Full width X is -10 um: the full width X of the object"},
      {[](SourceDetails& s) { s.A = 0; }, "v[0]", "A is 0: the mass number A must be at least 1"},
      {[](SourceDetails& s) { s.massGiven = true; }, "v[10]",
       "Mass (a.m.u.) is 0 u: the ion mass given by the user"},
  };
  for (const Case& c : cases) {
    SourceDetails bad = d;
    c.change(bad);
    std::string field;
    const std::string why = StoreSourceDetails(bad, e, &field);
    // rfind(text, 0) returns 0 only when why begins with the expected text, so the rest of the
    // reason is left free.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(e.data.v[9], 3); // as it was
    EXPECT_EQ(e.data.v[2], 1);
  }
  SourceDetails negative = d;
  negative.Q = -1;
  // Q = -1 is accepted and stored, because only a zero charge state is refused.
  EXPECT_EQ(StoreSourceDetails(negative, e), "");
  EXPECT_EQ(e.data.v[2], -1);

  TElement tube;
  tube.SetKind(kKindTube);
  TubeDetails t;
  t.aperture[0] = 4, t.aperture[1] = -2;
  t.length = 0.5;
  std::string field;
  // A negative Y aperture names v[1], and the reason states the allowed range: above 0 mm and at
  // most 1000 mm.
  EXPECT_EQ(StoreTubeDetails(t, tube, &field), "Full aperture Y is -2 mm: the full aperture Y of a "
                                               "beam tube must be above 0 mm and at most 1000 mm");
  EXPECT_EQ(field, "v[1]");
  t.aperture[1] = 2;
  t.length = -1;
  // A negative length is refused, and DesignLength stays 0, its value before any tube store
  // succeeded.
  EXPECT_NE(StoreTubeDetails(t, tube, &field).find("Length (m) is -1 m"), std::string::npos);
  EXPECT_EQ(tube.data.DesignLength, 0);

  TElement slit;
  slit.SetKind(kKindSlit);
  SlitDetails s;
  s.width[0] = -5;
  // The slit refuses a negative width in the same way, with a reason that starts with the width
  // caption.
  EXPECT_EQ(StoreSlitDetails(s, slit, &field).rfind("Width X is -5 um", 0), 0u);
}

TEST(DetailEditors, WholeNumbers) {
  int v = 0;
  // Surrounding spaces are accepted; fractions, words, empty text, exponent form and trailing
  // characters are refused.
  EXPECT_TRUE(ParseWholeInt(" 13 ", v));
  EXPECT_EQ(v, 13);
  EXPECT_TRUE(ParseWholeInt("-2", v));
  EXPECT_EQ(v, -2);
  for (const char* bad : {"1.5", "abc", "", "1e12", "2,"})
    EXPECT_FALSE(ParseWholeInt(bad, v)) << bad;
}

class LinkDetailsTest : public ::testing::Test {
protected:
  // The dictionary reads the program's parameter table with the temporary home as its second path,
  // and each link is checked against the loaded example system.
  LinkDetailsTest() : dictionary(ProgramFolder() + "Parameters.CSV", home.path()), system(&table) {
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
    link.SetKind(kKindLink);
  }
  test::TempHome home;
  TpmParam dictionary;
  TNucMass table;
  TSystem system;
  TElement link;
};

TEST_F(LinkDetailsTest, TheShiftKeepsItsSignAndARedRowStopsEverything) {
  // The shift is stored signed in v[12]; the details split it into a magnitude and a negative
  // flag.
  link.data.v[12] = -2.5;
  link.data.v[13] = 2;
  LinkDetails d = LinkDetailsOf(link, dictionary);
  EXPECT_TRUE(d.shiftNegative);
  EXPECT_EQ(d.shift, 2.5);
  EXPECT_EQ(d.ripple, 2);
  d.value = 0.75;
  d.shift = 1.25;
  d.rippleRel = 0.1;
  d.rows[0] = {"btip5", 2, "1"};
  std::string why;
  // Storing with the flag still set writes the 1.25 shift back as -1.25.
  ASSERT_TRUE(StoreLinkDetails(d, dictionary, system, link, &why)) << why;
  EXPECT_EQ(link.data.v[10], 0.75);
  EXPECT_EQ(link.data.v[12], -1.25);
  EXPECT_EQ(link.data.v[11], 0.1);
  d.shiftNegative = false;
  d.value = 9;
  // A second row names an unknown parameter, so the whole store fails, the reason names the row,
  // and value and shift keep their earlier numbers.
  d.rows[1] = {"nonsense3", 2, "1"};
  EXPECT_FALSE(StoreLinkDetails(d, dictionary, system, link, &why));
  EXPECT_NE(why.find("2"), std::string::npos) << why; // the row is named
  EXPECT_EQ(link.data.v[10], 0.75);                   // nothing stored
  EXPECT_EQ(link.data.v[12], -1.25);
}

} // namespace
} // namespace pelmora
