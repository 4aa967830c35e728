#pragma once
// The current beamline: the owned list of elements with the source first, the values of the
// system as a whole, and the set-ups that tools keep with a system (optimiser and fit histories,
// principal planes, ray-plot style, the slits, tubes and ripple switches).

#include "model/element.h"
#include "model/runs.h"

#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class TNucMass;

/// What a system tells the layers above it (the screens need rebuilding). The Session connects
/// an implementation; the default does nothing.
class SystemObserver {
public:
  virtual ~SystemObserver() = default;
  /// A screen element at this z (m) was deleted.
  virtual void ScreenDeleted(double /*cen*/) {}
  /// The whole list of elements was replaced (loaded); screens must be rebuilt.
  virtual void ElementsReplaced() {}
};

/// The first cycle of link blocks that set one another's values (or a block its own), by
/// element name: "LNK11 -> LNK11", "LNK11 -> LNK12 -> LNK11"; empty when there is none. Such links
/// would move the system a little further on every ray.
[[nodiscard]] std::string FindLinkCycle(const std::vector<const TElement*>& elements);
[[nodiscard]] std::string FindLinkCycle(const TSystem& system);

/// The stored values of every element of a system (records, placement, derived strength), taken
/// when made and put back by Restore: a trace run applies its link blocks, ripple included, on
/// every ray, and none of that may stay in the system after the run.
/// A system of its own with the same elements, values and settings (not the observer): a
/// thread traces rays on it while another traces on the original.
[[nodiscard]] std::unique_ptr<TSystem> CloneSystem(const TSystem& system);

class SystemValues {
public:
  explicit SystemValues(TSystem& system);
  void Restore();

private:
  struct Saved {
    TElement* element{};
    DesignRecord data;
    SystemRecord sys;
    Placement placement;
    double strength{}, coef{};
  };
  TSystem& system_;
  std::vector<Saved> saved_;
};

class TSystem {
public:
  static constexpr int kHistoryOptim = 0;
  static constexpr int kHistoryFit = 1;

  /// An empty system with the default plot style; masses come from the table (may be null:
  /// then only user-given masses are known).
  explicit TSystem(const TNucMass* nuclides = nullptr);
  TSystem(const TSystem&) = delete;
  TSystem& operator=(const TSystem&) = delete;

  void SetObserver(SystemObserver* observer) { observer_ = observer; }
  [[nodiscard]] SystemObserver* observer() const { return observer_; }
  [[nodiscard]] const TNucMass* nuclides() const { return nuclides_; }

  // Fields of the system.
  double planes[2][2] = {}; ///< principal planes, m: [object/image side][x/y]
  bool planesValid = false;
  OptimRun optimCurrent;
  std::vector<OptimRun> optimHistory; ///< most recent first
  GenFitRun fitCurrent;
  std::vector<GenFitRun> fitHistory;
  RayPlotConfig plotStyle;
  bool slitsActive = false;
  bool tubesActive = false;
  bool rippleActive = false;
  char Descr[256] = {};
  char FilenameField[256] = {};
  std::int32_t nElements = 0;

  // Lookups.
  [[nodiscard]] int Count() const { return int(elements_.size()); }
  [[nodiscard]] TElement* ElementAt(int i) const;
  [[nodiscard]] TElement* ElementByNumber(int n) const;
  [[nodiscard]] int MaxNumber() const;
  [[nodiscard]] int CountOfKind(int kind) const;
  [[nodiscard]] double SourceValue(int i) const;
  void SetSourceValue(int i, double value);
  [[nodiscard]] double TotalLength() const;
  [[nodiscard]] double FieldRegionStart() const;
  [[nodiscard]] double FieldRegionEnd() const;
  /// Sum of every element's field of the kind (0 magnetic T, 1 electric V/m) at a laboratory
  /// point, in laboratory axes.
  [[nodiscard]] Vector3 SystemField(int kind, const Vector3& p) const;
  /// Whether a beam tube stops a ray at the point (never while tubes are inactive).
  [[nodiscard]] bool TubeStop(const Vector3& p) const;

  // Kinematics of the source's ion (all 0 for an empty system).
  [[nodiscard]] double Mass() const;
  [[nodiscard]] double RestEnergy() const;
  [[nodiscard]] double Speed(double E) const;
  [[nodiscard]] double EnergyOfSpeed(double v) const;
  /// Rigidity at kinetic energy E; E = 0 means the source energy.
  [[nodiscard]] double Rigidity(double E) const;
  /// The beam for multipole strengths: rigidity at E0, E0 and the charge state.
  [[nodiscard]] Beam SourceBeam() const;

  [[nodiscard]] std::string Filename() const;
  void SetFilename(const std::string& name);
  [[nodiscard]] std::string Description() const { return Descr; }
  void SetDescription(const std::string& text);

  // Changes.
  void Clear();
  /// Takes the element when the source rule allows it (a source only into an empty system, only
  /// a source into an empty system); returns its list position, or -1 (the caller keeps it).
  int AddElement(std::unique_ptr<TElement>& e);
  /// Deletes an element of the list; nothing happens for one that is not in it.
  void DeleteElement(const TElement* e);
  /// Orders the physical elements by position (kind, then order at equal positions; link blocks
  /// last) and renumbers 1..N; link targets and the set-ups' element references follow.
  void ReOrder();
  /// SetExcitation(Excitation()) on every multipole, so that strengths follow the source.
  void RefreshExcitations();
  void SetSlitsActive(bool b) { slitsActive = b; }
  void SetTubesActive(bool b) { tubesActive = b; }
  void SetRippleActive(bool b) { rippleActive = b; }
  void SetPlanes(const double p[2][2]);
  void SetPlanesValid(bool b) { planesValid = b; }

  /// Replaces the element list (a loader's result) without the source rule checks; numbers are
  /// kept as they are.
  void ReplaceElements(std::vector<std::unique_ptr<TElement>> elements);
  /// Hands the element list over and leaves the system without elements.
  [[nodiscard]] std::vector<std::unique_ptr<TElement>> TakeElements();

  // Set-up histories (h = 0 optimiser, 1 fit).
  /// Puts a set-up with a description at the front; equal descriptions right behind it go.
  void HistoryPush(const OptimRun& run);
  void HistoryPush(const GenFitRun& run);
  void HistoryDelete(int h, int i);
  void HistoryClear(int h);
  [[nodiscard]] std::vector<std::string> HistoryNames(int h) const;

private:
  const TNucMass* nuclides_;
  SystemObserver* observer_ = nullptr;
  std::vector<std::unique_ptr<TElement>> elements_;
};

} // namespace pelmora
