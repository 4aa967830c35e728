/*
 * Turns the hits a ScreenCollector has gathered into what the screens window displays for one page
 * and one of its five views. The page and view are kept as indices; Current resolves the page
 * against the collector's pages on every call, so a shrinking page list never leaves a dangling
 * selection. Each page's view settings and axial offset live in the collector's ScreenPage, and
 * this class only reads and writes them. Draw builds a ScreenShot, the image, labels and
 * statistics table, for the current page.
 */
#include "ui/tracing/screens_presenter.h"

#include "model/element.h"
#include "screens/table.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

const std::vector<double>& OffsetSteps() {
  // Indexed together with OffsetStepNames: the same 13 entries, in metres and as text.
  static const std::vector<double> steps = {1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3,
                                            2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1};
  return steps;
}

std::vector<std::string> OffsetStepNames() {
  return {"10 um", "20 um", "50 um", "100 um", "200 um", "500 um", "1 mm",
          "2 mm",  "5 mm",  "10 mm", "20 mm",  "50 mm",  "100 mm"};
}

ScreensPresenter::ScreensPresenter(ScreenCollector& screens, std::function<long()> rayCount)
    : screens_(screens), rayCount_(std::move(rayCount)) {}

std::vector<std::string> ScreensPresenter::Tabs() const {
  std::vector<std::string> tabs;
  for (const ScreenPage& p : screens_.pages()) {
    if (!p.screen) continue;
    const std::string descr = p.screen->data.Descr;
    tabs.push_back(p.screen->ElementName() + ": " +
                   (descr.empty() ? p.screen->ElementName() : descr));
  }
  return tabs;
}

// Clamps the stored selection into the pages present, for example page_ 7 with three pages gives
// 2; it is -1 when there are none.
int ScreensPresenter::page() const {
  const int n = int(screens_.pages().size());
  return n == 0 ? -1 : std::clamp(page_, 0, n - 1);
}

void ScreensPresenter::SelectPage(int page) {
  // Only negatives are cut here; the upper bound is applied in page(), so the choice survives
  // pages being added later.
  page_ = std::max(0, page);
}

void ScreensPresenter::SelectView(int view) {
  // Views run from 0 to 4.
  view_ = std::clamp(view, 0, 4);
}

ScreenPage* ScreensPresenter::Current() {
  const int p = page();
  return p < 0 ? nullptr : &screens_.pages()[std::size_t(p)];
}

const ScreenPage* ScreensPresenter::Current() const {
  const int p = page();
  return p < 0 ? nullptr : &screens_.pages()[std::size_t(p)];
}

ViewSettings ScreensPresenter::settings() const {
  const ScreenPage* p = Current();
  return p ? p->views[view_] : ViewSettings{};
}

void ScreensPresenter::SetSettings(const ViewSettings& s) {
  if (ScreenPage* p = Current()) p->views[view_] = s;
}

void ScreensPresenter::Shift(int direction, int stepIndex) {
  const auto& steps = OffsetSteps();
  if (ScreenPage* p = Current())
    p->offset += (direction < 0 ? -1 : 1) *
                 steps[std::size_t(std::clamp(stepIndex, 0, int(steps.size()) - 1))];
}

void ScreensPresenter::ResetOffset() {
  if (ScreenPage* p = Current()) p->offset = 0;
}

double ScreensPresenter::offset() const {
  const ScreenPage* p = Current();
  return p ? p->offset : 0;
}

ScreenShot ScreensPresenter::Draw() {
  ScreenShot shot;
  ScreenPage* p = Current();
  if (!p || !p->screen) return shot;
  shot.caption = ScreenCaption(*p);
  shot.zLabel = "z = " + FormatFixed(6, p->screen->cen + p->offset) + " m";
  // The rays of the run whose hits these are: once a trace run has ended, its own count, which
  // rays traced later by other runs (an optimiser's evaluations) leave alone; while it runs, the
  // count so far.
  const long ended = screens_.runRays();
  // Uses the ended run's own count when it is positive, otherwise the live counter when one was
  // given, otherwise 0.
  const long counter = ended > 0 ? ended : rayCount_ ? rayCount_() : 0;
  const std::string run = ended > 0 ? " (the last trace run)" : "";
  if (p->hits.empty()) {
    // An empty page: an empty image and an empty table.
    shot.table = ScreenTable(*p, 0, counter);
    for (std::size_t r = 1; r < shot.table.size(); ++r)
      for (std::size_t c = 1; c < shot.table[r].size(); ++c)
        shot.table[r][c].clear();
    shot.countLabel = "0 rays of " + std::to_string(counter) + run;
    return shot;
  }
  shot.empty = false;
  (void)DrawScreen(screens_.pages(), std::size_t(page()), view_, shot.image);
  shot.table = ScreenTable(*p, shot.image.passing, counter);
  shot.countLabel =
      std::to_string(shot.image.passing) + " rays of " + std::to_string(counter) + run;
  return shot;
}

} // namespace pelmora
