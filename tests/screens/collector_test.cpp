#include "model/builders.h"
#include "model/nucmass.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

RayRecord Hit(double x, double y, double th, double ph, double dpp, double z, int index = 0) {
  return RayRecord{x, y, th, ph, dpp, z, index};
}

TEST(Screens, HitsGoToTheFirstScreenWithinTenMicrometres) {
  TSystem s;
  s.SetObserver(nullptr);
  Add(s, MakeSource(1, 1, 1, 3));
  Add(s, MakeScreen(2.0));
  Add(s, MakeScreen(1.0));
  Add(s, MakeScreen(1.000008)); // 8 um behind the other
  ScreenCollector screens(s);
  s.SetObserver(&screens);
  screens.RebuildScreens();
  ASSERT_EQ(screens.pages().size(), 3u);
  EXPECT_EQ(screens.pages()[0].screen->Number(), 3); // z order
  EXPECT_EQ(screens.pages()[2].screen->Number(), 2);
  screens.RegisterHit(Hit(1, 0, 0, 0, 0, 1.000005)); // 5 um away from screen 3
  screens.RegisterHit(Hit(2, 0, 0, 0, 0, 1.000020)); // 20 um away from 3, 12 from 4: nowhere
  screens.RegisterHit(Hit(3, 0, 0, 0, 0, 2.0));
  EXPECT_EQ(screens.PageOf(3)->hits.size(), 1u);
  EXPECT_EQ(screens.PageOf(4)->hits.size(), 0u);
  EXPECT_EQ(screens.PageOf(2)->hits.size(), 1u);
  // Clearing empties the latest record too (no stale hit for a ray that misses); deleting a
  // screen removes its page.
  screens.pages()[0].offset = 0.001;
  screens.ClearHits();
  EXPECT_TRUE(screens.PageOf(3)->hits.empty());
  EXPECT_EQ(screens.PageOf(3)->offset, 0);
  RayRecord last;
  ASSERT_TRUE(screens.GetLastHit(3, last));
  EXPECT_EQ(last.x, 0);
  EXPECT_EQ(last.z, 0);
  EXPECT_FALSE(screens.GetLastHit(9, last));
  s.DeleteElement(s.ElementByNumber(2));
  EXPECT_EQ(screens.pages().size(), 2u);
  EXPECT_EQ(screens.PageOf(2), nullptr);
}

TEST(Screens, SummaryOfKnownSets) {
  ScreenPage page;
  page.hits = {Hit(1, 0.2, 0, 0, 0.5, 1), Hit(2, -0.2, 0, 0, 0.5, 1), Hit(3, 0.4, 0, 0, 0.5, 1),
               Hit(4, 0, 0, 0, 0.5, 1)};
  ScreenSummary s;
  ComputeScreenSummary(page, s);
  EXPECT_FLOAT_EQ(s.coord[0].mean, 2.5f);
  EXPECT_TRUE(Near(s.coord[0].fwhm, 2.354 * std::sqrt(5.0 / 3), 1e-5));
  EXPECT_EQ(s.coord[0].max, 4);
  EXPECT_EQ(s.coord[0].min, 1);
  EXPECT_EQ(s.coord[0].range, 3);
  EXPECT_EQ(s.coord[4].fwhm, 0);
  EXPECT_EQ(s.ratioSpan, 200000); // no angle: both extremes stay at their starts
  // Below a variance of 1e-6 the fwhm is still 2.354 standard deviations.
  ScreenPage tiny;
  tiny.hits = {Hit(0, 0, 0, 0, 0, 1), Hit(0.001, 0, 0, 0, 0, 1)};
  ComputeScreenSummary(tiny, s);
  EXPECT_TRUE(Near(s.coord[0].fwhm, 2.354 * std::sqrt(5e-7), 1e-7));
  // A single hit: its value is the mean, the spread is 0.
  ScreenPage one;
  one.hits = {Hit(0.2, 0, 0.1, 0, 0, 1)};
  ComputeScreenSummary(one, s);
  EXPECT_FLOAT_EQ(s.coord[0].mean, 0.2f);
  EXPECT_EQ(s.coord[0].fwhm, 0);
  EXPECT_FLOAT_EQ(s.coord[0].max, 0.2f);
  EXPECT_FLOAT_EQ(s.coord[0].min, 0.2f);
  EXPECT_EQ(s.coord[0].range, 0);
  EXPECT_EQ(s.within[0], 0);
  EXPECT_EQ(s.within[1], 100);
  EXPECT_EQ(s.within[2], 100);
  EXPECT_EQ(s.ratioSpan, 4); // x / th = 2 is both the largest and the smallest ratio
  // No hits: nothing written.
  ScreenSummary keep;
  keep.ratioSpan = 7;
  ComputeScreenSummary(ScreenPage(), keep);
  EXPECT_EQ(keep.ratioSpan, 7);
}

TEST(Screens, TracedRaysReachTheCollector) {
  TNucMass table;
  TSystem s(&table);
  Add(s, MakeSource(1, 1, 1, 3));
  Add(s, MakeScreen(0.5));
  Add(s, MakeScreen(1.0));
  ScreenCollector screens(s);
  screens.RebuildScreens();
  TpmOptics tracer(s);
  tracer.SetHits(&screens);
  RayRecord out;
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(tracer.TraceRay(&out, false, -9999, i, 0, 0, 0, 0, 0, i), 0);
  ScreenSummary summary;
  ASSERT_TRUE(screens.GetScreenSummary(3, summary));
  EXPECT_FLOAT_EQ(summary.coord[0].mean, 2);
  EXPECT_EQ(screens.PageOf(2)->hits.size(), 5u);
  EXPECT_EQ(screens.PageOf(3)->hits[4].index, 4);
}

} // namespace
} // namespace pelmora
