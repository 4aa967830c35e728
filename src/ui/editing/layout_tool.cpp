/*
 * Reads, writes and lays out the planned beamline entries. EncodeLayout and DecodeLayout handle
 * the same field order: a version and a count, each entry's fields at fixed widths, then the
 * description. DecodeLayout checks each entry's numbers, point codes and length before it replaces
 * the caller's layout. ComputeLayoutPositions resolves references by description and places
 * entries in passes, each once its reference is placed. It then sorts all entries but the first by
 * centre and renumbers them.
 */
#include "ui/editing/layout_tool.h"

#include "model/value_ranges.h"
#include "util/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelmora {

namespace {

// strnlen stops at size, so a field filled to its end without a terminating zero still yields at
// most size characters.
std::string TextOf(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// Stores the reason only when the caller asked for one, and returns false so callers can write
// return Fail(...).
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

} // namespace

std::vector<std::uint8_t> EncodeLayout(const Layout& layout) {
  ByteWriter w;
  // Version 1; DecodeLayout refuses any other version.
  w.I32(1);
  w.I32(std::int32_t(layout.entries.size()));
  // The field order here must match DecodeLayout exactly. The fields take
  // 4+256+64+4+4+4+8+4+4+64+8+8 = 432 bytes, kLayoutEntrySize.
  for (const LayoutEntry& e : layout.entries) {
    w.I32(e.seq);
    w.Text(e.file, sizeof e.file);
    w.Text(e.descr, sizeof e.descr);
    w.I32(e.kind);
    w.I32(e.fieldType);
    w.I32(e.order);
    w.F64(e.length);
    w.I32(e.placed);
    w.I32(e.reference);
    w.Text(e.refDescr, sizeof e.refDescr);
    w.F64(e.distance);
    w.F64(e.centre);
  }
  w.Text(layout.description.c_str(), kLayoutDescriptionSize);
  return w.bytes();
}

std::string LayoutLengthRefusal(const LayoutEntry& entry) {
  // The element's own ranges: a lens's length above 0, a tube's and every other kind's at least 0.
  for (const ValueRange& r : ElementRanges(entry.kind))
    if (std::string(r.field) == "DesignLength") return RangeRefusal(r, entry.length, "Length");
  // Kinds whose ranges hold no DesignLength entry fall back to a range of 0 to 100 m.
  const ValueRange any{"DesignLength", "design length", "m", 0, 100};
  return RangeRefusal(any, entry.length, "Length");
}

bool DecodeLayout(const std::uint8_t* data, std::size_t size, Layout& layout, std::string* why) {
  ByteReader r(data, size);
  const std::int32_t version = r.I32();
  const std::int32_t n = r.I32();
  // A file too short to hold even the version and the count fails here, before anything else is
  // checked.
  if (r.failed()) return Fail(why, "the layout file is too short for its header");
  if (version != 1) return Fail(why, "unknown layout file version " + std::to_string(version));
  // The count is bounded and checked against the bytes left before any memory is set aside. For n
  // = 2, at least 2*432 + 80 = 944 bytes must follow the header.
  if (n < 0 || n > kMaxLayoutEntries ||
      r.remaining() < std::size_t(n) * kLayoutEntrySize + kLayoutDescriptionSize)
    return Fail(why, "the layout file holds " + std::to_string(n) + " entries but is " +
                         std::to_string(size) + " bytes long");
  Layout read;
  read.entries.resize(std::size_t(n));
  for (std::int32_t k = 0; k < n; ++k) {
    LayoutEntry& e = read.entries[std::size_t(k)];
    e.seq = r.I32();
    r.Text(e.file, sizeof e.file);
    r.Text(e.descr, sizeof e.descr);
    e.kind = r.I32();
    e.fieldType = r.I32();
    e.order = r.I32();
    e.length = r.F64();
    e.placed = r.I32();
    e.reference = r.I32();
    r.Text(e.refDescr, sizeof e.refDescr);
    e.distance = r.F64();
    e.centre = r.F64();
    // Entries are numbered from 1 in messages, so k = 0 is "entry 1".
    const std::string name = "entry " + std::to_string(k + 1);
    if (!std::isfinite(e.length) || !std::isfinite(e.distance) || !std::isfinite(e.centre))
      return Fail(why, name + ": a length or position is not a number");
    if (e.placed < kLayoutCentre || e.placed > kLayoutExit || e.reference < kRefOrigin ||
        e.reference > kRefExit)
      return Fail(why, name + ": unknown placed point or reference point");
    if (const std::string bad = LayoutLengthRefusal(e); !bad.empty())
      return Fail(why, name + ": " + bad);
  }
  // The description is read into a fixed buffer and cut at its first zero byte.
  char description[kLayoutDescriptionSize];
  r.Text(description, sizeof description);
  if (r.failed()) return Fail(why, "the layout file breaks off");
  read.description = TextOf(description, sizeof description);
  // The caller's layout is replaced only after every check has passed.
  layout = std::move(read);
  return true;
}

bool ComputeLayoutPositions(std::vector<LayoutEntry>& entries, std::string* why) {
  // Works on a copy, so on any failure the caller's entries stay as they were.
  std::vector<LayoutEntry> work = entries;
  const std::size_t n = work.size();
  // The entry a reference names: the first with that description.
  auto find = [&work](const char* descr) {
    for (std::size_t k = 0; k < work.size(); ++k)
      if (std::strncmp(work[k].descr, descr, sizeof work[k].descr) == 0) return int(k);
    return -1;
  };
  std::vector<int> target(n, -1);
  for (std::size_t k = 0; k < n; ++k) {
    // Entries measured from the origin need no target; every other entry must name an existing
    // description. An entry naming its own unique description targets itself and is later reported
    // as a circle.
    if (work[k].reference == kRefOrigin) continue;
    target[k] = find(work[k].refDescr);
    if (target[k] < 0)
      return Fail(why, "Element \"" + TextOf(work[k].descr, sizeof work[k].descr) +
                           "\" refers to \"" + TextOf(work[k].refDescr, sizeof work[k].refDescr) +
                           "\", which is not in the layout");
  }
  // Each entry after the one it refers to: passes until nothing more can be placed.
  std::vector<bool> done(n, false);
  // Each pass places every entry whose target is already placed. Listed as C, B, A, with C
  // referring to B and B to A: pass 0 places A, pass 1 places B, pass 2 places C.
  for (std::size_t placed = 0, pass = 0; placed < n; ++pass) {
    bool progress = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (done[k] || (target[k] >= 0 && !done[std::size_t(target[k])])) continue;
      LayoutEntry& e = work[k];
      double base = 0;
      if (target[k] >= 0) {
        const LayoutEntry& ref = work[std::size_t(target[k])];
        // The reference point is the target's centre, or its exit half a length further on. A 2 m
        // entry placed by its entrance 1 m from the origin gets centre 0 + 1 + 1 = 2. An entry
        // placed by its centre 0.5 m from that entry's exit then gets 2 + 1 + 0.5 = 3.5.
        base = ref.centre + (e.reference == kRefExit ? ref.length / 2 : 0);
      }
      e.centre = base + e.distance +
                 (e.placed == kLayoutEntrance ? e.length / 2
                  : e.placed == kLayoutExit   ? -e.length / 2
                                              : 0);
      done[k] = true;
      ++placed;
      progress = true;
    }
    // A pass that places nothing means every remaining entry waits on an unplaced one; the first
    // such entry in the list is named.
    if (!progress) {
      for (std::size_t k = 0; k < n; ++k)
        if (!done[k])
          return Fail(why, "Element \"" + TextOf(work[k].descr, sizeof work[k].descr) +
                               "\" is placed in a circle of references");
    }
  }
  // The source stays first; the others by centre, equal centres in their order.
  if (n > 1)
    std::stable_sort(work.begin() + 1, work.end(), [](const LayoutEntry& a, const LayoutEntry& b) {
      return a.centre < b.centre;
    });
  // Sequence numbers follow the sorted order, so the first entry is always 1.
  for (std::size_t k = 0; k < n; ++k)
    work[k].seq = std::int32_t(k + 1);
  entries = std::move(work);
  return true;
}

} // namespace pelmora
