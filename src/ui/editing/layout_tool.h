#pragma once
// The layout tool's data: the planned elements (432-byte entries) with positions given
// relative to the origin or to other entries, the ".pvl" file that holds them, and the
// computation of their centres and order.

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

constexpr std::size_t kLayoutEntrySize = 432;
constexpr std::size_t kLayoutDescriptionSize = 80;
/// The most entries a layout file may hold (a beamline of this many elements is far beyond any
/// real one; the bound keeps a damaged count from asking for memory).
constexpr std::int32_t kMaxLayoutEntries = 10000;

enum LayoutPoint : std::int32_t { kLayoutCentre = 0, kLayoutEntrance = 1, kLayoutExit = 2 };
enum LayoutReference : std::int32_t { kRefOrigin = 0, kRefCentre = 1, kRefExit = 2 };

struct LayoutEntry {
  std::int32_t seq = 0;
  char file[256] = {};        ///< element file to load; empty: the element editor asks
  char descr[64] = {};        ///< description in system, unique within the layout
  std::int32_t kind = 0;      ///< element kind code
  std::int32_t fieldType = 0; ///< 0 magnetic, 1 electrostatic
  std::int32_t order = 0;     ///< multipole order index
  double length = 0;          ///< design length for laying out, m
  std::int32_t placed = kLayoutCentre;
  std::int32_t reference = kRefOrigin;
  char refDescr[64] = {}; ///< the reference entry's description
  double distance = 0;    ///< from the reference point to the placed point, m
  double centre = 0;      ///< computed centre, m
};

struct Layout {
  std::vector<LayoutEntry> entries;
  std::string description; ///< the future system's description (at most 79 characters)
};

/// Why an entry's design length cannot be, "" when it can: a length below 0, or 0 for a lens or
/// more than 100 m for any kind (the ranges of the element's own length).
[[nodiscard]] std::string LayoutLengthRefusal(const LayoutEntry& entry);

/// The file's bytes: version 1, the count, the entries, the 80-byte description.
[[nodiscard]] std::vector<std::uint8_t> EncodeLayout(const Layout& layout);
/// Reads a layout file's bytes; false with the reason (wrong version, a count that does not fit
/// the file, numbers that are not finite), the layout unchanged.
bool DecodeLayout(const std::uint8_t* data, std::size_t size, Layout& layout, std::string* why);

/// Computes every entry's centre, each after the entry it refers to (whatever their order in
/// the list), then orders the entries after the first by centre (equal centres keep their
/// order) and numbers them from 1. A reference to a description that no entry has, or a circle
/// of references, is an error that names the entry; nothing is changed then.
bool ComputeLayoutPositions(std::vector<LayoutEntry>& entries, std::string* why);

} // namespace pelmora
