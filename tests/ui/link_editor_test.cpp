/*
 * Checks the functions behind the link editor, without widgets. CheckLinkRow classifies one row's
 * parameter name against the dictionary and the system. StoreLinkRows writes the valid rows into a
 * link element's terms, and LinkRowsOf turns the stored terms back into rows. The fixture's link
 * already holds one term, so a refused store can be seen to leave what was stored.
 */
#include "commands/params.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "ui/editing/link_editor.h"
#include "util/folders.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

class LinkEditorTest : public ::testing::Test {
protected:
  LinkEditorTest() : dictionary(ProgramFolder() + "Parameters.CSV", home.path()), system(&table) {
    EXPECT_TRUE(LoadSystem(system, ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
    link.SetKind(kKindLink);
    link.SetLinkTerm(0, {3, 8, 1, 0.5}); // something stored before the edit
  }
  test::TempHome home;
  TpmParam dictionary;
  TNucMass table;
  TSystem system;
  TElement link;
};

TEST_F(LinkEditorTest, RowsAreUpperCasedAndRedUntilTheyNameAnElementsParameter) {
  struct Case {
    const char* reference;
    LinkRowState state;
  } cases[] = {
      {"", LinkRowState::Empty},      {"   ", LinkRowState::Empty},
      {"btip5", LinkRowState::Valid}, {"BTIP05", LinkRowState::Valid},
      {"btip99", LinkRowState::Red},  {"qqq5", LinkRowState::Red},
      {"btip4", LinkRowState::Red}, // a tube has no pole tip
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckLinkRow({c.reference, 2, "1"}, dictionary, system), c.state) << c.reference;
}

TEST_F(LinkEditorTest, OkStoresTheValidRowsClosedUpAndRefusesRedOnes) {
  // Rows 2 and 5 are empty. Operator index 2 is stored as op 3, and index 0 as op 1.
  std::array<LinkRow, kLinkRows> rows = {LinkRow{"btip5", 2, "1"}, LinkRow{"", 0, ""},
                                         LinkRow{"btip8", 2, "1.5"}, LinkRow{"btip6", 0, "-0.25"},
                                         LinkRow{"", 0, ""}};
  std::string why;
  ASSERT_TRUE(StoreLinkRows(rows, dictionary, system, link, &why)) << why;
  LinkTerm t;
  ASSERT_TRUE(link.GetLinkTerm(0, t));
  EXPECT_EQ(t.target, 5);
  EXPECT_EQ(t.op, 3); // "*"
  ASSERT_TRUE(link.GetLinkTerm(1, t));
  EXPECT_EQ(t.target, 8); // the empty row closed up
  EXPECT_EQ(t.value, 1.5);
  ASSERT_TRUE(link.GetLinkTerm(2, t));
  EXPECT_EQ(t.target, 6);
  EXPECT_EQ(t.op, 1); // "+"
  EXPECT_EQ(t.value, -0.25);
  ASSERT_TRUE(link.GetLinkTerm(3, t));
  EXPECT_EQ(t.code, 0);
  // The rows as the editor shows them again.
  const auto shown = LinkRowsOf(link, dictionary);
  EXPECT_EQ(shown[0].reference, "BTIP05");
  EXPECT_EQ(shown[1].value, "1.5");
  EXPECT_EQ(shown[2].value, "-0.25");
  EXPECT_TRUE(shown[3].reference.empty());
  // A red row, or a value that is not a number: refused with the row named, nothing stored.
  rows[1] = {"btip99", 2, "1"};
  EXPECT_FALSE(StoreLinkRows(rows, dictionary, system, link, &why));
  EXPECT_EQ(why, "Link 2: \"btip99\" is not a parameter of an element of the system");
  // A comma is not read as a decimal point.
  rows[1] = {"btip5", 2, "1,5"};
  EXPECT_FALSE(StoreLinkRows(rows, dictionary, system, link, &why));
  EXPECT_EQ(why, "Link 2: the value \"1,5\" is not a number");
  ASSERT_TRUE(link.GetLinkTerm(1, t));
  EXPECT_EQ(t.target, 8); // as stored before
}

} // namespace
} // namespace pelmora
