#pragma once
// A legacy binary system file (".pvs") of a system, as the older program wrote it: description,
// file name, count, each element's design record with its components and its system record,
// then the current optimiser and fit set-ups with empty histories and the plot style. The
// program reads such files and never writes them.

#include <string>

#include "files/records.h"
#include "model/system.h"
#include "util/bytes.h"

namespace pelmora::test {

inline std::string LegacySystemFile(TSystem& s) {
  ByteWriter w;
  w.Text(s.Descr, 256);
  w.Text("legacy.pvs", 256);
  w.I32(s.Count());
  for (int i = 0; i < s.Count(); ++i) {
    TElement& e = *s.ElementAt(i);
    e.data.version = DesignRecord::kVersion;
    e.data.nMP = e.MultipoleCount();
    WriteDesignRecord(w, e);
    for (int k = 0; k < e.MultipoleCount(); ++k) {
      e.Multipole(k)->version = TMultipole::kVersion;
      WriteComponentRecord(w, *e.Multipole(k));
    }
    e.sys.version = SystemRecord::kVersion;
    WriteSystemRecord(w, e);
  }
  WriteOptimRun(w, OptimRun());
  w.U32(0x0F0F0000); // no entries
  WriteGenFitRun(w, GenFitRun());
  w.U32(0x0F0F0000);
  WriteRayPlotConfig(w, s.plotStyle);
  return std::string(w.bytes().begin(), w.bytes().end());
}

} // namespace pelmora::test
