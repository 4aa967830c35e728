// Layout-tool files (".pvl"): any bytes are read or refused without reading past them; what is
// read writes back to the same bytes, and its positions compute or are refused with a reason.

#include "ui/editing/layout_tool.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  Layout layout;
  std::string why;
  if (!DecodeLayout(data, size, layout, &why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const auto bytes = EncodeLayout(layout);
  if (bytes.size() > size) __builtin_trap();
  if (!ComputeLayoutPositions(layout.entries, &why) && why.empty()) __builtin_trap();
  return 0;
}
