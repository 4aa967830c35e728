/*
 * Keeps one page per screen element of the system, sorted by the screen's axial position cen, and
 * files each traced record on the page whose cen lies within 1e-5 of the record's z. Pages are
 * found by element number for summaries and latest hits, and ComputeScreenSummary derives
 * per-coordinate statistics, a position-to-angle ratio spread and containment percentages from a
 * page's hits. A full element replacement rebuilds the pages, while a screen deletion drops one
 * page, so pointers from PageOf or pages() do not survive those calls or AddScreen.
 */
#include "screens/collector.h"

#include "numerics/kernels.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

void ComputeScreenSummary(const ScreenPage& page, ScreenSummary& summary) {
  const int n = int(page.hits.size());
  if (n == 0) return;
  std::vector<float> values(static_cast<std::size_t>(n));
  // Each of the five coordinates is copied into the float buffer in turn, so NumMeanVar, NumMax
  // and NumMin all see single-precision values.
  for (int c = 0; c < 5; ++c) {
    for (int i = 0; i < n; ++i) {
      const RayRecord& r = page.hits[std::size_t(i)];
      const double v[5] = {r.x, r.y, r.th, r.ph, r.dpp};
      values[std::size_t(i)] = float(v[c]);
    }
    CoordSummary& s = summary.coord[c];
    s = CoordSummary{};
    float variance = 0;
    s.mean = NumMeanVar(values.data(), n, &variance); // the variance is 0 for a single hit
    s.fwhm = float(2.354 * std::sqrt(std::max(0.0f, variance)));
    s.max = NumMax(values.data(), n);
    s.min = NumMin(values.data(), n);
    s.range = s.max - s.min;
  }
  // A page where no hit has a nonzero th or ph keeps these starting values, which gives a span of
  // 200000; ratios 2 and -3 give 2 + 3 = 5.
  double largest = -100000, smallest = 100000;
  for (const RayRecord& r : page.hits) {
    if (r.th != 0) {
      largest = std::max(largest, r.x / r.th);
      smallest = std::min(smallest, r.x / r.th);
    }
    if (r.ph != 0) {
      largest = std::max(largest, r.y / r.ph);
      smallest = std::min(smallest, r.y / r.ph);
    }
  }
  summary.ratioSpan = std::fabs(largest) + std::fabs(smallest);
  const double half[3] = {0.05, 0.5, 5.0};
  for (int k = 0; k < 3; ++k) {
    int inside = 0;
    for (const RayRecord& r : page.hits)
      if (std::fabs(r.x) < half[k] && std::fabs(r.y) < half[k]) ++inside;
    // This is a percentage of all hits, so 3 of 4 hits inside gives 75.
    summary.within[k] = inside * 100.0 / n;
  }
}

void ScreenCollector::RegisterHit(const RayRecord& record) {
  for (ScreenPage& page : pages_) {
    // Pages are in cen order, so a record near two screens goes to the lower one, and a record
    // that matches no page is dropped.
    if (std::fabs(page.screen->cen - record.z) < 1e-5) {
      page.hits.push_back(record);
      page.lastHit = record;
      return;
    }
  }
}

void ScreenCollector::RebuildScreens() {
  pages_.clear();
  for (int i = 0; i < system_.Count(); ++i)
    AddScreen(system_.ElementAt(i));
}

void ScreenCollector::AddScreen(TElement* element) {
  if (!element || element->Kind() != kKindScreen) return;
  ScreenPage page;
  page.screen = element;
  pages_.push_back(page);
  // stable_sort keeps screens with equal cen in the order they were added.
  std::stable_sort(pages_.begin(), pages_.end(), [](const ScreenPage& a, const ScreenPage& b) {
    return a.screen->cen < b.screen->cen;
  });
}

void ScreenCollector::ClearHits() {
  runRays_ = 0;
  for (ScreenPage& page : pages_) {
    page.hits.clear();
    page.offset = 0;
    page.lastHit = RayRecord();
  }
}

const ScreenPage* ScreenCollector::PageOf(int elementNumber) const {
  for (const ScreenPage& page : pages_)
    if (page.screen->Number() == elementNumber) return &page;
  return nullptr;
}

bool ScreenCollector::GetScreenSummary(int elementNumber, ScreenSummary& summary) const {
  const ScreenPage* page = PageOf(elementNumber);
  if (!page) return false;
  ComputeScreenSummary(*page, summary);
  return true;
}

bool ScreenCollector::GetLastHit(int elementNumber, RayRecord& record) const {
  const ScreenPage* page = PageOf(elementNumber);
  if (!page) return false;
  record = page->lastHit;
  return true;
}

void ScreenCollector::ScreenDeleted(double cen) {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (std::fabs(it->screen->cen - cen) < 1e-5) {
      pages_.erase(it);
      return;
    }
  }
}

} // namespace pelmora
