#include "ui/shell/placements.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(Placements, RememberedPlacesOnTheDesktopOrTheMonitorsMiddle) {
  const Rect desktop{0, 0, 3840, 1080}, monitor{0, 0, 1920, 1080};
  EXPECT_FALSE(PlacedCorner({}, desktop, monitor, 400, 300)); // nothing remembered
  EXPECT_EQ(PlacedCorner({100, 50, 400, 300}, desktop, monitor, 400, 300),
            (std::pair<int, int>{100, 50}));
  EXPECT_EQ(PlacedCorner({3000, 50, 400, 300}, desktop, monitor, 400, 300),
            (std::pair<int, int>{3000, 50}));
  // Off the desktop (a monitor since unplugged): centred on the main window's monitor.
  EXPECT_EQ(PlacedCorner({3600, 50, 400, 300}, desktop, monitor, 400, 300),
            (std::pair<int, int>{760, 390}));
  EXPECT_EQ(PlacedCorner({-5, 50, 400, 300}, desktop, monitor, 401, 301),
            (std::pair<int, int>{759, 389}));
  EXPECT_EQ(PlacedCorner({10, 900, 400, 300}, desktop, monitor, 400, 300),
            (std::pair<int, int>{760, 390}));
}

TEST(Placements, GridToTextInItsFourModes) {
  const std::vector<std::vector<std::string>> grid = {
      {"", "X", "Y"}, {"TH1", "5", "7"}, {"PH1", "1", "0"}, {"DE1", "22", "333"}};
  EXPECT_EQ(GridToText(grid, 0),
            "\tX\tY\r\nTH1\t5\t7\r\nDE1\t22\t333\r\n"); // the row with "0" gives no line
  EXPECT_EQ(GridToText(grid, 1), " X Y\r\nTH1 5 7\r\nDE1 22 333\r\n");
  EXPECT_EQ(GridToText(grid, 3), ",X,Y\r\nTH1,5,7\r\nDE1,22,333\r\n");
  // Widths 5, 4, 5: column 0 and 1 left-aligned, column 2 right-aligned.
  EXPECT_EQ(GridToText(grid, 2), "     X       Y\r\nTH1  5       7\r\nDE1  22    333\r\n");
  EXPECT_EQ(GridToText({}, 2), "");
}

} // namespace
} // namespace pelmora
