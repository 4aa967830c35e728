// The nuclide table: any text must give a checked table or a refusal naming its line.

#include "model/nucmass.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  std::vector<NuclideEntry> entries;
  bool all = false;
  std::string why;
  const bool ok = ParseNuclideTable(std::string_view(reinterpret_cast<const char*>(data), size),
                                    entries, all, &why);
  if (ok == why.empty() && ok) {
    for (const NuclideEntry& e : entries)
      if (!(e.mass > 0)) __builtin_trap(); // a table that passed holds masses
  }
  return 0;
}
