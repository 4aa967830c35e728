/*
 * Checks the layout tool's model without windows. EncodeLayout and DecodeLayout handle the binary
 * layout file, and LayoutLengthRefusal judges lengths by element kind. ComputeLayoutPositions
 * works out each entry's position from the element it refers to, then reorders and renumbers the
 * list. The file holds an 8-byte header with the version and entry count, then fixed 432-byte
 * entries, then an 80-byte description, all numbers little-endian.
 */
#include "ui/editing/layout_tool.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Copies at most one character less than each text field holds, so a long name is cut short.
LayoutEntry Entry(const char* descr, double length, int placed, int reference, const char* ref,
                  double distance) {
  LayoutEntry e;
  std::strncpy(e.descr, descr, sizeof e.descr - 1);
  std::strncpy(e.refDescr, ref, sizeof e.refDescr - 1);
  e.length = length;
  e.placed = placed;
  e.reference = reference;
  e.distance = distance;
  return e;
}

// Reads eight bytes at the offset as a little-endian double: byte i goes to bits 8i to 8i+7, then
// the bit pattern is copied into a double.
double F64At(const std::vector<std::uint8_t>& b, std::size_t offset) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t(b[offset + std::size_t(i)]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

TEST(LayoutTool, TheFileByteForByte) {
  Layout layout;
  layout.description = "Triplet probe";
  layout.entries.push_back(Entry("Source", 0, kLayoutCentre, kRefOrigin, "", 0));
  LayoutEntry q1 = Entry("Q1", 0.1, kLayoutEntrance, kRefExit, "Source", 6.45);
  std::strcpy(q1.file, "quad.pvex");
  q1.seq = 2;
  q1.kind = 2;
  q1.fieldType = 1;
  q1.order = 1;
  q1.centre = 6.5;
  layout.entries.push_back(q1);
  const auto b = EncodeLayout(layout);
  // 8-byte header, 432 bytes per entry and 80 for the description: 8 + 864 + 80 = 952.
  ASSERT_EQ(b.size(), 8 + 2 * 432 + 80u);
  EXPECT_EQ(b[0], 1);            // version
  EXPECT_EQ(b[4], 2);            // entries
  // Inside an entry: seq at 0, file at 4, description at 260, kind at 324, field type at 328,
  // order at 332, length at 336, placed at 344, reference at 348, reference name at 352, distance
  // at 416 and centre at 424.
  const std::size_t e = 8 + 432; // the second entry
  EXPECT_EQ(b[e], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[e + 4])), "quad.pvex");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[e + 260])), "Q1");
  EXPECT_EQ(b[e + 324], 2);
  EXPECT_EQ(b[e + 328], 1);
  EXPECT_EQ(b[e + 332], 1);
  EXPECT_EQ(F64At(b, e + 336), 0.1);
  EXPECT_EQ(b[e + 344], kLayoutEntrance);
  EXPECT_EQ(b[e + 348], kRefExit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[e + 352])), "Source");
  EXPECT_EQ(F64At(b, e + 416), 6.45);
  EXPECT_EQ(F64At(b, e + 424), 6.5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8 + 2 * 432])), "Triplet probe");
  Layout back;
  std::string why;
  ASSERT_TRUE(DecodeLayout(b.data(), b.size(), back, &why)) << why;
  EXPECT_EQ(back.description, "Triplet probe");
  ASSERT_EQ(back.entries.size(), 2u);
  // Re-encoding what was decoded must give back the same bytes.
  EXPECT_EQ(EncodeLayout(back), b);
}

TEST(LayoutTool, DamagedFilesAreRefused) {
  Layout layout;
  layout.entries.push_back(Entry("Source", 0, kLayoutCentre, kRefOrigin, "", 0));
  const auto good = EncodeLayout(layout);
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {{1, 0, 0}, "too short"},
      {std::vector<std::uint8_t>(good.begin(), good.end() - 1), "holds 1 entries but is"},
      {[&] {
         auto b = good;
         b[0] = 2;
         return b;
       }(),
       "unknown layout file version 2"},
      {[&] {
         auto b = good;
         // Byte 7 is the top byte of the little-endian count held in bytes 4 to 7.
         b[7] = 0x7F;
         return b;
       }(),
       "entries but is"}, // a count of billions
      {[&] {
         auto b = good;
         for (int i = 0; i < 8; ++i)
           b[8 + 336 + i] = 0xFF;
         return b;
       }(),
       "not a number"},
      {[&] {
         auto b = good;
         // The first entry's placed point, at 8 + 344, set to a value outside the known ones.
         b[8 + 344] = 9;
         return b;
       }(),
       "unknown placed point"},
      {[&] {
         auto b = good;
         const double minus = -1;
         std::memcpy(b.data() + 8 + 336, &minus, 8);
         return b;
       }(),
       "entry 1: Length is -1 m"},
  };
  for (const Case& c : cases) {
    Layout read;
    // The description starts as "kept", so the check below shows that a refused read leaves the
    // target unchanged.
    read.description = "kept";
    std::string why;
    EXPECT_FALSE(DecodeLayout(c.bytes.data(), c.bytes.size(), read, &why)) << c.message;
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
    EXPECT_EQ(read.description, "kept");
  }
}

TEST(LayoutTool, LengthsThatCannotBeAreRefused) {
  struct Case {
    int kind;
    double length;
    bool valid;
  } cases[] = {{2, 0.1, true}, {2, 0, false}, {2, -0.1, false}, {4, 0, true},
               {4, -1, false}, {0, 0, true},  {3, 0, true},     {3, 101, false}};
  // Kind 2 needs a length above zero. Kinds 4, 0 and 3 allow zero, but kind 4 refuses a negative
  // length and kind 3 refuses 101.
  for (const Case& c : cases) {
    LayoutEntry e = Entry("x", c.length, kLayoutCentre, kRefOrigin, "", 1);
    e.kind = c.kind;
    EXPECT_EQ(LayoutLengthRefusal(e).empty(), c.valid)
        << c.kind << " " << c.length << ": " << LayoutLengthRefusal(e);
  }
}

TEST(LayoutTool, PositionsFollowTheirReferencesWhateverTheListOrder) {
  // Q2 is listed before Q1, which it refers to; the screen refers to Q2's exit.
  std::vector<LayoutEntry> list = {
      Entry("Source", 0, kLayoutCentre, kRefOrigin, "", 0),
      Entry("Screen", 0, kLayoutCentre, kRefExit, "Q2", 0.16),
      Entry("Q2", 0.1, kLayoutEntrance, kRefExit, "Q1", 0.02),
      Entry("Q1", 0.1, kLayoutExit, kRefOrigin, "", 6.55),
      Entry("Slit", 0, kLayoutCentre, kRefCentre, "Q1", -1.5),
  };
  std::string why;
  // The list comes back ordered by centre, with seq renumbered from 1.
  ASSERT_TRUE(ComputeLayoutPositions(list, &why)) << why;
  // Q1: exit at 6.55, centre 6.50; Q2: entrance 0.02 after Q1's exit, centre 6.62; the screen
  // 0.16 after Q2's exit (6.67): 6.83; the slit 1.5 before Q1's centre: 5.0.
  const char* order[] = {"Source", "Slit", "Q1", "Q2", "Screen"};
  const double centres[] = {0, 5.0, 6.50, 6.62, 6.83};
  ASSERT_EQ(list.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_STREQ(list[k].descr, order[k]);
    EXPECT_NEAR(list[k].centre, centres[k], 1e-12) << order[k];
    EXPECT_EQ(list[k].seq, int(k + 1));
  }
}

TEST(LayoutTool, MissingReferencesAndCirclesAreErrors) {
  std::vector<LayoutEntry> missing = {Entry("Source", 0, kLayoutCentre, kRefOrigin, "", 0),
                                      Entry("Q1", 0.1, kLayoutCentre, kRefCentre, "Q9", 1)};
  // The copy shows that a failed computation leaves seq as it was.
  const auto before = missing;
  std::string why;
  EXPECT_FALSE(ComputeLayoutPositions(missing, &why));
  EXPECT_EQ(why, "Element \"Q1\" refers to \"Q9\", which is not in the layout");
  EXPECT_EQ(missing[1].seq, before[1].seq);
  std::vector<LayoutEntry> circle = {Entry("Source", 0, kLayoutCentre, kRefOrigin, "", 0),
                                     Entry("A", 0.1, kLayoutCentre, kRefCentre, "B", 1),
                                     Entry("B", 0.1, kLayoutCentre, kRefCentre, "A", 1)};
  EXPECT_FALSE(ComputeLayoutPositions(circle, &why));
  EXPECT_EQ(why, "Element \"A\" is placed in a circle of references");
  // An empty list is not an error.
  std::vector<LayoutEntry> none;
  EXPECT_TRUE(ComputeLayoutPositions(none, &why));
}

} // namespace
} // namespace pelmora
