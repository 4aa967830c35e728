#pragma once
// Legacy binary system files (".pvs"), as the older program wrote them: description, file name,
// count, each element's design record with its components and its system record, then the
// optimiser and fit blocks and the plot style. The program reads such files and never writes
// them.

#include "files/records.h"
#include "model/system.h"
#include "util/bytes.h"

#include <string>

namespace pelmora::test {

/// The header and the elements; the element at oldLayout (an index) gets the oldest system-record
/// layout, without a version word.
inline void WriteLegacyElements(ByteWriter& w, TSystem& s, const char* filename,
                                int oldLayout = -1) {
  w.Text(s.Descr, 256);
  w.Text(filename, 256);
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
    if (i == oldLayout) {
      w.I32(e.sys.seq);
      w.Text(e.sys.SysDescr, 64);
      w.Zeros(4);
      w.F64(e.cen);
      w.F64(e.axialRot);
      w.F64(e.sys.exc);
      w.F64s(e.deltaP, 3);
      w.F64s(e.deltaR, 3);
      w.F64(e.sys.dExc);
    } else {
      e.sys.version = SystemRecord::kVersion;
      WriteSystemRecord(w, e);
    }
  }
}

/// A whole file of a system, with empty histories.
inline std::string LegacySystemFile(TSystem& s) {
  ByteWriter w;
  WriteLegacyElements(w, s, "legacy.pvs");
  WriteOptimRun(w, OptimRun());
  w.U32(0x0F0F0000); // no entries
  WriteGenFitRun(w, GenFitRun());
  w.U32(0x0F0F0000);
  WriteRayPlotConfig(w, s.plotStyle);
  return std::string(w.bytes().begin(), w.bytes().end());
}

} // namespace pelmora::test
