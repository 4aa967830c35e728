// Number parsing and tidying on arbitrary text: every kind, every count, no reads past the text.

#include "util/numtext.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 6;
  // Copy into an exact-size heap block, so that a read beyond the text is caught.
  auto* copy = new char[size - 1 ? size - 1 : 1];
  if (size > 1) std::memcpy(copy, data + 1, size - 1);
  const std::string_view text(copy, size - 1);
  double out[8];
  (void)pelmora::ParseNumbers(text, kind, out, 4 + kind % 2);
  std::int32_t ints[3];
  (void)pelmora::ParseInts(text, ints, 3);
  (void)pelmora::TrimNumberText(text);
  char narrow[16];
  (void)pelmora::ToNarrow(narrow, sizeof narrow, text, sizeof narrow);
  if (size - 1 >= sizeof(double)) {
    double v;
    std::memcpy(&v, copy, sizeof v);
    (void)pelmora::FormatEng((data[0] % 9) * 256 + data[0] % 10, int(data[0] % 7) - 2, v);
    (void)pelmora::FormatFixed(data[0] % 20, v);
  }
  delete[] copy;
  return 0;
}
