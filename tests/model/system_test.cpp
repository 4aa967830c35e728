/*
 * Checks TSystem, the ordered list of numbered beam-line elements. AddElement enforces a single
 * source as the first element. DeleteElement leaves gaps in the numbering until ReOrder sorts the
 * list, renumbers it and rewrites everything that names elements by number: link terms, the
 * current optimisation and fit set-ups and their histories. Set-ups whose references no longer fit
 * are dropped. Other checks cover the field region, summed fields, tube stops and the reset done
 * by Clear.
 */
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

// AddElement takes the unique_ptr by reference and moves from it only on success. This helper lets
// a temporary be passed.
int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

TEST(System, SourceRule) {
  TSystem s;
  auto slit = MakeSlit(0.1, 10, 10);
  // Refused because the first element must be a source. The return is -1 and ownership stays with
  // the caller.
  EXPECT_EQ(s.AddElement(slit), -1);
  EXPECT_NE(slit, nullptr); // still the caller's
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(Add(s, MakeSource(1, 1, 1, 3)), 0);
  EXPECT_EQ(Add(s, MakeSource(1, 1, 1, 3)), -1);
  // Returns the list index, while Number() is one more than the index here (index 1, number 2).
  EXPECT_EQ(s.AddElement(slit), 1);
  EXPECT_EQ(s.ElementAt(1)->Number(), 2);
  EXPECT_EQ(s.ElementAt(2), nullptr);
  EXPECT_EQ(s.ElementAt(-1), nullptr);
}

TEST(System, DeletingKeepsNumbersUntilReOrder) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  for (int i = 1; i <= 4; ++i)
    Add(s, MakeSlit(0.1 * i, 10, 10));
  // Deleting number 3 leaves numbers 1, 2, 4, 5. MaxNumber stays 5 until ReOrder closes the gap.
  s.DeleteElement(s.ElementByNumber(3));
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.MaxNumber(), 5);
  EXPECT_EQ(s.ElementByNumber(3), nullptr);
  s.DeleteElement(nullptr); // not in the list: nothing happens
  EXPECT_EQ(s.Count(), 4);
  s.ReOrder();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(s.ElementAt(i)->Number(), i + 1);
  EXPECT_EQ(s.MaxNumber(), 4);
}

TEST(System, ReOrderSortsByPositionKindAndOrderWithLinksLast) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  TElement link;
  link.SetKind(kKindLink);
  // Copies the local link element into an owned element, so setting link terms later goes through
  // the system's copy.
  auto l = std::make_unique<TElement>(link);
  Add(s, std::move(l));                                 // 2: link, goes last
  Add(s, MakeScreen(1.0));                              // 3
  Add(s, MakeMultipole(0.5, 4, 0, 5, 0.1, 0.05, 0.03)); // 4: octupole at 0.5
  Add(s, MakeSlit(1.0, 10, 10));                        // 5: slit at the screen's place
  Add(s, MakeMultipole(0.5, 2, 0, 5, 0.1, 0.05, 0.03)); // 6: quadrupole at 0.5
  LinkTerm t{3, 6, 3, 1.0};                             // term on the quadrupole (6)
  // The second field of LinkTerm is the target element number, here 6.
  s.ElementByNumber(2)->SetLinkTerm(0, t);
  LinkTerm dead{3, 9, 3, 1.0}; // a target that does not exist
  s.ElementByNumber(2)->SetLinkTerm(1, dead);
  s.ReOrder();
  // Sorting is by z, then the lower multipole order or the slit before the screen at equal z, with
  // links last. Names are a kind prefix plus the new number.
  const char* expected[] = {"SOU1", "MQU2", "MOC3", "SL4", "SCR5", "LNK6"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(s.ElementAt(i)->ElementName(), expected[i]);
  LinkTerm after;
  ASSERT_TRUE(s.ElementAt(5)->GetLinkTerm(0, after));
  EXPECT_EQ(after.target, 2); // the quadrupole's new number
  ASSERT_TRUE(s.ElementAt(5)->GetLinkTerm(1, after));
  // A target that matched no element is set to 0.
  EXPECT_EQ(after.target, 0);
}

TEST(System, ReOrderCarriesSetUpReferencesAndDropsStaleOnes) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  Add(s, MakeScreen(2.0));                              // 2 -> 4
  Add(s, MakeMultipole(0.5, 2, 0, 5, 0.1, 0.05, 0.03)); // 3 -> 2
  Add(s, MakeMultipole(0.8, 2, 0, 5, 0.1, 0.05, 0.03)); // 4 -> 3
  OptimRun run;
  std::strcpy(run.descr, "spot");
  run.screenNo = 2;
  // The second and third values are the first and last element numbers, 3 and 4, which become 2
  // and 3.
  run.params[0] = {5, 3, 4, 0, 0.2};
  s.optimCurrent = run;
  s.HistoryPush(run);
  OptimRun stale = run;
  std::strcpy(stale.descr, "stale");
  // No element has number 9, so this run cannot be mapped and is dropped from the history.
  stale.screenNo = 9; // beyond the four elements
  s.HistoryPush(stale);
  OptimRun worn = run;
  std::strcpy(worn.descr, "worn");
  // A run with nUsed of 10 is also dropped, leaving only "spot" in the history.
  worn.nUsed = 10;
  s.HistoryPush(worn);
  GenFitRun fit;
  std::strcpy(fit.descr, "fit");
  fit.screenNo = 2;
  fit.var[0].pas = {39, 1, 1, 0, 0};
  // Element range 4 to 3 is remapped to 3 to 2. Number 1, the source, keeps its number in var[0].
  fit.var[1].pas = {5, 4, 3, 0, 0};
  s.HistoryPush(fit);
  s.fitCurrent = fit;
  s.ReOrder();
  EXPECT_EQ(s.optimCurrent.screenNo, 4);
  EXPECT_EQ(s.optimCurrent.params[0].first, 2);
  EXPECT_EQ(s.optimCurrent.params[0].last, 3);
  ASSERT_EQ(s.optimHistory.size(), 1u);
  EXPECT_STREQ(s.optimHistory[0].descr, "spot");
  EXPECT_EQ(s.optimHistory[0].params[0].last, 3);
  ASSERT_EQ(s.fitHistory.size(), 1u);
  EXPECT_EQ(s.fitHistory[0].screenNo, 4);
  EXPECT_EQ(s.fitHistory[0].var[1].pas.first, 3);
  EXPECT_EQ(s.fitHistory[0].var[1].pas.last, 2);
  EXPECT_EQ(s.fitCurrent.var[0].pas.first, 1);
}

TEST(System, CurrentSetUpNamingAMissingScreenIsDropped) {
  TSystem s;
  Add(s, MakeSource(1, 1, 1, 3));
  for (int i = 0; i < 7; ++i)
    Add(s, MakeSlit(0.1 * (i + 1), 10, 10));
  std::strcpy(s.optimCurrent.descr, "far");
  s.optimCurrent.screenNo = 9;
  s.ReOrder();
  // The current set-up is cleared by emptying its description when its screen number has no
  // element.
  EXPECT_EQ(s.optimCurrent.descr[0], '\0');
}

TEST(System, HistoryKeepsTheNewestOfEqualDescriptions) {
  TSystem s;
  OptimRun a;
  std::strcpy(a.descr, "focus");
  a.goal = 1;
  // Entries are keyed by description: a push with an existing description replaces the old entry,
  // and an empty description is never stored.
  s.HistoryPush(a);
  OptimRun b = a;
  b.goal = 2;
  s.HistoryPush(b);
  ASSERT_EQ(s.optimHistory.size(), 1u);
  EXPECT_EQ(s.optimHistory[0].goal, 2);
  s.HistoryPush(OptimRun()); // empty description: not kept
  EXPECT_EQ(s.optimHistory.size(), 1u);
  OptimRun c;
  std::strcpy(c.descr, "other");
  s.HistoryPush(c);
  s.HistoryPush(a);
  // The first argument selects the optimisation history; the second argument of HistoryDelete is
  // the entry index.
  EXPECT_EQ(s.HistoryNames(0), (std::vector<std::string>{"focus", "other"}));
  s.HistoryDelete(0, 1);
  EXPECT_EQ(s.optimHistory.size(), 2u);
  s.HistoryClear(0);
  EXPECT_TRUE(s.optimHistory.empty());
}

TEST(System, FieldsTubesAndRegions) {
  const TNucMass table;
  TSystem s(&table);
  EXPECT_EQ(s.FieldRegionStart(), 0);
  EXPECT_EQ(s.FieldRegionEnd(), 0);
  // With no source there is nothing to take a rigidity from, so the value is 0.
  EXPECT_EQ(s.Rigidity(0), 0); // empty: no source
  Add(s, MakeSource(1, 1, 1, 3));
  Add(s, MakeSlit(0.1, 10, 10));
  EXPECT_EQ(s.FieldRegionStart(), 0);
  EXPECT_DOUBLE_EQ(s.TotalLength(), 0.1);
  Add(s, MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03));
  Add(s, MakeMultipole(1.2, 2, 0, 5, -0.3, 0.05, 0.03));
  Add(s, MakeTube(1.1, 0.6, 4, 4, 0));
  // Lens strengths are set by RefreshExcitations. The lens at 1.2 is added after the tube, yet it
  // still counts.
  s.RefreshExcitations();
  // The region matches 1.0 - (0.05 + 0.03) to 1.2 + (0.05 + 0.03) for the two lenses. TotalLength
  // follows that end rather than the slit at 0.1.
  EXPECT_DOUBLE_EQ(s.FieldRegionStart(), 0.92);
  EXPECT_DOUBLE_EQ(s.FieldRegionEnd(), 1.28);
  EXPECT_DOUBLE_EQ(s.TotalLength(), 1.28);
  // Every element sees the same rigidity, taken from the source.
  EXPECT_EQ(s.Rigidity(0), s.Rigidity(3));
  EXPECT_GT(s.ElementAt(2)->Strength(), 0);
  // Overlapping fields add: at z = 1.1 both lenses are in their fringes.
  const Vector3 p{0.001, 0, 1.1};
  const Vector3 sum = s.SystemField(kMagnetic, p);
  const Vector3 a = s.ElementAt(2)->FieldAt(kMagnetic, true, p);
  const Vector3 b = s.ElementAt(3)->FieldAt(kMagnetic, true, p);
  // SystemField sums each element's field; there is no electric element, so the electric field is
  // zero.
  EXPECT_DOUBLE_EQ(sum.y, a.y + b.y);
  EXPECT_EQ(s.SystemField(kElectric, p), (Vector3{}));
  // Tubes stop only while active.
  EXPECT_FALSE(s.TubeStop({0.003, 0, 1.1}));
  s.SetTubesActive(true);
  // With tubes active, a ray 3 mm off axis at the tube's position is stopped, while one at 1 mm
  // passes.
  EXPECT_TRUE(s.TubeStop({0.003, 0, 1.1}));
  EXPECT_FALSE(s.TubeStop({0.001, 0, 1.1}));
}

TEST(System, ClearKeepsThePlotStyle) {
  TSystem s;
  EXPECT_EQ(s.plotStyle.colours[3], 0x00FFFFu);
  EXPECT_EQ(s.plotStyle.yMax, 2.0);
  Add(s, MakeSource(1, 1, 1, 3));
  s.SetDescription("beamline");
  // The filename field keeps at most 255 characters of a longer name.
  s.SetFilename(std::string(400, 'f'));
  EXPECT_EQ(s.Filename().size(), 255u); // always terminated within the field
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.Description(), "");
  // Clear empties the elements and the description but keeps the plot colours set at construction.
  EXPECT_EQ(s.plotStyle.colours[3], 0x00FFFFu);
}

} // namespace
} // namespace pelmora
