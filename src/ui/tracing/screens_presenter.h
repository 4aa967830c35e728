#pragma once
// The screens window's logic: one page per screen, five views each, and what the window shows
// for the page and view chosen: the density image, its caption and ranges, the count of rays
// shown and the statistics table. A screen without hits shows an empty image and an empty table,
// never an earlier picture.

#include "screens/collector.h"
#include "screens/image.h"

#include <functional>
#include <string>
#include <vector>

namespace pelmora {

struct ScreenShot {
  bool empty = true;      ///< no hits on the screen (or no screen)
  ScreenImage image;      ///< side 0 when empty
  std::string caption;    ///< the window caption: description, z and offset
  std::string zLabel;     ///< "z = 6.560000 m" (with the offset)
  std::string countLabel; ///< "2001 rays of 2001", and " (the last trace run)" once it ended
  std::vector<std::vector<std::string>> table;
};

/// The steps of the axial offset, m: 10 um to 100 mm; "100 um" is the default (index 3).
[[nodiscard]] const std::vector<double>& OffsetSteps();
[[nodiscard]] std::vector<std::string> OffsetStepNames();

class ScreensPresenter {
public:
  ScreensPresenter(ScreenCollector& screens, std::function<long()> rayCount);

  /// The tab captions: each screen's label, ": " and its description (its name when empty).
  [[nodiscard]] std::vector<std::string> Tabs() const;
  [[nodiscard]] int page() const;
  [[nodiscard]] int view() const { return view_; }
  void SelectPage(int page);
  void SelectView(int view);
  /// The settings of the current page's current view (defaults when there is no page).
  [[nodiscard]] ViewSettings settings() const;
  void SetSettings(const ViewSettings& s);
  /// The axial offset of the current page: direction +1 or -1 times a step, or back to 0.
  void Shift(int direction, int stepIndex);
  void ResetOffset();
  [[nodiscard]] double offset() const;

  [[nodiscard]] ScreenShot Draw();

private:
  ScreenPage* Current();
  [[nodiscard]] const ScreenPage* Current() const;

  ScreenCollector& screens_;
  std::function<long()> rayCount_;
  int page_ = 0;
  int view_ = 0;
};

} // namespace pelmora
