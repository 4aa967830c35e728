/*
 * Loads a system from either an XML store or the older binary layout, and always saves it as XML.
 * LoadSystem refuses anything that is not a regular file, then dispatches on IsXmlFile. Both
 * loaders build elements in a local vector, stop at the first bad element, and pass the vector to
 * InstallElements, which runs CheckElements and replaces the system's elements, installing none
 * when anything failed. SystemBinder gives each field a '|'-separated key through one set of
 * functions for both directions, so reading and writing use the same keys.
 */
#include "files/system_file.h"

#include "files/records.h"
#include "files/xmlstore.h"
#include "model/system.h"
#include "model/value_ranges.h"
#include "util/bytes.h"
#include "util/fileio.h"
#include "util/folders.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace pelmora {
namespace {

// Size cap for a legacy system file: 64 << 20 = 67108864 bytes.
constexpr std::size_t kMaxSystemFileBytes = std::size_t(64) << 20;

void Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Pads with leading zeros up to width and never truncates: ("el", 7, 3) gives "el007", and ("x",
// 123, 2) gives "x123".
std::string Numbered(const char* prefix, int i, int width) {
  std::string digits = std::to_string(i);
  if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
  return prefix + digits;
}

// Binds every value of a system file to a store, in file order; one function for both
// directions keeps the keys of reading and writing the same.
class SystemBinder {
public:
  // isRead is passed to every store Bind this binder makes, which fixes the direction for all of
  // them.
  SystemBinder(TDataStoreXml& store, bool isRead) : store_(store), read_(isRead) {}

  int Bind(const std::string& path, int type, int n, void* data) {
    return store_.Bind(read_, kSystemSection, nullptr, type, n, data, path);
  }

  /// The first number read since the last call whose text was no number, as "exc is not a
  /// number (\"abc\")" with its field named as in the file ("v[9]", "component 2: ffCoeff[3]");
  /// empty when every number read.
  std::string Unreadable() {
    // Each entry is split at ': "' into a key path and the offending text, and the path's parts
    // are walked left to right. Container names and "elNNN" parts are dropped, an "mpNNN" part
    // becomes a one-based component number, 'x' plus a digit appends an index, and any other part
    // replaces the field. Example: mp001, ffCoeff, x3 give "component 2: ffCoeff[3]".
    const std::vector<std::string> bad = store_.TakeUnreadable();
    if (bad.empty()) return {};
    const std::string& entry = bad.front();
    const std::size_t cut = entry.find(": \"");
    std::string field, component;
    std::size_t start = 0;
    const std::string path = entry.substr(0, cut);
    while (start <= path.size()) {
      const std::size_t bar = std::min(path.find('|', start), path.size());
      const std::string part = path.substr(start, bar - start);
      start = bar + 1;
      if (part.empty() || part == "Elements" || part == "Data" || part == "Sys" ||
          part == "MPoles" || (part.size() == 5 && part.rfind("el", 0) == 0))
        continue;
      if (part.size() == 5 && part.rfind("mp", 0) == 0) {
        component = "component " + std::to_string(std::atoi(part.c_str() + 2) + 1) + ": ";
      } else if (part.size() >= 2 && part[0] == 'x' &&
                 std::isdigit(static_cast<unsigned char>(part[1]))) {
        field += "[" + std::to_string(std::atoi(part.c_str() + 1)) + "]";
      } else {
        field = part;
      }
    }
    return component + field + " is not a number (" + entry.substr(cut + 2) + ")";
  }

  void Design(const std::string& base, TElement& e) {
    DesignRecord& d = e.data;
    // The record holds version as uint32 but the key is int32, so it passes through a signed
    // temporary and is converted back after the Bind.
    auto version = std::int32_t(d.version);
    Bind(base + "version", kXmlInt32, 1, &version);
    d.version = std::uint32_t(version);
    Bind(base + "Filename", kXmlString, sizeof d.Filename, d.Filename);
    Bind(base + "Descr", kXmlString, sizeof d.Descr, d.Descr);
    Bind(base + "ElType", kXmlInt32, 1, &d.ElType);
    Bind(base + "ElMask", kXmlInt32, 1, &d.ElMask);
    Bind(base + "MagElec", kXmlInt32, 1, &d.MagElec);
    Bind(base + "Order", kXmlInt32, 1, &d.Order);
    Bind(base + "Radius", kXmlDouble, 1, &d.Radius);
    Bind(base + "DesignLength", kXmlDouble, 1, &d.DesignLength);
    Bind(base + "deltaT", kXmlDouble, 3, d.deltaT);
    Bind(base + "deltaA", kXmlDouble, 3, d.deltaA);
    Bind(base + "v", kXmlDouble, 24, d.v);
    Bind(base + "ExtraFilename", kXmlString, sizeof d.ExtraFilename, d.ExtraFilename);
    // When writing, nMP is recounted first, so the stored count matches the component keys that
    // follow it; when reading, it comes from the file and the caller checks it.
    if (!read_) d.nMP = e.MultipoleCount();
    Bind(base + "nMP", kXmlInt32, 1, &d.nMP);
  }

  void Component(const std::string& base, TMultipole& m) {
    Bind(base + "version", kXmlUInt32, 1, &m.version);
    Bind(base + "order", kXmlInt32, 1, &m.order);
    Bind(base + "MagElec", kXmlInt32, 1, &m.MagElec);
    Bind(base + "ampl", kXmlDouble, 1, &m.ampl);
    Bind(base + "deltaT", kXmlDouble, 3, m.deltaT);
    Bind(base + "rho", kXmlDouble, 1, &m.rho);
    Bind(base + "radius", kXmlDouble, 1, &m.radius);
    Bind(base + "ffCoeff", kXmlDouble, 14, m.ffCoeff);
    // symm goes through a one-byte temporary and is turned back into a bool after the Bind, in
    // either direction.
    std::uint8_t symm = m.symm ? 1 : 0;
    Bind(base + "symm", kXmlBool, 1, &symm);
    m.symm = symm != 0;
    Bind(base + "effl", kXmlDouble, 1, &m.effl);
  }

  // No key is bound for sys.version, so reading leaves whatever value the element already held.
  void System(const std::string& base, TElement& e) {
    Bind(base + "seq", kXmlInt32, 1, &e.sys.seq);
    Bind(base + "SysDescr", kXmlString, sizeof e.sys.SysDescr, e.sys.SysDescr);
    Bind(base + "cen", kXmlDouble, 1, &e.cen);
    Bind(base + "exc", kXmlDouble, 1, &e.sys.exc);
    Bind(base + "deltaP", kXmlDouble, 3, e.deltaP);
    Bind(base + "deltaR", kXmlDouble, 3, e.deltaR);
    Bind(base + "dExc", kXmlDouble, 1, &e.sys.dExc);
    // The design roll has a key of its own, so that a roll read from a legacy file survives.
    Bind(base + "axialRot", kXmlDouble, 1, &e.axialRot);
  }

  void Ref(const std::string& base, ParamRef& p) {
    // The four integers share one four-value "index" key; copying them into a local array and back
    // after the Bind lets the same code read and write.
    std::int32_t index[4] = {p.code, p.first, p.last, p.op};
    Bind(base + "index", kXmlInt32, 4, index);
    p.code = index[0];
    p.first = index[1];
    p.last = index[2];
    p.op = index[3];
    Bind(base + "value", kXmlDouble, 1, &p.value);
  }

  void Optim(const std::string& base, OptimRun& r) {
    Bind(base + "descr", kXmlString, sizeof r.descr, r.descr);
    Bind(base + "nUsed", kXmlInt32, 1, &r.nUsed);
    Bind(base + "goal", kXmlInt32, 1, &r.goal);
    Bind(base + "screenNo", kXmlInt32, 1, &r.screenNo);
    Bind(base + "condition", kXmlInt32, 1, &r.condition);
    Bind(base + "target", kXmlDouble, 2, r.target);
    Bind(base + "nRays", kXmlInt32, 1, &r.nRays);
    Bind(base + "range", kXmlInt32, 1, &r.range);
    Bind(base + "accuracy", kXmlInt32, 1, &r.accuracy);
    Bind(base + "maxIt", kXmlInt32, 1, &r.maxIt);
    Bind(base + "ScaleFactor", kXmlDouble, 1, &r.ScaleFactor);
    Bind(base + "GoalScale", kXmlDouble, 1, &r.GoalScale);
    Bind(base + "Selection", kXmlInt32, 1, &r.Selection);
    Bind(base + "Shape", kXmlInt32, 1, &r.Shape);
    Bind(base + "div", kXmlDouble, 1, &r.div);
    Bind(base + "diam", kXmlDouble, 1, &r.diam);
    // Exactly ten references are bound, under p00 to p09, whatever nUsed holds.
    for (int j = 0; j < 10; ++j)
      Ref(base + "params|" + Numbered("p", j, 2) + "|", r.params[j]);
  }

  void Fit(const std::string& base, GenFitRun& r) {
    Bind(base + "descr", kXmlString, sizeof r.descr, r.descr);
    Bind(base + "nUsed", kXmlInt32, 1, &r.nUsed);
    Bind(base + "nVar", kXmlInt32, 1, &r.nVar);
    Bind(base + "initVal", kXmlInt32, 10, r.initVal);
    Bind(base + "screenNo", kXmlInt32, 1, &r.screenNo);
    for (int j = 0; j < 10; ++j) {
      const std::string v = base + "var|" + Numbered("v", j, 2) + "|";
      Bind(v + "nRays", kXmlInt32, 1, &r.var[j].nRays);
      Bind(v + "mean", kXmlDouble, 1, &r.var[j].mean);
      Bind(v + "range", kXmlDouble, 1, &r.var[j].range);
      Ref(v + "pas|", r.var[j].pas);
    }
  }

private:
  TDataStoreXml& store_;
  bool read_;
};

// Element numbers positive and each used once (deleting an element leaves a gap until the
// system is reordered, so numbers above N are fine), and the source first and only first.
bool CheckElements(const std::vector<std::unique_ptr<TElement>>& elements, std::string* error) {
  // Number rule example: 1, 2, 5 pass, but 1, 3, 3 fail at element 3 because insert reports the
  // duplicate. The source test compares position with kind, so it fails both when element 1 is not
  // the source and when a later one is.
  std::set<int> numbers;
  const int n = int(elements.size());
  for (int i = 0; i < n; ++i) {
    const TElement& e = *elements[std::size_t(i)];
    const int seq = e.Number();
    if (seq < 1 || !numbers.insert(seq).second) {
      Fail(error, "element " + std::to_string(i + 1) + " has the number " + std::to_string(seq) +
                      ", not a unique positive number");
      return false;
    }
    if ((i == 0) != (e.Kind() == kKindSource)) {
      Fail(error, i == 0 ? "the first element is not the source"
                         : "element " + std::to_string(i + 1) + " is a second source");
      return false;
    }
  }
  // Values that cannot be (a negative bore, a source of -3 MeV, a charge state of 0) would be
  // traced as if they could.
  for (int i = 0; i < n; ++i) {
    const TElement& e = *elements[std::size_t(i)];
    if (const std::string bad = ElementRangeRefusal(e); !bad.empty()) {
      Fail(error, ElementLabel(e, i + 1) + ": " + bad);
      return false;
    }
  }
  // The cycle search needs every element at once, so it runs only after each element has passed
  // its own checks.
  std::vector<const TElement*> all;
  all.reserve(elements.size());
  for (const auto& e : elements)
    all.push_back(e.get());
  if (const std::string cycle = FindLinkCycle(all); !cycle.empty()) {
    Fail(error, "link cycle: " + cycle);
    return false;
  }
  return true;
}

// Hands the elements read to the system with the file's description and name; elements whose
// numbers or sources do not check out are refused as a whole.
void InstallElements(TSystem& system, std::vector<std::unique_ptr<TElement>> elements,
                     const char (&descr)[256], const char (&filename)[256], bool& ok,
                     std::string& why) {
  // A failed check empties the vector so the system gets no elements at all, and the message is
  // kept only when no earlier failure already set one. The description, file name and nElements
  // are updated either way.
  if (std::string bad; !CheckElements(elements, &bad)) {
    elements.clear();
    if (ok) why = bad;
    ok = false;
  }
  system.ReplaceElements(std::move(elements));
  std::memcpy(system.Descr, descr, sizeof descr);
  std::memcpy(system.FilenameField, filename, sizeof filename);
  system.nElements = system.Count();
}

// The name of the first number of a set-up that is not finite, or null.
const char* NonFinite(const OptimRun& r) {
  // Returns the first non-finite field in a fixed order; null means every checked value is finite.
  if (!std::isfinite(r.target[0]) || !std::isfinite(r.target[1])) return "target";
  if (!std::isfinite(r.ScaleFactor)) return "ScaleFactor";
  if (!std::isfinite(r.GoalScale)) return "GoalScale";
  if (!std::isfinite(r.div)) return "div";
  if (!std::isfinite(r.diam)) return "diam";
  for (const ParamRef& p : r.params)
    if (!std::isfinite(p.value)) return "params value";
  return nullptr;
}

const char* NonFinite(const GenFitRun& r) {
  for (const GenFitVar& v : r.var) {
    if (!std::isfinite(v.mean)) return "mean";
    if (!std::isfinite(v.range)) return "range";
    if (!std::isfinite(v.pas.value)) return "pas value";
  }
  return nullptr;
}

bool LoadXml(TSystem& system, const std::string& path, std::string* error) {
  TDataStoreXml store(path, "Data", "Section", 0);
  if (!store.loaded()) {
    Fail(error, path + " is not a readable XML document" +
                    (store.problem().empty() ? "" : ": " + store.problem()));
    return false;
  }
  SystemBinder b(store, true);
  char descr[256], filename[256];
  b.Bind("Descr", kXmlString, sizeof descr, descr);
  b.Bind("Filename", kXmlString, sizeof filename, filename);
  std::int32_t count = 0;
  // A missing count means no system. A count outside 0..4096 is refused before anything is
  // allocated.
  if (b.Bind("nElements", kXmlInt32, 1, &count) < 1) {
    Fail(error, path + " holds no system (its element count is missing)");
    return false;
  }
  if (count < 0 || count > kMaxFileElements) {
    Fail(error, path + " says it holds " + std::to_string(count) + " elements; at most " +
                    std::to_string(kMaxFileElements) + " can be read");
    return false;
  }
  std::vector<std::unique_ptr<TElement>> elements;
  bool ok = true;
  std::string why;
  for (int i = 0; i < count && ok; ++i) {
    const std::string base = "Elements|" + Numbered("el", i, 3) + "|";
    std::int32_t probe = 0;
    // A negative result from this probe marks the element as missing; anything else lets the
    // element be read.
    if (b.Bind(base + "Data|ElType", kXmlInt32, 1, &probe) < 0) {
      why = "element " + std::to_string(i + 1) + " of " + std::to_string(count) + " is missing";
      ok = false;
      break;
    }
    auto e = std::make_unique<TElement>();
    b.Design(base + "Data|", *e);
    if (!CheckKindValues(*e, &why)) {
      why = "element " + std::to_string(i + 1) + ": " + why;
      ok = false;
      break;
    }
    // Components are read up to the nMP that CheckKindValues has just bounded.
    const int components = e->data.nMP;
    for (int k = 0; k < components; ++k) {
      TMultipole m;
      const std::string mp = base + "Data|MPoles|" + Numbered("mp", k, 3) + "|";
      std::int32_t order = 0;
      // A component that is missing altogether reads as zero; one that is there must be valid.
      if (b.Bind(mp + "order", kXmlInt32, 1, &order) >= 0) {
        b.Component(mp, m);
        if (m.order < 1 || m.order > 6 || m.MagElec < 0 || m.MagElec > 1) {
          why = "element " + std::to_string(i + 1) + ": component " + std::to_string(k + 1) +
                " has order " + std::to_string(m.order) + " and field type " +
                std::to_string(m.MagElec);
          ok = false;
          break;
        }
      } else {
        // A missing component is still added, as a default component with version 0, so later
        // components keep their positions.
        m.version = 0;
      }
      (void)e->AddMultipole(&m);
    }
    if (!ok) break;
    e->data.nMP = e->MultipoleCount();
    b.System(base + "Sys|", *e);
    // A number that is no number would read as 0 (a lens silently off); a value outside its
    // physical range would be traced as if it could be.
    // A number that is no number would read as 0: a lens silently off.
    why = b.Unreadable();
    // The finite check runs only when every text parsed, so each element gets at most one message.
    if (why.empty()) (void)CheckFiniteNumbers(*e, &why);
    if (!why.empty()) {
      why = ElementLabel(*e, i + 1) + ": " + why;
      ok = false;
      break;
    }
    e->placementDirty = true;
    e->UpdatePlacement();
    elements.push_back(std::move(e));
  }
  // InstallElements runs even after a failure, so a bad file leaves the system with no elements
  // rather than its old ones.
  InstallElements(system, std::move(elements), descr, filename, ok, why);

  // Histories are read even when the elements failed, but a later problem never replaces the first
  // message, because each check also needs ok. A negative count reads nothing, counts above 1000
  // are cut to 1000, and a set-up with a bad value is still appended.
  system.HistoryClear(TSystem::kHistoryOptim);
  system.HistoryClear(TSystem::kHistoryFit);
  std::int32_t k = 0;
  b.Bind("MRU|optim|nMRU", kXmlInt32, 1, &k);
  for (int i = 0; i < std::min<int>(k, kMaxFileHistory); ++i) {
    OptimRun r;
    b.Optim("MRU|optim|" + Numbered("x", i, 2) + "|", r);
    if (const std::string bad = b.Unreadable(); !bad.empty() && ok) {
      why = "optimiser set-up " + std::to_string(i + 1) + ": " + bad;
      ok = false;
    } else if (const char* field = NonFinite(r); field && ok) {
      why = "optimiser set-up " + std::to_string(i + 1) + ": " + field + " is not a finite number";
      ok = false;
    }
    system.optimHistory.push_back(r);
  }
  k = 0;
  b.Bind("MRU|genfit|nMRU", kXmlInt32, 1, &k);
  for (int i = 0; i < std::min<int>(k, kMaxFileHistory); ++i) {
    GenFitRun r;
    b.Fit("MRU|genfit|" + Numbered("x", i, 2) + "|", r);
    if (const std::string bad = b.Unreadable(); !bad.empty() && ok) {
      why = "aberration-fit set-up " + std::to_string(i + 1) + ": " + bad;
      ok = false;
    } else if (const char* field = NonFinite(r); field && ok) {
      why = "aberration-fit set-up " + std::to_string(i + 1) + ": " + field +
            " is not a finite number";
      ok = false;
    }
    system.fitHistory.push_back(r);
  }
  if (!ok) {
    Fail(error, path + ": " + why);
    return false;
  }
  // Excitations are refreshed only when the whole file checked out.
  system.RefreshExcitations();
  return true;
}

bool LoadLegacy(TSystem& system, const std::string& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxSystemFileBytes, error)) return false;
  ByteReader r(bytes.data(), bytes.size());
  // 516 bytes is the header: a 256-byte description, a 256-byte file name and the 32-bit element
  // count.
  if (!r.Has(516)) {
    Fail(error, path + " is too short for a system file");
    return false;
  }
  char descr[256], filename[256];
  r.Text(descr, sizeof descr);
  r.Text(filename, sizeof filename);
  const std::int32_t count = r.I32();
  // A system always holds its source.
  if (count <= 0) {
    Fail(error, path + " says it holds " + std::to_string(count) + " elements: it holds no system");
    return false;
  }
  if (count > kMaxFileElements) {
    Fail(error, path + " says it holds " + std::to_string(count) + " elements; at most " +
                    std::to_string(kMaxFileElements) + " can be read");
    return false;
  }
  std::vector<std::unique_ptr<TElement>> elements;
  bool ok = true;
  std::string why;
  // Each element is a design record with its components followed by its system record; a failure
  // stops the loop with a one-based element number.
  for (int i = 0; i < count; ++i) {
    auto e = std::make_unique<TElement>();
    std::string part;
    if (!ReadDesignRecord(r, *e, &part) || !ReadSystemRecord(r, *e, &part) ||
        !CheckFiniteNumbers(*e, &part)) {
      why = "element " + std::to_string(i + 1) + ": " + part;
      ok = false;
      break;
    }
    e->placementDirty = true;
    e->UpdatePlacement();
    elements.push_back(std::move(e));
  }
  InstallElements(system, std::move(elements), descr, filename, ok, why);
  // The plot style is reset to defaults and the planes are marked invalid, even when the load has
  // failed.
  system.plotStyle = DefaultRayPlotConfig();
  system.planesValid = false;
  if (!ok) {
    Fail(error, path + ": " + why);
    return false;
  }

  // A history block: the current set-up (skipped), a count word 0x0F0FKKKK (or, in the oldest
  // files, no count word and ten records), then the records.
  auto readHistory = [&r](std::size_t recordSize, auto& history, auto read) {
    // A count word of 0x0F0F0003 gives three records; a word whose high half differs starts an
    // oldest file, which always has ten. Reading stops early when less than a whole record
    // remains, and empty runs are dropped. The result is false only when the skipped set-up or the
    // count word does not fit.
    if (!r.Has(recordSize)) return false;
    r.Skip(recordSize);
    if (!r.Has(4)) return false;
    int entries = 10;
    if ((r.PeekU32() >> 16) == 0x0F0F) entries = int(r.U32() & 0xFFFF);
    for (int i = 0; i < entries && r.Has(recordSize); ++i) {
      typename std::decay_t<decltype(history)>::value_type run;
      read(r, run);
      if (!IsEmptyRun(run)) history.push_back(run);
    }
    return true;
  };
  system.HistoryClear(TSystem::kHistoryOptim);
  system.HistoryClear(TSystem::kHistoryFit);
  const bool optimOk =
      readHistory(kOptimRunSize, system.optimHistory,
                  [](ByteReader& rd, OptimRun& run) { return ReadOptimRun(rd, run); });
  // The fit history comes after the optimiser history, so it is read only when that history was
  // complete.
  const bool fitOk =
      optimOk && readHistory(kGenFitRunSize, system.fitHistory,
                             [](ByteReader& rd, GenFitRun& run) { return ReadGenFitRun(rd, run); });
  r.Skip(
      std::min<std::size_t>(r.remaining(), kRayPlotConfigSize)); // the old plot style is not kept
  // Truncated histories fail the load, but the elements installed above stay in the system.
  if (!optimOk || !fitOk) {
    Fail(error, path + ": the set-up histories are truncated");
    return false;
  }
  system.RefreshExcitations();
  return true;
}

} // namespace

bool SaveSystem(TSystem& system, const std::string& path, std::string* error,
                WriteFailure failure) {
  // What is not a regular file (a device, a FIFO, a folder, another user's link in a shared
  // folder) is refused at once: no retry can make it one.
  if (std::string why = SaveTargetRefusal(path); !why.empty()) {
    Fail(error, why);
    return false;
  }
  // Before any data is bound, the caller has already refused a non-regular target. The store opens
  // for writing, and each element and component in the live system is stamped with the newest
  // versions, so memory and file agree afterwards. Every history entry is written, with no cap.
  TDataStoreXml store(path, "Data", "Section", 0, true);
  SystemBinder b(store, false);
  b.Bind("Descr", kXmlString, sizeof system.Descr, system.Descr);
  b.Bind("Filename", kXmlString, sizeof system.FilenameField, system.FilenameField);
  system.nElements = system.Count();
  b.Bind("nElements", kXmlInt32, 1, &system.nElements);
  for (int i = 0; i < system.Count(); ++i) {
    TElement& e = *system.ElementAt(i);
    // Written in the newest generation.
    e.data.version = DesignRecord::kVersion;
    e.sys.version = SystemRecord::kVersion;
    for (int k = 0; k < e.MultipoleCount(); ++k)
      e.Multipole(k)->version = TMultipole::kVersion;
    const std::string base = "Elements|" + Numbered("el", i, 3) + "|";
    b.Design(base + "Data|", e);
    for (int k = 0; k < e.MultipoleCount(); ++k)
      b.Component(base + "Data|MPoles|" + Numbered("mp", k, 3) + "|", *e.Multipole(k));
    b.System(base + "Sys|", e);
  }
  auto k = std::int32_t(system.optimHistory.size());
  b.Bind("MRU|optim|nMRU", kXmlInt32, 1, &k);
  for (int i = 0; i < k; ++i)
    b.Optim("MRU|optim|" + Numbered("x", i, 2) + "|", system.optimHistory[std::size_t(i)]);
  k = std::int32_t(system.fitHistory.size());
  b.Bind("MRU|genfit|nMRU", kXmlInt32, 1, &k);
  for (int i = 0; i < k; ++i)
    b.Fit("MRU|genfit|" + Numbered("x", i, 2) + "|", system.fitHistory[std::size_t(i)]);
  // Report asks the store for a reason through Write; the other mode uses Save and gives a generic
  // message.
  if (failure == WriteFailure::Report) {
    if (std::string why; !store.Write(&why)) {
      Fail(error, "cannot write " + path + ": " + why);
      return false;
    }
  } else if (!store.Save()) {
    Fail(error, "the system could not be written to " + path);
    return false;
  }
  system.RefreshExcitations();
  return true;
}

bool LoadSystem(TSystem& system, const std::string& path, std::string* error) {
  const FileStatus status = InputFileStatus(path);
  if (!status.regular) {
    // The reason is picked in order: missing (using the status error when one is given), folder,
    // FIFO, then any other non-regular kind.
    const std::string why = !status.exists ? (status.error.empty() ? "no such file" : status.error)
                            : status.directory ? "it is a folder, not a file"
                            : status.fifo      ? "it is a FIFO, not a file"
                                               : "it is not a regular file";
    Fail(error, "cannot open " + path + ": " + why);
    return false;
  }
  // Anything IsXmlFile rejects is read as the binary layout.
  return IsXmlFile(path) ? LoadXml(system, path, error) : LoadLegacy(system, path, error);
}

// A path that is missing, not a regular file, or already XML is returned unchanged. A legacy file
// maps to the same name with a .pvsx extension, so "beam.sys" becomes "beam.pvsx" and the legacy
// file itself is not overwritten.
std::string SaveBackPath(const std::string& readPath) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(readPath, ec) || IsXmlFile(readPath)) return readPath;
  return std::filesystem::path(readPath).replace_extension(".pvsx").string();
}

bool SaveSystemBackup(TSystem& system, const std::string& folder, std::string* error) {
  // The folder and file name are joined with no separator added, so folder must already end in
  // one.
  return SaveSystem(system, folder + kBackupFile, error);
}

std::string BackupFileIn(const std::string& folder) {
  std::error_code ec;
  // The current backup name is tried before the legacy one; an error from exists counts as absent,
  // and an empty result means neither file was found.
  for (const char* name : {kBackupFile, kLegacyBackupFile})
    if (std::filesystem::exists(folder + name, ec)) return folder + name;
  return {};
}

// Loads whichever backup BackupFileIn found, with the same checks as any other system file.
bool LoadSystemBackup(TSystem& system, const std::string& folder, std::string* error) {
  const std::string file = BackupFileIn(folder);
  if (!file.empty()) return LoadSystem(system, file, error);
  Fail(error, "no backup in " + folder);
  return false;
}

} // namespace pelmora
