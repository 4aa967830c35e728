/*
 * Implements the beamline system. The lookups and kinematics read the source, which AddElement
 * keeps at list position 0. Adding, deleting, replacing, taking and clearing elements reset
 * planesValid, and all but adding and clearing may notify the observer. ReOrder sorts the elements
 * by position and renumbers them 1..N, then carries the new numbers into link targets and into the
 * optimiser and fit set-ups through one old-to-new table. CloneSystem builds a separate system for
 * another thread, FindLinkCycle searches the link blocks for loops, and SystemValues snapshots
 * element values so Restore can put them back after a run.
 */
#include "model/system.h"

#include "model/nucmass.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>

namespace pelmora {
namespace {

// Histories are kept most recent first, and a set-up with an empty description is never stored.
// After inserting at the front, only copies with the same description directly behind it are
// removed. So pushing A, B, A leaves A, B, A, while pushing A twice leaves one A.
template <class Run> void Push(std::vector<Run>& history, const Run& run) {
  if (IsEmptyRun(run)) return;
  history.insert(history.begin(), run);
  while (history.size() > 1 &&
         std::strncmp(history[1].descr, history[0].descr, sizeof run.descr) == 0)
    history.erase(history.begin() + 1);
}

// Gives the names of a history in its order, each non-empty description once (the first occurrence
// is kept). descr need not be terminated, so strnlen caps it at the field size.
template <class Run> std::vector<std::string> Names(const std::vector<Run>& history) {
  std::vector<std::string> names;
  for (const Run& r : history) {
    const std::string d(r.descr, strnlen(r.descr, sizeof r.descr));
    if (d.empty() || std::find(names.begin(), names.end(), d) != names.end()) continue;
    names.push_back(d);
  }
  return names;
}

// The renumbering of ReOrder: numbers that name no element (0, the gaps of deleted elements)
// map to 0.
struct Renumber {
  // Not owned; it must outlive the Renumber, as the local map in ReOrder does.
  const std::unordered_map<int, int>* table;
  int operator()(int old) const {
    const auto it = table->find(old);
    return it == table->end() ? 0 : it->second;
  }
  void Apply(OptimRun& r) const {
    for (ParamRef& p : r.params) {
      // Entries with code 0 or below are unused slots and are left as they are.
      if (p.code <= 0) continue;
      p.first = (*this)(p.first);
      p.last = (*this)(p.last);
    }
    // screenNo is renumbered in every case; a screen number that names no element becomes 0.
    r.screenNo = (*this)(r.screenNo);
  }
  void Apply(GenFitRun& r) const {
    for (GenFitVar& v : r.var) {
      if (v.pas.code <= 0) continue;
      v.pas.first = (*this)(v.pas.first);
      v.pas.last = (*this)(v.pas.last);
    }
    r.screenNo = (*this)(r.screenNo);
  }
};

// A set-up that can no longer apply: used ten times or more, or its screen beyond the elements.
template <class Run> bool SetupDropped(const Run& r, int elements) {
  // The screen test compares the number as it stands, before any renumbering, with the new element
  // count.
  return r.nUsed >= 10 || r.screenNo > elements;
}

// Erases dropped set-ups in place (i advances only when an entry stays) and renumbers the
// references of the rest.
template <class Run>
void DropAndFollow(std::vector<Run>& history, int elements, const Renumber& follow) {
  for (std::size_t i = 0; i < history.size();) {
    if (SetupDropped(history[i], elements)) {
      history.erase(history.begin() + std::ptrdiff_t(i));
    } else {
      follow.Apply(history[i]);
      ++i;
    }
  }
}

} // namespace

// Only the first 11 of the 13 colours are set; the last two, and zMin and zMax, stay 0 from
// RayPlotConfig's initialisers. Both ranges start automatic, with yMax at 2 mm.
RayPlotConfig DefaultRayPlotConfig() {
  RayPlotConfig c;
  const std::uint32_t colours[11] = {0x000000, 0xC0C0C0, 0x808080, 0x00FFFF, 0xC0C0C0, 0x808080,
                                     0xFFFF00, 0x000080, 0xC0C0C0, 0x00FF00, 0xFF0000};
  for (int i = 0; i < 11; ++i)
    c.colours[i] = colours[i];
  c.zAuto = 1;
  c.yAuto = 1;
  c.yMax = 2.0;
  return c;
}

TSystem::TSystem(const TNucMass* nuclides)
    : plotStyle(DefaultRayPlotConfig()), nuclides_(nuclides) {}

// Null for any position outside 0..Count()-1.
TElement* TSystem::ElementAt(int i) const {
  return i >= 0 && i < Count() ? elements_[std::size_t(i)].get() : nullptr;
}

// Linear search: the first element with that number, or null.
TElement* TSystem::ElementByNumber(int n) const {
  for (const auto& e : elements_)
    if (e->Number() == n) return e.get();
  return nullptr;
}

// 0 for an empty system, so the first element added gets number 1.
int TSystem::MaxNumber() const {
  int m = 0;
  for (const auto& e : elements_)
    m = std::max(m, e->Number());
  return m;
}

int TSystem::CountOfKind(int kind) const {
  return int(std::count_if(elements_.begin(), elements_.end(),
                           [kind](const auto& e) { return e->Kind() == kind; }));
}

// The source is element 0 by AddElement's rule; slots outside 0..23 and an empty system read 0.
double TSystem::SourceValue(int i) const {
  if (elements_.empty() || i < 0 || i >= 24) return 0;
  return elements_[0]->data.v[i];
}

void TSystem::SetSourceValue(int i, double value) {
  if (elements_.empty() || i < 0 || i >= 24) return;
  // Writes out of range or into an empty system are ignored.
  elements_[0]->data.v[i] = value;
}

// The largest field end of all elements, not of multipoles only. It is seeded from the first
// element's end so that negative ends also count.
double TSystem::TotalLength() const {
  if (elements_.empty()) return 0;
  double end = elements_[0]->FieldEnd();
  for (const auto& e : elements_)
    end = std::max(end, e->FieldEnd());
  return end;
}

// Only multipoles count, and the flag makes the first one's start the seed. With no multipole the
// result is 0.
double TSystem::FieldRegionStart() const {
  bool any = false;
  double start = 0;
  for (const auto& e : elements_) {
    if (e->Kind() != kKindMultipole) continue;
    start = any ? std::min(start, e->FieldStart()) : e->FieldStart();
    any = true;
  }
  return start;
}

double TSystem::FieldRegionEnd() const {
  bool any = false;
  double end = 0;
  for (const auto& e : elements_) {
    if (e->Kind() != kKindMultipole) continue;
    end = any ? std::max(end, e->FieldEnd()) : e->FieldEnd();
    any = true;
  }
  return end;
}

// Each element contributes its own field in laboratory axes; the result is a plain vector sum over
// all elements.
Vector3 TSystem::SystemField(int kind, const Vector3& p) const {
  Vector3 sum;
  for (const auto& e : elements_)
    sum += e->FieldAt(kind, true, p);
  return sum;
}

// Only tube elements are asked, and the first one that stops the point decides.
bool TSystem::TubeStop(const Vector3& p) const {
  if (!tubesActive) return false;
  for (const auto& e : elements_)
    if (e->Kind() == kKindTube && e->StopTestAt(p)) return true;
  return false;
}

// Passes v[0] as A, v[1] as Z, v[11] as the mass choice and v[10] as the user's mass in u, in the
// order IonMass takes them.
double TSystem::Mass() const {
  if (elements_.empty()) return 0;
  const double* v = elements_[0]->data.v;
  return IonMass(nuclides_, v[0], v[1], v[11], v[10]);
}

double TSystem::RestEnergy() const {
  return pelmora::RestEnergy(Mass());
}
double TSystem::Speed(double E) const {
  return pelmora::Speed(Mass(), E);
}
double TSystem::EnergyOfSpeed(double v) const {
  return pelmora::EnergyOfSpeed(Mass(), v);
}

double TSystem::Rigidity(double E) const {
  if (elements_.empty()) return 0;
  // E = 0 asks for the source energy v[9]; the charge state is always v[2].
  if (E == 0) E = SourceValue(9);
  return pelmora::Rigidity(Mass(), SourceValue(2), E);
}

// An empty system gives a default Beam; otherwise the beam uses the rigidity at the source energy.
Beam TSystem::SourceBeam() const {
  if (elements_.empty()) return {};
  return {Rigidity(0), SourceValue(9), SourceValue(2)};
}

std::string TSystem::Filename() const {
  return std::string(FilenameField, strnlen(FilenameField, sizeof FilenameField));
}

void TSystem::SetFilename(const std::string& name) {
  ToNarrow(FilenameField, sizeof FilenameField, name, sizeof FilenameField);
}

void TSystem::SetDescription(const std::string& text) {
  ToNarrow(Descr, sizeof Descr, text, sizeof Descr);
}

// Clears the elements, texts and set-ups. plotStyle, the three switches, the planes values and the
// observer stay, and the observer is not told.
void TSystem::Clear() {
  elements_.clear();
  planesValid = false;
  std::memset(Descr, 0, sizeof Descr);
  std::memset(FilenameField, 0, sizeof FilenameField);
  nElements = 0;
  optimHistory.clear();
  fitHistory.clear();
  optimCurrent = OptimRun();
  fitCurrent = GenFitRun();
}

// e is only moved from on success, so on -1 the caller still owns it. The new element gets one
// above the highest number present, so the numbers of deleted top elements are reused only after
// ReOrder.
int TSystem::AddElement(std::unique_ptr<TElement>& e) {
  if (!e) return -1;
  const bool source = e->Kind() == kKindSource;
  // Refuses a source into a non-empty system and a non-source into an empty one.
  if (elements_.empty() != source) return -1;
  e->SetNumber(MaxNumber() + 1);
  elements_.push_back(std::move(e));
  planesValid = false;
  return Count() - 1;
}

void TSystem::DeleteElement(const TElement* e) {
  const auto it =
      std::find_if(elements_.begin(), elements_.end(), [e](const auto& p) { return p.get() == e; });
  if (it == elements_.end()) return;
  // The screen's position is read before erase destroys the element.
  if ((*it)->Kind() == kKindScreen && observer_) observer_->ScreenDeleted((*it)->cen);
  elements_.erase(it);
  planesValid = false;
}

void TSystem::ReplaceElements(std::vector<std::unique_ptr<TElement>> elements) {
  elements_ = std::move(elements);
  planesValid = false;
  if (observer_) observer_->ElementsReplaced();
}

// The nuclide table pointer is shared, not copied. The observer is left null, so ReplaceElements
// below tells no one.
std::unique_ptr<TSystem> CloneSystem(const TSystem& s) {
  auto c = std::make_unique<TSystem>(s.nuclides());
  std::memcpy(c->planes, s.planes, sizeof s.planes);
  c->planesValid = s.planesValid;
  c->optimCurrent = s.optimCurrent;
  c->optimHistory = s.optimHistory;
  c->fitCurrent = s.fitCurrent;
  c->fitHistory = s.fitHistory;
  c->plotStyle = s.plotStyle;
  c->slitsActive = s.slitsActive;
  c->tubesActive = s.tubesActive;
  c->rippleActive = s.rippleActive;
  std::memcpy(c->Descr, s.Descr, sizeof s.Descr);
  std::memcpy(c->FilenameField, s.FilenameField, sizeof s.FilenameField);
  c->nElements = s.nElements;
  std::vector<std::unique_ptr<TElement>> elements;
  for (int i = 0; i < s.Count(); ++i) {
    const TElement& e = *s.ElementAt(i);
    // strength and coef are assigned again after the element copy, so the clone carries the same
    // derived values.
    auto copy = std::make_unique<TElement>(e);
    copy->strength = e.strength;
    copy->coef = e.coef;
    elements.push_back(std::move(copy));
  }
  c->ReplaceElements(std::move(elements));
  // ReplaceElements cleared planesValid; this puts back the original's flag.
  c->planesValid = s.planesValid;
  return c;
}

std::vector<std::unique_ptr<TElement>> TSystem::TakeElements() {
  std::vector<std::unique_ptr<TElement>> taken = std::move(elements_);
  // Leaves elements_ in a defined empty state after the move.
  elements_.clear();
  planesValid = false;
  if (observer_) observer_->ElementsReplaced();
  return taken;
}

// Keys: a non-link element of kind k at cen 1.5 m gets 1.5e7 + 100k. A multipole ranks as if kind
// 2 with its order added, so multipoles at equal positions sort by order. A link gets 1e10 plus
// its number, which puts it behind physical elements placed below 1000 m and keeps links in number
// order.
void TSystem::ReOrder() {
  const std::size_t n = elements_.size();
  std::vector<double> key(n);
  std::vector<TElement*> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TElement& e = *elements_[i];
    order[i] = elements_[i].get();
    if (e.Kind() == kKindMultipole)
      key[i] = e.cen * 1e7 + 2 * 100 + e.data.Order;
    else if (e.Kind() == kKindLink)
      key[i] = e.Number() + 1e10;
    else
      key[i] = e.cen * 1e7 + e.Kind() * 100.0;
  }
  // Stable: an element moves before another only when its key is strictly smaller.
  for (std::size_t i = 1; i < n; ++i) {
    // Insertion sort: the strict > means equal keys keep their list order.
    for (std::size_t j = i; j > 0 && key[j - 1] > key[j]; --j) {
      std::swap(key[j - 1], key[j]);
      std::swap(order[j - 1], order[j]);
    }
  }
  // Maps each old number to its new number (position + 1). If two elements shared an old number,
  // emplace keeps the first one's new number.
  std::unordered_map<int, int> renumber;
  for (std::size_t i = 0; i < n; ++i)
    renumber.emplace(order[i]->Number(), int(i) + 1);
  const Renumber map{&renumber};
  for (std::size_t i = 0; i < n; ++i)
    order[i]->SetNumber(int(i) + 1);
  // Link targets hold old numbers; map turns each into the new one, or 0 when it named no element.
  // Example: numbers 1, 3, 4 (2 deleted) become 1, 2, 3, and a target of 2 becomes 0.
  for (TElement* e : order) {
    if (e->Kind() != kKindLink) continue;
    for (int k = 0; k < 5; ++k) {
      LinkTerm term;
      if (!e->GetLinkTerm(k, term)) continue;
      term.target = std::uint8_t(map(term.target));
      e->SetLinkTerm(k, term);
    }
  }
  // Numbers are now exactly 1..n, so number - 1 is each element's slot.
  std::vector<std::unique_ptr<TElement>> sorted(n);
  for (auto& p : elements_) {
    const int number = p->Number();
    sorted[std::size_t(number - 1)] = std::move(p);
  }
  elements_ = std::move(sorted);

  const int elements = int(n);
  const Renumber follow{&renumber};
  // A current set-up that is dropped is reset first; the current set-ups are then renumbered like
  // the history entries.
  if (SetupDropped(optimCurrent, elements)) optimCurrent = OptimRun();
  DropAndFollow(optimHistory, elements, follow);
  follow.Apply(optimCurrent);
  if (SetupDropped(fitCurrent, elements)) fitCurrent = GenFitRun();
  DropAndFollow(fitHistory, elements, follow);
  follow.Apply(fitCurrent);
}

// Multipole strengths depend on the source beam. After a source change, this re-applies each
// multipole's own excitation with the current beam.
void TSystem::RefreshExcitations() {
  const Beam beam = SourceBeam();
  for (const auto& e : elements_)
    if (e->Kind() == kKindMultipole) e->SetExcitation(e->Excitation(), beam);
}

void TSystem::SetPlanes(const double p[2][2]) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      planes[i][j] = p[i][j];
}

void TSystem::HistoryPush(const OptimRun& run) {
  Push(optimHistory, run);
}
void TSystem::HistoryPush(const GenFitRun& run) {
  Push(fitHistory, run);
}

// An unknown h or an index outside the history does nothing. Unlike HistoryClear, the current
// set-up is left untouched.
void TSystem::HistoryDelete(int h, int i) {
  if (h == kHistoryOptim && i >= 0 && i < int(optimHistory.size()))
    optimHistory.erase(optimHistory.begin() + i);
  if (h == kHistoryFit && i >= 0 && i < int(fitHistory.size()))
    fitHistory.erase(fitHistory.begin() + i);
}

// Clearing a history also resets its current set-up.
void TSystem::HistoryClear(int h) {
  if (h == kHistoryOptim) {
    optimHistory.clear();
    optimCurrent = OptimRun();
  } else if (h == kHistoryFit) {
    fitHistory.clear();
    fitCurrent = GenFitRun();
  }
}

std::vector<std::string> TSystem::HistoryNames(int h) const {
  if (h == kHistoryOptim) return Names(optimHistory);
  if (h == kHistoryFit) return Names(fitHistory);
  return {};
}

// Blocks are keyed by number in ascending order, so the search starts at the lowest-numbered
// block. A later element with the same number replaces an earlier one.
std::string FindLinkCycle(const std::vector<const TElement*>& elements) {
  std::map<int, const TElement*> blocks;
  for (const TElement* e : elements)
    if (e->KindBit() == kMaskLink) blocks[e->Number()] = e;
  // Depth-first over the links between blocks: 1 on the path, 2 done.
  std::map<int, int> state;
  std::vector<int> path;
  std::string cycle;
  std::function<bool(int)> visit = [&](int number) {
    state[number] = 1;
    path.push_back(number);
    const TElement* block = blocks[number];
    for (int k = 0; k < 5; ++k) {
      LinkTerm term;
      // Terms that cannot be read, that have code 0, or that point to a number that is no link
      // block are not edges.
      if (!block->GetLinkTerm(k, term) || term.code == 0 || !blocks.count(term.target)) continue;
      // A target still on the path closes a cycle: the text runs from that block along the path
      // and back to it. Example: path 11, 12 and a term of 12 aimed at 11 gives the names of 11,
      // 12, 11.
      if (state[term.target] == 1) {
        auto from = std::find(path.begin(), path.end(), int(term.target));
        for (auto it = from; it != path.end(); ++it)
          cycle += blocks[*it]->ElementName() + " -> ";
        cycle += blocks[term.target]->ElementName();
        return true;
      }
      // Recursion depth can reach the number of blocks.
      if (state[term.target] == 0 && visit(term.target)) return true;
    }
    // Finished blocks are marked 2 and never searched again, so each block is expanded at most
    // once.
    path.pop_back();
    state[number] = 2;
    return false;
  };
  for (const auto& [number, block] : blocks)
    if (state[number] == 0 && visit(number)) return cycle;
  return {};
}

std::string FindLinkCycle(const TSystem& system) {
  std::vector<const TElement*> elements;
  elements.reserve(std::size_t(system.Count()));
  for (int i = 0; i < system.Count(); ++i)
    elements.push_back(system.ElementAt(i));
  return FindLinkCycle(elements);
}

// Keeps raw element pointers; the system must outlive this object.
SystemValues::SystemValues(TSystem& system) : system_(system) {
  for (int i = 0; i < system.Count(); ++i) {
    TElement* e = system.ElementAt(i);
    // TElement derives from Placement, so this copies just the placement part.
    saved_.push_back({e, e->data, e->sys, static_cast<const Placement&>(*e), e->strength, e->coef});
  }
}

void SystemValues::Restore() {
  for (const Saved& s : saved_) {
    // The run keeps the system's elements; one that is gone is not touched.
    bool present = false;
    // Presence is checked by address against the current list, with a linear scan for each saved
    // element.
    for (int i = 0; i < system_.Count() && !present; ++i)
      present = system_.ElementAt(i) == s.element;
    if (!present) continue;
    TElement& e = *s.element;
    e.data = s.data;
    e.sys = s.sys;
    static_cast<Placement&>(e) = s.placement;
    e.strength = s.strength;
    e.coef = s.coef;
    // The copied placement also brings back the saved rot and flags. Marking it dirty makes the
    // next UpdatePlacement rebuild the rotation from the restored angles.
    e.placementDirty = true;
  }
}

} // namespace pelmora
