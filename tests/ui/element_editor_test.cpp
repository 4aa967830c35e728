/*
 * Tests the element editor's presenter without any widgets. The presenter works on a copy of an
 * element from the example system, shows it as a values record, and writes back to the element
 * only on Ok. Picture turns an element into its written file bytes, followed by cen, the first
 * rotation and the system description, so two pictures are equal only if the element is unchanged.
 * The tests cover cancelling, loading and saving files, the angle unit, the rules on kinds, and
 * the BeginDetails / EndDetails pair that edits a kind's details on the copy.
 */
#include "files/records.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/editing/element_editor.h"
#include "util/folders.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace pelmora {
namespace {

// Reads the whole file in binary. A file that cannot be opened gives an empty string rather than
// an error.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ElementEditorTest : public ::testing::Test {
protected:
  // The lens is element 5; KindsKeepTheSystemsRules relies on it being a multipole.
  ElementEditorTest() : system(&table) {
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
    lens = system.ElementByNumber(5);
  }
  // The element as a file: a byte-for-byte picture of its definition.
  std::string Picture(TElement& e, const std::string& name) {
    const std::string path = home.path() + name;
    EXPECT_TRUE(WriteElementFile(e, path));
    // std::to_string writes six decimals, so cen and the roll are compared at that precision.
    return Bytes(path) + "|" + std::to_string(e.cen) + "|" + std::to_string(e.deltaR[0]) + "|" +
           e.sys.SysDescr;
  }
  test::TempHome home;
  TNucMass table;
  TSystem system;
  TElement* lens = nullptr;
};

TEST_F(ElementEditorTest, CancelLeavesTheElementAsItWas) {
  // Another element's file is written first, so that a load has something to read.
  const std::string before = Picture(*lens, "before.pvex");
  // Another element in a file to load.
  const std::string other = home.path() + "other.pvex";
  ASSERT_TRUE(WriteElementFile(*system.ElementByNumber(3), other));
  {
    // The presenter is scoped so that it is destroyed without Ok; this is how a cancel reaches it.
    ElementEditorPresenter editor(lens, true, &system);
    ElementEditorValues v = editor.values();
    v.description = "changed";
    v.length = 0.5;
    v.cen = 1.0;
    editor.SetValues(v);
    EXPECT_TRUE(editor.changed());
    std::string why;
    // Loading another element's file replaces the shown values, here with the slit's, but only in
    // the copy.
    ASSERT_TRUE(editor.LoadFromFile(other, &why)) << why;
    EXPECT_EQ(editor.values().kind, kKindSlit);
    // Cancel: the editor goes without OK.
  }
  EXPECT_EQ(Picture(*lens, "after.pvex"), before);
}

TEST_F(ElementEditorTest, AFileThatCannotBeReadChangesNothing) {
  ElementEditorPresenter editor(lens, true, &system);
  const ElementEditorValues shown = editor.values();
  const std::string broken = home.path() + "broken.pvex";
  // XML cut off inside Data, so the read fails. The shown values and the copy's multipole count
  // must stay as they were.
  std::ofstream(broken) << "<?xml version=\"1.0\" ?>\n<Element><Data><nMP>3</nMP>";
  std::string why;
  EXPECT_FALSE(editor.LoadFromFile(broken, &why));
  EXPECT_EQ(editor.values().description, shown.description);
  EXPECT_EQ(editor.values().length, shown.length);
  EXPECT_EQ(editor.copy().MultipoleCount(), lens->MultipoleCount());
}

TEST_F(ElementEditorTest, OkWritesTheFieldsBackWithTheAngleUnit) {
  ElementEditorPresenter editor(lens, true, &system);
  // With degrees on, the rotation field is read in degrees and stored in milliradians: 1 degree
  // becomes 1000·π/180 ≈ 17.453 mr.
  editor.SetDegrees(true);
  ElementEditorValues v = editor.values();
  v.description = "Q1 rebuilt";
  v.sysDescr = std::string(80, 'x'); // kept to 63 characters
  v.cen = 6.51;
  v.rotation[2] = 1.0; // one degree of roll
  v.translation[0] = 12.5;
  editor.SetValues(v);
  std::string why;
  ASSERT_TRUE(editor.Ok(&why)) << why;
  EXPECT_STREQ(lens->data.Descr, "Q1 rebuilt");
  EXPECT_EQ(std::string(lens->sys.SysDescr), std::string(63, 'x'));
  EXPECT_EQ(lens->cen, 6.51);
  EXPECT_NEAR(lens->deltaR[2], 1000 * M_PI / 180, 1e-12); // stored in mr
  EXPECT_EQ(lens->deltaP[0], 12.5);
  // Ok marks the placement dirty, because the placement changed.
  EXPECT_TRUE(lens->placementDirty);
  EXPECT_GT(lens->Strength(), 0); // strength follows
  // Back in mr the field shows the stored number.
  ElementEditorPresenter again(lens, true, &system);
  // The new presenter shows milliradians: 1000·π/180 = 17.4532925199…, the stored number
  // unchanged.
  EXPECT_NEAR(again.values().rotation[2], 17.4532925199, 1e-9);
}

TEST_F(ElementEditorTest, KindsKeepTheSystemsRules) {
  std::string why;
  {
    // Element 1 is the source.
    ElementEditorPresenter editor(system.ElementByNumber(1), true, &system);
    ElementEditorValues v = editor.values();
    v.kind = kKindSlit;
    editor.SetValues(v);
    EXPECT_FALSE(editor.Ok(&why));
    EXPECT_EQ(why, "The source stays the source: element 1 cannot become another kind");
    EXPECT_EQ(system.ElementByNumber(1)->Kind(), kKindSource);
  }
  {
    ElementEditorPresenter editor(lens, true, &system);
    ElementEditorValues v = editor.values();
    v.kind = kKindSource;
    editor.SetValues(v);
    EXPECT_FALSE(editor.Ok(&why));
    EXPECT_NE(why.find("no other element can become a source"), std::string::npos);
    EXPECT_EQ(lens->Kind(), kKindMultipole);
  }
  // A new element without a kind is not taken.
  ElementEditorPresenter fresh(nullptr, false, nullptr);
  EXPECT_EQ(fresh.values().kind, -1);
  EXPECT_EQ(fresh.values().order, 2);
  EXPECT_EQ(fresh.values().length, 0.1);
  EXPECT_EQ(fresh.values().radius, 7.5);
  EXPECT_EQ(fresh.values().turns, 13);
  EXPECT_FALSE(fresh.Ok(&why));
  EXPECT_EQ(why, "Choose the element's type");
}

TEST_F(ElementEditorTest, SavingWritesTheFileAndClearsTheChangedFlag) {
  test::RecordingPrompter prompter; // a failed write's Retry / Ignore / Close: Ignore
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Ignore;
  const std::string original = lens->data.Descr;
  ElementEditorPresenter editor(lens, true, &system);
  ElementEditorValues v = editor.values();
  v.description = "to file";
  editor.SetValues(v);
  std::string why;
  // SaveToFile writes the copy and clears the changed flag, but the element keeps its old
  // description.
  ASSERT_TRUE(editor.SaveToFile(home.path() + "lens.pvex", &why)) << why;
  EXPECT_FALSE(editor.changed());
  TElement back;
  ASSERT_TRUE(ReadElementFile(back, home.path() + "lens.pvex"));
  EXPECT_STREQ(back.data.Descr, "to file");
  // Only the last part of the path is stored as the file name.
  EXPECT_STREQ(back.data.Filename, "lens.pvex");
  EXPECT_EQ(std::string(lens->data.Descr), original); // the element itself only on OK
  v.description = "to file again";
  editor.SetValues(v);
  // The folder does not exist, so the write fails. The prompter's Ignore ends the retry question,
  // and the save returns false.
  EXPECT_FALSE(editor.SaveToFile(home.path() + "no/such/folder/lens.pvex", &why));
  EXPECT_TRUE(editor.changed()); // a failed write leaves the flag set
}

TEST_F(ElementEditorTest, EditDetailsOfANewElementStartsFromTheKindsDefaults) {
  ElementEditorPresenter editor(nullptr, false, nullptr);
  ElementEditorValues v = editor.values();
  v.kind = kKindMultipole;
  v.length = 0.2;
  v.radius = 5;
  editor.SetValues(v);
  // BeginDetails returns the kind whose details are to be edited, or -1 when the kind has no
  // details.
  ASSERT_EQ(editor.BeginDetails(), kKindMultipole);
  TElement& copy = editor.copy();
  ASSERT_EQ(copy.MultipoleCount(), 1);
  const TMultipole& m = *copy.Multipole(0);
  // The radius 5 comes from the values set above; the order, amplitude, coefficients and symmetry
  // are the kind's defaults.
  EXPECT_EQ(m.order, 2);
  EXPECT_EQ(m.ampl, 1);
  EXPECT_EQ(m.radius, 5);
  EXPECT_NEAR(m.Coefficient(TMultipole::kZ0, TMultipole::kExit), 0.06, 1e-15);
  EXPECT_NEAR(m.Coefficient(TMultipole::kZL, TMultipole::kEntrance), 0.16, 1e-15);
  EXPECT_EQ(m.Coefficient(TMultipole::kC0, TMultipole::kEntrance), -5);
  EXPECT_EQ(m.Coefficient(TMultipole::kC1, TMultipole::kExit), 3);
  EXPECT_TRUE(m.symm);
  EXPECT_EQ(copy.data.v[0], 13); // the turns per pole stay
  // Cancelled: the kind goes back to not chosen.
  editor.EndDetails(false, false);
  EXPECT_EQ(editor.values().kind, -1);

  // A source: its defaults; OK keeps the kind and takes over the changed flag.
  ElementEditorPresenter source(nullptr, false, nullptr);
  v = source.values();
  v.kind = kKindSource;
  source.SetValues(v);
  ASSERT_EQ(source.BeginDetails(), kKindSource);
  const double* s = source.copy().data.v;
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[2], 1);
  EXPECT_EQ(s[3], 100);
  EXPECT_EQ(s[6], 1);
  EXPECT_EQ(s[7], 10);
  EXPECT_EQ(s[9], 3);
  // OK, with the details marked changed; the editor takes that flag over.
  source.EndDetails(true, true);
  EXPECT_EQ(source.values().kind, kKindSource);
  EXPECT_TRUE(source.changed());

  // A screen has no details: the kind stays.
  ElementEditorPresenter screen(nullptr, false, nullptr);
  v = screen.values();
  v.kind = kKindScreen;
  screen.SetValues(v);
  EXPECT_EQ(screen.BeginDetails(), -1);
  EXPECT_EQ(screen.values().kind, kKindScreen);
}

TEST_F(ElementEditorTest, AnotherKindClearsTheOldKindsValues) {
  TElement* slit = system.ElementByNumber(3);
  ASSERT_EQ(slit->Kind(), kKindSlit);
  ElementEditorPresenter editor(slit, true, &system);
  ElementEditorValues v = editor.values();
  v.kind = kKindTube;
  editor.SetValues(v);
  ASSERT_EQ(editor.BeginDetails(), kKindTube);
  // The tube's defaults replace the slit's values in the copy: v[0] becomes 10 and the design
  // length 0.5.
  EXPECT_EQ(editor.copy().data.v[0], 10);
  EXPECT_EQ(editor.copy().data.DesignLength, 0.5);
  EXPECT_EQ(editor.copy().data.v[4], 0); // the slit's shape is gone
  EXPECT_EQ(slit->Kind(), kKindSlit);    // the element only on OK
}

TEST_F(ElementEditorTest, CancelAfterEditDetailsLeavesTheElementAsItWas) {
  const std::string before = Picture(*lens, "before.pvex");
  {
    ElementEditorPresenter editor(lens, true, &system);
    ASSERT_EQ(editor.BeginDetails(), kKindMultipole);
    // The copy's multipoles are cleared, its radius is changed and the details are accepted, but
    // there is no Ok, so the lens must stay the same byte for byte.
    editor.copy().ClearMultipoles();
    editor.copy().data.Radius = 99;
    editor.EndDetails(true, true);
  }
  EXPECT_EQ(Picture(*lens, "after.pvex"), before);
}

TEST_F(ElementEditorTest, TheExcitationIsEditedWithThePlacement) {
  ElementEditorPresenter editor(lens, true, &system);
  EXPECT_EQ(editor.values().excitation, lens->Excitation());
  ElementEditorValues v = editor.values();
  v.excitation = 2 * lens->Excitation();
  // The strength is taken before SetValues so the old and new values can be compared: doubling the
  // excitation gives √2 ≈ 1.414 times k.
  const double k = lens->Strength();
  editor.SetValues(v);
  std::string why;
  ASSERT_TRUE(editor.Ok(&why)) << why;
  EXPECT_EQ(lens->Excitation(), v.excitation);
  EXPECT_NEAR(lens->Strength(), std::sqrt(2.0) * k, 1e-12 * k); // k grows as the root of the field
}

} // namespace
} // namespace pelmora
