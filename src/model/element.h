#pragma once
// One element of a beamline, whatever its kind: source, slit, multipole lens, screen, beam tube,
// link block (or the inert bend). An element is its design record ("Data": what it is, savable
// as an element file), its system record ("Sys": where it sits in a system, with the placement
// held by the Placement base), its harmonic components and a few derived values.

#include "model/multipole.h"
#include "model/placement.h"
#include "model/vector3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class TSystem;

enum ElementKind : std::int32_t {
  kKindUndefined = -1,
  kKindSource = 0,
  kKindSlit = 1,
  kKindMultipole = 2,
  kKindScreen = 3,
  kKindTube = 4,
  kKindLink = 5,
  kKindBend = 6,
};

enum ElementMask : std::int32_t {
  kMaskSource = 0x01,
  kMaskSlit = 0x02,
  kMaskMagnetic = 0x04,
  kMaskElectric = 0x08,
  kMaskLink = 0x20,
  kMaskTube = 0x40,
  kMaskScreen = 0x80,
};

enum FieldKind : int { kMagnetic = 0, kElectric = 1 };

/// The design record: what the element is.
struct DesignRecord {
  static constexpr std::uint32_t kVersion = 0x0F0F0001;
  std::uint32_t version = 0;
  char Filename[128] = {};
  char Descr[80] = {};
  std::int32_t ElType = 0;
  std::int32_t ElMask = 0;
  std::int32_t MagElec = 0;
  std::int32_t Order = 0;
  double Radius = 0;       ///< design radius, mm
  double DesignLength = 0; ///< m; a beam tube's wall length
  double deltaT[3] = {};
  double deltaA[3] = {};
  double v[24] = {}; ///< the kind's own values
  char ExtraFilename[256] = {};
  std::int32_t nMP = 0;
};

/// The system record without the placement (cen, axialRot, deltaP, deltaR live in Placement).
struct SystemRecord {
  static constexpr std::uint32_t kVersion = 0x0F0F0001;
  std::uint32_t version = 0;
  std::int32_t seq = 0;
  char SysDescr[64] = {};
  double exc = 0;  ///< pole-tip field (T) or pole-tip voltage (kV)
  double dExc = 0; ///< excitation error, carried
};

/// The beam as the source defines it, for the multipole strengths.
struct Beam {
  double rigidity = 0; ///< T m at the source energy
  double energy = 0;   ///< E0, MeV
  double charge = 0;   ///< Q
};

/// One link term of a link block: parameter code, target element number, operator (1 '+',
/// 2 '-', 3 '*', 4 '/') and value.
struct LinkTerm {
  std::uint16_t code = 0;
  std::uint8_t target = 0;
  std::uint8_t op = 0;
  double value = 0;
};

/// Kind names ("source" .. "bend"), order names ("" "dipole" .. "12-pole") and short names.
[[nodiscard]] const char* KindName(int elType);
[[nodiscard]] const char* KindShortName(int elType);
[[nodiscard]] const char* OrderName(int order);
[[nodiscard]] const char* OrderShortName(int order);
[[nodiscard]] const char* FieldTypeName(int magElec);
[[nodiscard]] const char* FieldTypeShortName(int magElec);
/// The kind bit of a kind (and field type for multipoles); 0 for undefined and bend.
[[nodiscard]] std::int32_t MaskOfKind(int elType, int magElec);

class TElement : public Placement {
public:
  static constexpr int kMaxComponents = 64;

  TElement();
  /// A copy of the template's records and components; derived values start at 0.
  TElement(const TElement& templ);
  TElement& operator=(const TElement&) = delete;

  DesignRecord data;
  SystemRecord sys;

  // Derived, never stored.
  double strength = 0; ///< focusing strength k of a multipole, 1/m
  double coef = 0;     ///< coefficient of the headline harmonic

  // Components.
  /// Appends a component (a copy, or empty); returns its index, -1 beyond kMaxComponents.
  int AddMultipole(const TMultipole* copyOf = nullptr);
  /// Deletes a component; returns the index it had, or -1 when it is not in the list.
  int RemoveMultipole(const TMultipole* component);
  void ClearMultipoles();
  [[nodiscard]] TMultipole* Multipole(int i);
  [[nodiscard]] const TMultipole* Multipole(int i) const;
  [[nodiscard]] int MultipoleCount() const { return int(multipoles_.size()); }

  // Accessors.
  [[nodiscard]] std::int32_t Kind() const { return data.ElType; }
  [[nodiscard]] std::int32_t KindBit() const { return data.ElMask; }
  [[nodiscard]] std::int32_t Number() const { return sys.seq; }
  void SetNumber(std::int32_t n) { sys.seq = n; }
  /// Translation misalignment component i (um) and rotation component i (mr); setting a rotation
  /// marks the placement dirty.
  [[nodiscard]] double Translation(int i) const;
  void SetTranslation(int i, double value);
  [[nodiscard]] double Rotation(int i) const;
  void SetRotation(int i, double value);
  /// Kind short name and number: SOU1, SL2, MQU3, EQU7, SCR9, TUBE4, LNK12; a bend is its number.
  [[nodiscard]] std::string ElementName() const;

  /// Defines the kind: sets ElType, MagElec and the matching kind bit.
  void SetKind(std::int32_t elType, std::int32_t magElec = 0);

  // Multipole excitation (kind 2 only; other kinds read 0 and ignore the setters).
  [[nodiscard]] double Excitation() const;
  void SetExcitation(double exc, const Beam& beam);
  [[nodiscard]] double Strength() const;
  void SetStrength(double k, const Beam& beam);
  /// Electrostatic multipoles: the potential of the electrodes (kV), +-ElectrodePotential() in
  /// turn. The field model puts the stored "pole-tip voltage" exc into the potential as
  /// coef R^n = 1000 exc / (n + 1) V, so the electrodes sit at exc / (n + 1): a third of exc for a
  /// quadrupole. 0 for every other kind or an order outside 1..6.
  [[nodiscard]] double ElectrodePotential() const;

  /// Laboratory z of the ends of the field region: cen -/+ the largest Z0 + ZL of the components.
  [[nodiscard]] double FieldStart() const;
  [[nodiscard]] double FieldEnd() const;

  // Link blocks (kind bit 0x20).
  [[nodiscard]] double LinkValue() const;
  [[nodiscard]] double RelativeRipple() const;
  [[nodiscard]] double Shift() const;
  [[nodiscard]] int RippleType() const;
  [[nodiscard]] double AbsoluteRipple() const;
  /// Term k (0..4); false for another k or another kind.
  bool GetLinkTerm(int k, LinkTerm& term) const;
  void SetLinkTerm(int k, const LinkTerm& term);
  /// The element named by term k, looked up in the system; null when none.
  [[nodiscard]] TElement* LinkTarget(int k, TSystem& system) const;

  // Geometry and physics, laboratory frame, metres.
  void UpdatePlacement() { pelmora::UpdatePlacement(*this); }
  /// Field of kind 0 (magnetic, T) or 1 (electric, V/m) at a laboratory point; turned back to
  /// laboratory axes when rotateBack is set.
  [[nodiscard]] Vector3 FieldAt(int kind, bool rotateBack, const Vector3& p);
  /// FieldAt with the field region's ends given (a caller that keeps them for many calls).
  [[nodiscard]] Vector3 FieldInRegion(int kind, bool rotateBack, const Vector3& p,
                                      double fieldStart, double fieldEnd);
  /// Field of the element in its own frame at an element-frame point (no inside test beyond the
  /// components' own regions).
  [[nodiscard]] Vector3 LocalField(int kind, const Vector3& local);
  /// Whether a slit or tube stops a ray at the laboratory point.
  [[nodiscard]] bool StopTestAt(const Vector3& p);
  /// The tracer's form at a slit plane: x, y in um.
  [[nodiscard]] bool StopTest(double x_um, double y_um, const Vector3& point);
  /// A point drawn uniformly over a rectangular or elliptical slit opening, in the laboratory:
  /// x, y in um, z in m.
  [[nodiscard]] Vector3 SlitRandomPoint();

private:
  std::vector<std::unique_ptr<TMultipole>> multipoles_;
};

} // namespace pelmora
