/*
 * Tests that a window layout encodes to a fixed 181-byte file, decodes back (also from short or
 * damaged input), and survives a whole write and read through the file functions. The byte offsets
 * asserted below place the main record at 0–43 and the console width at 44. The screens, ray-set
 * and system records follow at 48, 92 and 136, and the keep-updated byte at 180. PlacementUsable
 * decides whether a decoded record can be applied.
 */
#include "support/support.h"
#include "ui/shell/window_layout.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Builds a placement from a normal rectangle and a show command, leaving every other field at the
// WindowPlacement default.
WindowPlacement At(int left, int top, int right, int bottom, int show = kShowNormal) {
  WindowPlacement p;
  p.showCmd = show;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return p;
}

// Reads a little-endian 32-bit value, so bytes 2C 00 00 00 give 44.
std::int32_t I32At(const std::uint8_t* b, std::size_t offset) {
  return std::int32_t(std::uint32_t(b[offset]) | std::uint32_t(b[offset + 1]) << 8 |
                      std::uint32_t(b[offset + 2]) << 16 | std::uint32_t(b[offset + 3]) << 24);
}

TEST(WindowLayout, TheFileByteForByte) {
  WindowLayout layout;
  // The show command and the rectangle travel separately: a maximised window still keeps its
  // normal rectangle 100,50 to 1108,612.
  layout.main = At(100, 50, 1108, 612, kShowMaximised);
  layout.consoleWidth = 217;
  layout.raySet = At(10, 20, 410, 320);
  layout.system = At(30, 40, 630, 440);
  layout.keepUpdated = false;
  const auto bytes = EncodeWindowLayout(layout);
  // 181 = four 44-byte records plus the 4-byte console width plus the 1-byte switch, whether or
  // not every placement is set.
  ASSERT_EQ(bytes.size(), 181u);
  // The main window: length, flags, show command, two points, the normal rectangle.
  EXPECT_EQ(I32At(bytes.data(), 0), 44);
  EXPECT_EQ(I32At(bytes.data(), 8), kShowMaximised);
  EXPECT_EQ(I32At(bytes.data(), 28), 100);
  EXPECT_EQ(I32At(bytes.data(), 40), 612);
  EXPECT_EQ(I32At(bytes.data(), 44), 217);
  // No screens window: 44 zero bytes.
  for (std::size_t k = 48; k < 92; ++k)
    EXPECT_EQ(bytes[k], 0) << k;
  // The ray-set record starts right after the 44 zero bytes of the missing screens record, and its
  // left edge (10) sits 28 bytes into it.
  EXPECT_EQ(I32At(bytes.data(), 92), 44);
  EXPECT_EQ(I32At(bytes.data(), 92 + 28), 10);
  EXPECT_EQ(I32At(bytes.data(), 136 + 40), 440);
  // A false keep-updated switch is written as a single zero byte at the end.
  EXPECT_EQ(bytes[180], 0);
  // And back.
  const WindowLayout back = DecodeWindowLayout(bytes.data(), bytes.size());
  EXPECT_EQ(back.main, layout.main);
  EXPECT_EQ(back.consoleWidth, 217);
  // The zero bytes still decode to a screens placement, so absence is recognised only by
  // PlacementUsable refusing it.
  ASSERT_TRUE(back.screens);
  EXPECT_FALSE(PlacementUsable(*back.screens));
  EXPECT_EQ(back.raySet, layout.raySet);
  EXPECT_EQ(back.system, layout.system);
  EXPECT_EQ(back.keepUpdated, false);
}

// Decoding fills only the fields whose bytes lie wholly inside the given size, and bool() on each
// field tells whether it was read. For example, 100 bytes cover 0–91 (main, width, screens) but
// not the ray-set record ending at 135.
TEST(WindowLayout, ShortFilesGiveWhatTheyHold) {
  WindowLayout full;
  full.main = At(0, 0, 908, 512);
  full.consoleWidth = 300;
  full.screens = At(5, 5, 405, 305);
  full.raySet = At(1, 2, 3, 4);
  full.system = At(6, 7, 8, 9);
  full.keepUpdated = false;
  const auto bytes = EncodeWindowLayout(full);
  struct Case {
    std::size_t size;
    bool main, width, screens, raySet, system, keep;
  } cases[] = {
      // 48 bytes: the main window and the console, the switch unchanged.
      {0, false, false, false, false, false, false}, {43, false, false, false, false, false, false},
      {48, true, true, false, false, false, false},  {100, true, true, true, false, false, false},
      {180, true, true, true, true, true, false},    {181, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    const WindowLayout l = DecodeWindowLayout(bytes.data(), c.size);
    EXPECT_EQ(bool(l.main), c.main) << c.size;
    EXPECT_EQ(bool(l.consoleWidth), c.width) << c.size;
    EXPECT_EQ(bool(l.screens), c.screens) << c.size;
    EXPECT_EQ(bool(l.raySet), c.raySet) << c.size;
    EXPECT_EQ(bool(l.system), c.system) << c.size;
    EXPECT_EQ(bool(l.keepUpdated), c.keep) << c.size;
  }
  // The switch is read at offset 180 even when a placement before it is not usable.
  auto damaged = bytes;
  // The record is still read and kept at its fixed offset, only marked unusable, so the following
  // records and the switch keep their places.
  damaged[92] = 7; // the ray-set record's length
  damaged[180] = 1;
  const WindowLayout l = DecodeWindowLayout(damaged.data(), damaged.size());
  ASSERT_TRUE(l.raySet);
  EXPECT_FALSE(PlacementUsable(*l.raySet));
  EXPECT_TRUE(PlacementUsable(*l.system));
  EXPECT_EQ(l.keepUpdated, true);
}

// A placement is usable only with its record length intact and a positive width and height that
// are not absurdly large. Negative coordinates are allowed, and a width that would overflow 32
// bits is refused rather than wrapped.
TEST(WindowLayout, UsablePlacements) {
  EXPECT_TRUE(PlacementUsable(At(0, 0, 908, 512)));
  EXPECT_TRUE(PlacementUsable(At(-50, -20, 100, 100)));
  EXPECT_FALSE(PlacementUsable(WindowPlacement{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // all zero
  EXPECT_FALSE(PlacementUsable(At(100, 0, 100, 50)));                              // no width
  EXPECT_FALSE(PlacementUsable(At(0, 60, 50, 10)));                                // upside down
  EXPECT_FALSE(PlacementUsable(At(0, 0, 2000000, 50)));                            // absurd
  EXPECT_FALSE(PlacementUsable(At(INT32_MIN, 0, INT32_MAX, 50))); // overflowing width
  WindowPlacement wrongLength = At(0, 0, 10, 10);
  wrongLength.length = 40;
  EXPECT_FALSE(PlacementUsable(wrongLength));
}

// A missing file reads as nothing, and a layout with only the main window set is still written at
// the full 181 bytes. The unset switch reads back as true, and a failed write returns false with a
// reason in why.
TEST(WindowLayout, FilesAreWrittenWholeAndReadBack) {
  test::TempHome home;
  const std::string path = home.path() + "SysLayoutFile.pmx";
  EXPECT_FALSE(ReadWindowLayout(path));
  WindowLayout layout;
  layout.main = At(1, 2, 300, 400);
  layout.consoleWidth = 250;
  std::string why;
  ASSERT_TRUE(WriteWindowLayout(path, layout, &why)) << why;
  EXPECT_EQ(std::filesystem::file_size(path), 181u);
  const auto back = ReadWindowLayout(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->main, layout.main);
  EXPECT_EQ(back->keepUpdated, true); // the default
  EXPECT_FALSE(WriteWindowLayout(home.path() + "no/such/folder/x.pmx", layout, &why));
  EXPECT_FALSE(why.empty());
  // A longer file: the first 181 bytes count.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, 'x');
  EXPECT_EQ(ReadWindowLayout(path)->consoleWidth, 250);
}

} // namespace
} // namespace pelmora
