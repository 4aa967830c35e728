/*
 * Encodes and decodes fixed-layout binary records for elements, components, system placement,
 * set-up histories and ray-plot settings through ByteWriter and ByteReader, and reads and writes
 * whole element files. Each writer emits the newest layout field by field, writing zero bytes
 * exactly where the matching reader skips. Each reader peeks at the first 32-bit word to tell
 * which generation it holds and stamps older generations with kVersionConverted. Kind values are
 * checked by the readers, doubles by CheckFiniteNumbers, and ReadElementFile adds a range check on
 * a scratch element before anything reaches the caller's.
 */
#include "files/records.h"

#include "model/value_ranges.h"

#include <cmath>
#include <cstring>

namespace pelmora {
namespace {

// Size cap handed to ReadWholeFile: one design record, 64 newest component records and 4096 spare
// bytes, that is 760 + 12288 + 4096 = 17144 bytes.
constexpr std::size_t kMaxElementFileBytes = kDesignRecordSize + kComponentRecordSize * 64 + 4096;

// Stores the message only when the caller supplied a place for it; with a null error the callers
// still return false, but silently.
void Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

} // namespace

// Field order and padding mirror the current-layout branch of ReadDesignFields: the four zero
// bytes after Order and the eight after DesignLength are the bytes that reader skips, so a change
// on one side needs the same change on the other.
void WriteDesignRecord(ByteWriter& w, const TElement& e) {
  const DesignRecord& d = e.data;
  w.U32(d.version);
  w.Text(d.Filename, sizeof d.Filename);
  w.Text(d.Descr, sizeof d.Descr);
  w.I32(d.ElType);
  w.I32(d.ElMask);
  w.I32(d.MagElec);
  w.I32(d.Order);
  w.Zeros(4);
  w.F64(d.Radius);
  w.F64(d.DesignLength);
  w.Zeros(8);
  w.F64s(d.deltaT, 3);
  w.F64s(d.deltaA, 3);
  w.F64s(d.v, 24);
  w.Text(d.ExtraFilename, sizeof d.ExtraFilename);
  w.I32(d.nMP);
  w.Zeros(4);
}

// The symm flag becomes one byte followed by seven zero bytes, and effl comes last; effl is the
// field the 184-byte generation lacks.
void WriteComponentRecord(ByteWriter& w, const TMultipole& m) {
  w.U32(m.version);
  w.I32(m.order);
  w.I32(m.MagElec);
  w.Zeros(4);
  w.F64(m.ampl);
  w.F64s(m.deltaT, 3);
  w.F64(m.rho);
  w.F64(m.radius);
  w.F64s(m.ffCoeff, 14);
  w.U8(m.symm ? 1 : 0);
  w.Zeros(7);
  w.F64(m.effl);
}

// cen, axialRot, deltaP and deltaR come from the element itself and the rest from its sys block,
// in the order ReadSystemRecord reads them.
void WriteSystemRecord(ByteWriter& w, const TElement& e) {
  w.U32(e.sys.version);
  w.I32(e.sys.seq);
  w.Text(e.sys.SysDescr, sizeof e.sys.SysDescr);
  w.F64(e.cen);
  w.F64(e.axialRot);
  w.F64(e.sys.exc);
  w.F64s(e.deltaP, 3);
  w.F64s(e.deltaR, 3);
  w.F64(e.sys.dExc);
}

namespace {

// Each reference takes 24 bytes, four 32-bit integers and then one double; ReadRef reads them back
// in the same order.
void WriteRef(ByteWriter& w, const ParamRef& p) {
  w.I32(p.code);
  w.I32(p.first);
  w.I32(p.last);
  w.I32(p.op);
  w.F64(p.value);
}

void ReadRef(ByteReader& r, ParamRef& p) {
  p.code = r.I32();
  p.first = r.I32();
  p.last = r.I32();
  p.op = r.I32();
  p.value = r.F64();
}

} // namespace

// Every params entry is written, not only the first nUsed, so the record length does not depend on
// nUsed.
void WriteOptimRun(ByteWriter& w, const OptimRun& r) {
  w.Text(r.descr, sizeof r.descr);
  w.I32(r.nUsed);
  w.I32(r.goal);
  w.I32(r.screenNo);
  w.I32(r.condition);
  w.F64s(r.target, 2);
  w.I32(r.nRays);
  w.I32(r.range);
  w.I32(r.accuracy);
  w.I32(r.maxIt);
  w.F64(r.ScaleFactor);
  w.F64(r.GoalScale);
  for (const ParamRef& p : r.params)
    WriteRef(w, p);
  w.I32(r.Selection);
  w.I32(r.Shape);
  w.F64(r.div);
  w.F64(r.diam);
}

// The four zero bytes after each nRays, and the 40 before and 4 after screenNo, match the Skip
// calls in ReadGenFitRun.
void WriteGenFitRun(ByteWriter& w, const GenFitRun& r) {
  w.Text(r.descr, sizeof r.descr);
  w.I32(r.nUsed);
  w.I32(r.nVar);
  for (const GenFitVar& v : r.var) {
    WriteRef(w, v.pas);
    w.I32(v.nRays);
    w.Zeros(4);
    w.F64(v.mean);
    w.F64(v.range);
  }
  for (std::int32_t i : r.initVal)
    w.I32(i);
  w.Zeros(40);
  w.I32(r.screenNo);
  w.Zeros(4);
}

void WriteRayPlotConfig(ByteWriter& w, const RayPlotConfig& c) {
  for (std::uint32_t colour : c.colours)
    w.U32(colour);
  w.U8(c.zAuto);
  w.U8(c.yAuto);
  w.Zeros(2);
  w.F64(c.yMax);
  w.F64(c.zMin);
  w.F64(c.zMax);
}

// The checks run in a fixed order and only the first failure is reported. Order is checked only
// for a multipole, so any other kind passes with Order 0.
bool CheckKindValues(const TElement& e, std::string* error) {
  const DesignRecord& d = e.data;
  if (d.ElType < -1 || d.ElType > 6) {
    Fail(error, "element kind " + std::to_string(d.ElType) + " is not one of -1..6");
    return false;
  }
  if (d.MagElec < 0 || d.MagElec > 1) {
    Fail(error, "field type " + std::to_string(d.MagElec) + " is neither 0 nor 1");
    return false;
  }
  if (d.ElType == kKindMultipole && (d.Order < 1 || d.Order > 6)) {
    Fail(error, "multipole order " + std::to_string(d.Order) + " is not one of 1..6");
    return false;
  }
  if (d.nMP < 0 || d.nMP > kMaxFileComponents) {
    Fail(error, "component count " + std::to_string(d.nMP) + " is not one of 0.." +
                    std::to_string(kMaxFileComponents));
    return false;
  }
  return true;
}

bool CheckFiniteNumbers(const TElement& e, std::string* error) {
  std::string bad;
  // Keeps the first non-finite value and then stops, because every loop tests bad.empty(). With
  // skipStride 2, indices 0, 2, 4, 6 and 8 are skipped (even and below 10), while v[1], v[3] and
  // v[10] onward are still checked. An index is added to the name only when n > 1.
  auto check = [&bad](const char* name, const double* values, int n, int skipStride = 0) {
    for (int i = 0; i < n && bad.empty(); ++i) {
      if (skipStride > 0 && i % skipStride == 0 && i < 10) continue;
      if (!std::isfinite(values[i]))
        bad = std::string(name) + (n > 1 ? "[" + std::to_string(i) + "]" : std::string()) +
              " is not a finite number";
    }
  };
  const DesignRecord& d = e.data;
  check("Radius", &d.Radius, 1);
  check("DesignLength", &d.DesignLength, 1);
  check("deltaT", d.deltaT, 3);
  check("deltaA", d.deltaA, 3);
  // A link block packs the codes, targets and operators of its terms into v[0], v[2] .. v[8].
  check("v", d.v, 24, d.ElMask == kMaskLink ? 2 : 0);
  check("exc", &e.sys.exc, 1);
  check("dExc", &e.sys.dExc, 1);
  check("cen", &e.cen, 1);
  check("deltaP", e.deltaP, 3);
  check("deltaR", e.deltaR, 3);
  check("axialRot", &e.axialRot, 1);
  // The component prefix is added once, for the component that failed, and is one-based: k = 2
  // reads "component 3: ...".
  for (int k = 0; k < e.MultipoleCount() && bad.empty(); ++k) {
    const TMultipole& m = *e.Multipole(k);
    check("ampl", &m.ampl, 1);
    check("deltaT", m.deltaT, 3);
    check("rho", &m.rho, 1);
    check("radius", &m.radius, 1);
    check("ffCoeff", m.ffCoeff, 14);
    check("effl", &m.effl, 1);
    if (!bad.empty()) bad = "component " + std::to_string(k + 1) + ": " + bad;
  }
  if (bad.empty()) return true;
  Fail(error, bad);
  return false;
}

// A first word equal to DesignRecord::kVersion means the 760-byte layout, which has a version word
// and a pad after Order. Anything else means the 752-byte layout, which has neither. The fields
// are stored into the element before CheckKindValues runs, so they stay written even when it
// returns false.
bool ReadDesignFields(ByteReader& r, TElement& e, std::string* error) {
  DesignRecord& d = e.data;
  const bool current = r.PeekU32() == DesignRecord::kVersion;
  const std::size_t size = current ? kDesignRecordSize : kLegacyDesignRecordSize;
  if (!r.Has(size)) {
    Fail(error, "the design record is truncated");
    r.Skip(size);
    return false;
  }
  d.version = current ? r.U32() : kVersionConverted;
  r.Text(d.Filename, sizeof d.Filename);
  r.Text(d.Descr, sizeof d.Descr);
  d.ElType = r.I32();
  d.ElMask = r.I32();
  d.MagElec = r.I32();
  d.Order = r.I32();
  if (current) r.Skip(4);
  d.Radius = r.F64();
  d.DesignLength = r.F64();
  r.Skip(8);
  r.F64s(d.deltaT, 3);
  r.F64s(d.deltaA, 3);
  r.F64s(d.v, 24);
  r.Text(d.ExtraFilename, sizeof d.ExtraFilename);
  d.nMP = r.I32();
  r.Skip(4);
  return CheckKindValues(e, error);
}

// The first word tells three generations apart. TMultipole::kVersion means 192 bytes, and
// kComponentVersion1 means 184 bytes with effl left at 0. Any other value is the 176-byte oldest
// layout, which has no version word and no four-byte pad. Messages are fragments such as "is
// truncated" so the caller can prefix the record number.
bool ReadComponentRecord(ByteReader& r, TMultipole& m, std::string* error) {
  const std::uint32_t first = r.PeekU32();
  const bool v2 = first == TMultipole::kVersion;
  const bool v1 = first == kComponentVersion1;
  const std::size_t size = v2   ? kComponentRecordSize
                           : v1 ? kComponentRecord1Size
                                : kComponentRecord0Size;
  if (!r.Has(size)) {
    Fail(error, "is truncated");
    r.Skip(size);
    return false;
  }
  if (v1 || v2) {
    m.version = r.U32();
    m.order = r.I32();
    m.MagElec = r.I32();
    r.Skip(4);
    m.ampl = r.F64();
    r.F64s(m.deltaT, 3);
    m.rho = r.F64();
    m.radius = r.F64();
    r.F64s(m.ffCoeff, 14);
    m.symm = r.U8() != 0;
    r.Skip(7);
    m.effl = v2 ? r.F64() : 0.0;
  } else {
    m.version = kVersionConverted;
    m.order = r.I32();
    m.MagElec = r.I32();
    m.ampl = r.F64();
    r.F64s(m.deltaT, 3);
    m.rho = r.F64();
    m.radius = r.F64();
    r.F64s(m.ffCoeff, 14);
    m.symm = r.U8() != 0;
    r.Skip(7);
    m.effl = 0;
  }
  // Order and field type are checked only after the whole record is consumed, so the reader is
  // past this record even when it is refused.
  if (m.order < 1 || m.order > 6) {
    Fail(error, "has order " + std::to_string(m.order) + ", not one of 1..6");
    return false;
  }
  if (m.MagElec < 0 || m.MagElec > 1) {
    Fail(error, "has field type " + std::to_string(m.MagElec) + ", neither 0 nor 1");
    return false;
  }
  return true;
}

// Both generations are 152 bytes. The current one starts with the version word; the older one
// starts with seq and puts four pad bytes after the description instead. No value is checked here,
// and placementDirty makes the placement be recomputed from the new numbers.
bool ReadSystemRecord(ByteReader& r, TElement& e, std::string* error) {
  if (!r.Has(kSystemRecordSize)) {
    Fail(error, "the system record is truncated");
    r.Skip(kSystemRecordSize);
    return false;
  }
  if (r.PeekU32() == SystemRecord::kVersion) {
    e.sys.version = r.U32();
    e.sys.seq = r.I32();
    r.Text(e.sys.SysDescr, sizeof e.sys.SysDescr);
  } else {
    e.sys.version = kVersionConverted;
    e.sys.seq = r.I32();
    r.Text(e.sys.SysDescr, sizeof e.sys.SysDescr); // bytes 4..67
    r.Skip(4);
  }
  e.cen = r.F64();
  e.axialRot = r.F64();
  e.sys.exc = r.F64();
  r.F64s(e.deltaP, 3);
  r.F64s(e.deltaR, 3);
  e.sys.dExc = r.F64();
  e.placementDirty = true;
  return true;
}

// The set-up readers fail only on a short buffer, give no message and check no value.
bool ReadOptimRun(ByteReader& r, OptimRun& run) {
  if (!r.Has(kOptimRunSize)) {
    r.Skip(kOptimRunSize);
    return false;
  }
  r.Text(run.descr, sizeof run.descr);
  run.nUsed = r.I32();
  run.goal = r.I32();
  run.screenNo = r.I32();
  run.condition = r.I32();
  r.F64s(run.target, 2);
  run.nRays = r.I32();
  run.range = r.I32();
  run.accuracy = r.I32();
  run.maxIt = r.I32();
  run.ScaleFactor = r.F64();
  run.GoalScale = r.F64();
  for (ParamRef& p : run.params)
    ReadRef(r, p);
  run.Selection = r.I32();
  run.Shape = r.I32();
  run.div = r.F64();
  run.diam = r.F64();
  return true;
}

bool ReadGenFitRun(ByteReader& r, GenFitRun& run) {
  if (!r.Has(kGenFitRunSize)) {
    r.Skip(kGenFitRunSize);
    return false;
  }
  r.Text(run.descr, sizeof run.descr);
  run.nUsed = r.I32();
  run.nVar = r.I32();
  for (GenFitVar& v : run.var) {
    ReadRef(r, v.pas);
    v.nRays = r.I32();
    r.Skip(4);
    v.mean = r.F64();
    v.range = r.F64();
  }
  for (std::int32_t& i : run.initVal)
    i = r.I32();
  r.Skip(40);
  run.screenNo = r.I32();
  r.Skip(4);
  return true;
}

bool ReadRayPlotConfig(ByteReader& r, RayPlotConfig& c) {
  if (!r.Has(kRayPlotConfigSize)) {
    r.Skip(kRayPlotConfigSize);
    return false;
  }
  for (std::uint32_t& colour : c.colours)
    colour = r.U32();
  c.zAuto = r.U8();
  c.yAuto = r.U8();
  r.Skip(2);
  c.yMax = r.F64();
  c.zMin = r.F64();
  c.zMax = r.F64();
  return true;
}

// Components are cleared first, and the placement is refreshed from the design fields before any
// component is read. If a component fails, nMP is reset to the number actually added, so nMP
// always equals the component count on return.
bool ReadDesignRecord(ByteReader& r, TElement& e, std::string* error) {
  e.ClearMultipoles();
  if (!ReadDesignFields(r, e, error)) return false;
  const int count = e.data.nMP;
  e.placementDirty = true;
  e.UpdatePlacement();
  for (int i = 0; i < count; ++i) {
    TMultipole m;
    std::string why;
    if (!ReadComponentRecord(r, m, &why)) {
      Fail(error, "component record " + std::to_string(i + 1) + " " + why);
      e.data.nMP = e.MultipoleCount();
      return false;
    }
    (void)e.AddMultipole(&m);
  }
  e.data.nMP = e.MultipoleCount();
  return true;
}

// Stamps the element and each component with the newest versions and recounts nMP before encoding,
// which is why the element is not const. The bytes are built in memory and passed to
// WriteFileAtomically in one call.
bool WriteElementFile(TElement& e, const std::string& path, std::string* error) {
  e.data.version = DesignRecord::kVersion;
  e.data.nMP = e.MultipoleCount();
  ByteWriter w;
  WriteDesignRecord(w, e);
  for (int i = 0; i < e.MultipoleCount(); ++i) {
    TMultipole* m = e.Multipole(i);
    m->version = TMultipole::kVersion;
    WriteComponentRecord(w, *m);
  }
  return WriteFileAtomically(path, w.bytes().data(), w.size(), error);
}

// Validation runs in three stages: structure and kind values, then finiteness, then
// ElementRangeRefusal. The caller's design record and components change only after all three pass;
// sys is never touched, and the placement is recomputed last.
bool ReadElementFile(TElement& e, const std::string& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxElementFileBytes, error)) return false;
  ByteReader r(bytes.data(), bytes.size());
  std::string why;
  // Read into a scratch element, so that a bad file leaves the element as it was.
  TElement read;
  if (!ReadDesignRecord(r, read, &why) || !CheckFiniteNumbers(read, &why)) {
    Fail(error, path + ": " + why);
    return false;
  }
  if (const std::string bad = ElementRangeRefusal(read); !bad.empty()) {
    Fail(error, path + ": " + bad);
    return false;
  }
  e.data = read.data;
  e.ClearMultipoles();
  for (int k = 0; k < read.MultipoleCount(); ++k)
    (void)e.AddMultipole(read.Multipole(k));
  e.data.nMP = e.MultipoleCount();
  e.placementDirty = true;
  e.UpdatePlacement();
  return true;
}

} // namespace pelmora
