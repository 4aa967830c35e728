// The parameter dictionary: any CSV text must give checked entries or a refusal naming its line,
// and any bytes read as cache records must decode within their fields.

#include "commands/params.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  std::vector<DictionaryEntry> entries;
  std::int32_t lines = 0;
  std::string why;
  if (ParseDictionaryCsv(std::string_view(reinterpret_cast<const char*>(data), size), entries,
                         lines, &why)) {
    for (const DictionaryEntry& e : entries)
      if (e.lower > e.upper || e.name[0] == '\0') __builtin_trap(); // a checked entry
    const TpmParam dictionary(entries);
    (void)dictionary.Names();
  }
  for (std::size_t at = 0; at + kDictionaryEntrySize <= size; at += kDictionaryEntrySize) {
    DictionaryEntry e;
    DecodeEntry(data + at, e);
    if (std::strlen(e.name) >= sizeof e.name || std::strlen(e.description) >= sizeof e.description)
      __builtin_trap();
  }
  return 0;
}
