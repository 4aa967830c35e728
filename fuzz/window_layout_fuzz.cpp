// Window-layout files: any bytes decode without reading past them; what decodes encodes to the
// same 181 bytes wherever the file held them, and a usable placement has a sane rectangle.

#include "ui/shell/window_layout.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const WindowLayout layout = DecodeWindowLayout(data, size);
  for (const auto& p : {layout.main, layout.screens, layout.raySet, layout.system})
    if (p && PlacementUsable(*p) && !(p->right > p->left && p->bottom > p->top)) __builtin_trap();
  if (size >= kWindowLayoutSize) {
    const auto bytes = EncodeWindowLayout(layout);
    for (std::size_t k = 0; k < kKeepUpdatedOffset; ++k)
      if (bytes[k] != data[k]) __builtin_trap();
    if ((bytes[kKeepUpdatedOffset] != 0) != (data[kKeepUpdatedOffset] != 0)) __builtin_trap();
  }
  return 0;
}
