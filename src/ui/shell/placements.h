#pragma once
// Where a dialog shown with ShowModalPlaced appears: its remembered place, or the middle of the
// main window's monitor when that place lies off the desktop.

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

/// A remembered place: a height of 0 or less means none (a missing key reads -1000000).
struct StoredPlacement {
  int left = -1000000, top = -1000000, width = -1000000, height = -1000000;
};

/// The top-left corner for a dialog of `form` size: nullopt without a remembered place (the
/// dialog keeps where it was designed to appear); the remembered corner when the dialog fits on
/// the desktop there; otherwise centred on the monitor, halved towards zero.
[[nodiscard]] std::optional<std::pair<int, int>> PlacedCorner(const StoredPlacement& stored,
                                                              const Rect& desktop,
                                                              const Rect& monitor, int formWidth,
                                                              int formHeight);

/// The grid's text for the clipboard: one line per row ended by CR LF; mode 0 tab, 1 blank,
/// 2 aligned columns (column 2 right-aligned), 3 comma between the cells. A row whose third cell
/// is exactly "0" gives no line.
[[nodiscard]] std::string GridToText(const std::vector<std::vector<std::string>>& grid, int mode);

} // namespace pelmora
