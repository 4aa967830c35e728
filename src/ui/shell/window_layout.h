#pragma once
// The window-layout file "SysLayoutFile.pmx": the main window's placement, the console's width,
// the placements of the screens, ray-set and system windows, and the "Keep updated" switch. A
// placement is the 44-byte window-placement record of eleven 32-bit fields.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

constexpr std::size_t kPlacementSize = 44;
constexpr std::size_t kWindowLayoutSize = 181;
constexpr std::size_t kKeepUpdatedOffset = 180;

/// Show commands of a placement.
enum ShowCommand : std::int32_t {
  kShowHidden = 0,
  kShowNormal = 1,
  kShowMinimised = 2,
  kShowMaximised = 3
};

struct WindowPlacement {
  std::int32_t length = std::int32_t(kPlacementSize);
  std::int32_t flags = 0;
  std::int32_t showCmd = kShowNormal;
  std::int32_t minX = 0, minY = 0;                       ///< position when minimised
  std::int32_t maxX = 0, maxY = 0;                       ///< position when maximised
  std::int32_t left = 0, top = 0, right = 0, bottom = 0; ///< the normal rectangle, pixels
  bool operator==(const WindowPlacement&) const = default;
};

/// A placement a window can take: the record's length is 44, the normal rectangle has a
/// positive width and height of at most 100000 pixels and lies within +-100000 pixels. An
/// all-zero record (a window that was not open) is not usable.
[[nodiscard]] bool PlacementUsable(const WindowPlacement& p);

/// The layout as read: each part only when the file held it whole.
struct WindowLayout {
  std::optional<WindowPlacement> main;
  std::optional<std::int32_t> consoleWidth;
  std::optional<WindowPlacement> screens; ///< all zero in the file when the window was not open
  std::optional<WindowPlacement> raySet;
  std::optional<WindowPlacement> system;
  std::optional<bool> keepUpdated;
};

/// The 181 bytes of a layout: the parts in file order (a missing placement as 44 zero bytes, a
/// missing console width as 0) and the "Keep updated" byte at offset 180.
[[nodiscard]] std::array<std::uint8_t, kWindowLayoutSize>
EncodeWindowLayout(const WindowLayout& layout);
/// Reads what a file holds: the parts up to the first one that breaks off, and the "Keep
/// updated" byte from offset 180 whatever came before it (left out when the file is shorter).
[[nodiscard]] WindowLayout DecodeWindowLayout(const std::uint8_t* data, std::size_t size);

/// Reads the file; nullopt when it does not exist or cannot be read.
[[nodiscard]] std::optional<WindowLayout> ReadWindowLayout(const std::string& path);
/// Writes the file atomically; false with the reason.
bool WriteWindowLayout(const std::string& path, const WindowLayout& layout, std::string* why);

} // namespace pelmora
