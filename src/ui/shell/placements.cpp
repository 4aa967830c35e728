/*
 * Two independent functions with no shared state. PlacedCorner keeps a remembered dialog corner
 * only when the whole form fits inside the desktop rectangle, and otherwise centres the form on
 * the monitor. GridToText first measures every column's widest cell plus two, then builds one CR
 * LF line per row, joined by the separator the mode selects.
 */
#include "ui/shell/placements.h"

#include <algorithm>

namespace pelmora {

std::optional<std::pair<int, int>> PlacedCorner(const StoredPlacement& s, const Rect& desktop,
                                                const Rect& monitor, int formWidth,
                                                int formHeight) {
  if (s.height <= 0) return std::nullopt;
  // The right and bottom limits are summed in long long, so large desktop coordinates cannot
  // overflow int.
  const long long left = s.left, top = s.top;
  const bool outside = left < desktop.left || top < desktop.top ||
                       left > (long long)desktop.left + desktop.width - formWidth ||
                       top > (long long)desktop.top + desktop.height - formHeight;
  if (!outside) return std::pair<int, int>{s.left, s.top};
  // Only the monitor's width and height are used. Example: a 1920 by 1080 monitor and a 400 by 300
  // form give (760, 390).
  return std::pair<int, int>{(monitor.width - formWidth) / 2, (monitor.height - formHeight) / 2};
}

std::string GridToText(const std::vector<std::vector<std::string>>& grid, int mode) {
  std::vector<std::size_t> width;
  for (const auto& row : grid)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (width.size() <= c) width.resize(c + 1, 0);
      // Example: a column whose longest cell is "abc" gets width 5.
      width[c] = std::max(width[c], row[c].size() + 2);
    }
  std::string text;
  for (const auto& row : grid) {
    // Widths were measured over all rows, so a dropped row still widens its columns.
    if (row.size() > 2 && row[2] == "0") continue;
    std::string line = row.empty() ? std::string() : row[0];
    for (std::size_t c = 1; c < row.size(); ++c) {
      switch (mode) {
      case 0:
        line += '\t';
        break;
      case 1:
        line += ' ';
        break;
      case 3:
        line += ',';
        break;
      default: {
        // Aligned: the previous column padded to its width; the third column right-aligned.
        line += ' ';
        // Example: the previous cell "ab" in a column of width 5 gets one blank here plus 5 - 2 -
        // 1 = 2 more, so the line is 5 characters long before the next cell.
        line.append(width[c - 1] - row[c - 1].size() - 1, ' ');
        // The cell is padded in front by its column's width minus its length, which right-aligns
        // it.
        if (c == 2) line.append(width[2] - row[2].size(), ' ');
        break;
      }
      }
      line += row[c];
    }
    text += line + "\r\n";
  }
  return text;
}

} // namespace pelmora
