/*
 * Converts the window layout to and from its fixed 181-byte form, and reads and writes it as a
 * file. Each placement goes through a byte writer or reader as eleven 32-bit fields in one fixed
 * order, which the write and read helpers must keep identical. Decoding tolerates short files and
 * keeps only the parts that arrived whole.
 */
#include "ui/shell/window_layout.h"

#include "util/bytes.h"
#include "util/fileio.h"

#include <fstream>
#include <iterator>

namespace pelmora {

namespace {

void WritePlacement(ByteWriter& w, const std::optional<WindowPlacement>& p) {
  if (!p) {
    // An absent placement still takes its 44 bytes, so later parts keep their offsets.
    w.Zeros(kPlacementSize);
    return;
  }
  for (const std::int32_t v : {p->length, p->flags, p->showCmd, p->minX, p->minY, p->maxX, p->maxY,
                               p->left, p->top, p->right, p->bottom})
    w.I32(v);
}

std::optional<WindowPlacement> ReadPlacement(ByteReader& r) {
  // Checking all 44 bytes before any read means a placement is never half filled.
  if (!r.Has(kPlacementSize)) return std::nullopt;
  WindowPlacement p;
  for (std::int32_t* v : {&p.length, &p.flags, &p.showCmd, &p.minX, &p.minY, &p.maxX, &p.maxY,
                          &p.left, &p.top, &p.right, &p.bottom})
    *v = r.I32();
  return p;
}

} // namespace

bool PlacementUsable(const WindowPlacement& p) {
  constexpr std::int64_t kLimit = 100000;
  // Widths are taken in 64 bits because right minus left can overflow 32: right 2147483647 and
  // left -2147483648 give 4294967295, which fails the limit.
  const std::int64_t w = std::int64_t(p.right) - p.left, h = std::int64_t(p.bottom) - p.top;
  auto within = [](std::int64_t v) { return v >= -kLimit && v <= kLimit; };
  return p.length == std::int32_t(kPlacementSize) && w > 0 && h > 0 && w <= kLimit && h <= kLimit &&
         within(p.left) && within(p.top) && within(p.right) && within(p.bottom);
}

std::array<std::uint8_t, kWindowLayoutSize> EncodeWindowLayout(const WindowLayout& layout) {
  ByteWriter w;
  WritePlacement(w, layout.main);
  w.I32(layout.consoleWidth.value_or(0));
  WritePlacement(w, layout.screens);
  WritePlacement(w, layout.raySet);
  WritePlacement(w, layout.system);
  // Main (44 bytes), console width (4) and three placements (132) fill offsets 0 to 179. The
  // switch, on by default, lands at 180.
  w.U8(layout.keepUpdated.value_or(true) ? 1 : 0);
  std::array<std::uint8_t, kWindowLayoutSize> out{};
  std::copy(w.bytes().begin(), w.bytes().end(), out.begin());
  return out;
}

WindowLayout DecodeWindowLayout(const std::uint8_t* data, std::size_t size) {
  WindowLayout layout;
  ByteReader r(data, size);
  // In file order; a part that breaks off ends the reading of the parts after it.
  layout.main = ReadPlacement(r);
  if (layout.main && r.Has(4)) layout.consoleWidth = r.I32();
  // For a 100-byte file, main uses bytes 0 to 43, the width 44 to 47 and screens 48 to 91. The
  // ray-set placement needs 44 more bytes and is absent, so system and the switch are absent too.
  if (layout.consoleWidth) layout.screens = ReadPlacement(r);
  if (layout.screens) layout.raySet = ReadPlacement(r);
  if (layout.raySet) layout.system = ReadPlacement(r);
  // The switch has its own place, whatever became of the placements before it.
  if (size > kKeepUpdatedOffset) layout.keepUpdated = data[kKeepUpdatedOffset] != 0;
  return layout;
}

std::optional<WindowLayout> ReadWindowLayout(const std::string& path) {
  // A FIFO in its place must not hang the program's start.
  if (!RegularFileRefusal(path).empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A layout file is small; more than its size is not read.
  std::vector<std::uint8_t> bytes(kWindowLayoutSize);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // A short or empty file still decodes, giving a layout whose missing parts are absent rather
  // than nullopt.
  bytes.resize(std::size_t(in.gcount()));
  return DecodeWindowLayout(bytes.data(), bytes.size());
}

bool WriteWindowLayout(const std::string& path, const WindowLayout& layout, std::string* why) {
  const auto bytes = EncodeWindowLayout(layout);
  return WriteFileAtomically(path, bytes.data(), bytes.size(), why);
}

} // namespace pelmora
