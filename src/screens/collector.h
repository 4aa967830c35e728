#pragma once
// The viewing screens' data: for every screen element the rays that reached it (in z order of
// the screens), the view settings of its image, and the statistics the table and the optimiser
// read.

#include "model/system.h"
#include "tracing/ray.h"
#include "tracing/run.h"

#include <vector>

namespace pelmora {

enum ScreenView : int { kViewXY = 0, kViewXTh = 1, kViewYPh = 2, kViewThDe = 3, kViewPhDe = 4 };

/// The settings of one view of a screen's image.
struct ViewSettings {
  bool manualScale = false;
  double rangeH = 0;
  double rangeV = 0;
  int colourMap = 0;
  int pixels = 1; ///< 32 x 2^pixels a side
  bool showAllPixels = false;
  bool filterOn = false;
  int filterScreen = 0;
  int filterShape = 0;      ///< 0 square, 1 circle
  double filterWidth = 1.0; ///< um
};

/// One screen: its hits in the order traced, its views, its axial offset (m), its latest record.
struct ScreenPage {
  TElement* screen = nullptr;
  std::vector<RayRecord> hits;
  ViewSettings views[5];
  double offset = 0;
  RayRecord lastHit;
};

/// Statistics of one coordinate over a screen's hits (single precision).
struct CoordSummary {
  float mean = 0;
  float fwhm = 0;
  float max = 0;
  float min = 0;
  float range = 0;
};

/// The statistics of all hits of a screen: x, y, th, ph, dpp; the spread of the position-to-
/// angle ratios; the percentages of hits within squares of half-side 0.05, 0.5 and 5 um.
struct ScreenSummary {
  CoordSummary coord[5];
  double ratioSpan = 0;
  double within[3] = {};
};

/// Fills the summary from the page's hits; nothing is written for a page without hits. The mean
/// counts from one hit on and the fwhm is 2.354 standard deviations (sample variance).
void ComputeScreenSummary(const ScreenPage& page, ScreenSummary& summary);

class ScreenCollector : public RunScreens, public SystemObserver {
public:
  explicit ScreenCollector(TSystem& system) : system_(system) {}

  /// The first page (in z order) within 1e-5 m of the record's z receives it.
  void RegisterHit(const RayRecord& record) override;
  /// One page per screen element of the system, with default settings and no hits.
  void RebuildScreens() override;
  /// Adds a screen's page (other elements are ignored) and keeps the pages in z order.
  void AddScreen(TElement* element);
  /// Empties every page's hits and latest record, resets every offset and the run's ray count.
  void ClearHits() override;
  void SetRunRays(long rays) override { runRays_ = rays; }
  /// The rays of the trace run that filled the pages, 0 while none has ended since they were
  /// cleared.
  [[nodiscard]] long runRays() const { return runRays_; }
  bool GetScreenSummary(int elementNumber, ScreenSummary& summary) const;
  bool GetLastHit(int elementNumber, RayRecord& record) const;

  [[nodiscard]] const std::vector<ScreenPage>& pages() const { return pages_; }
  [[nodiscard]] std::vector<ScreenPage>& pages() { return pages_; }
  [[nodiscard]] const ScreenPage* PageOf(int elementNumber) const;

  // The system's notices.
  void ScreenDeleted(double cen) override;
  void ElementsReplaced() override { RebuildScreens(); }

private:
  TSystem& system_;
  std::vector<ScreenPage> pages_;
  long runRays_ = 0;
};

} // namespace pelmora
