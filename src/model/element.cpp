/*
 * Implements the element. This covers the name tables, the kind-bit mapping and the component
 * list, whose size is mirrored in data.nMP. It also converts between a multipole's stored
 * excitation and its focusing strength k using the beam, and packs link terms into data.v slots.
 * The geometry methods move points between the laboratory and element frames through the Placement
 * functions, rebuilding the placement first when placementDirty is set. The derived coef is shared
 * state: SetExcitation and SetStrength write it, and LocalField pushes it, scaled by each
 * component's ampl, into the components. Until one of the setters runs, the components therefore
 * get coefficient 0.
 */
#include "model/element.h"

#include "model/system.h"
#include "util/random.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace pelmora {
namespace {

const char* const kKindNames[] = {"source",    "slit",       "multipole", "screen",
                                  "beam tube", "link block", "bend"};
// Multipole and bend have empty short names. ElementName builds multipole names itself, and a
// bend's name is just its number.
const char* const kKindShort[] = {"SOU", "SL", "", "SCR", "TUBE", "LNK", ""};
const char* const kOrderNames[] = {"",         "dipole",  "quadrupole", "sextupole",
                                   "octupole", "10-pole", "12-pole"};
const char* const kOrderShort[] = {"", "di", "qu", "se", "oc", "10", "12"};

// A kind value stored as a double, truncated to an integer; -1 when it is no usable number.
int Truncate(double v) {
  // Converting NaN, infinity or an out-of-range double to int is undefined behaviour, so those
  // values map to -1 first, which every switch on a shape treats as its default case.
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return -1;
  return int(v);
}

double IntPow(double r, int n) {
  // A negative exponent is handled by inversion, for example IntPow(0.005, -1) = 200. When r is 0
  // this gives infinity, which SetExcitation's finiteness check catches.
  if (n < 0) return 1 / IntPow(r, -n);
  double p = 1;
  for (int i = 0; i < n; ++i)
    p *= r;
  return p;
}

} // namespace

const char* KindName(int elType) {
  // Indices 0..6 match the seven table entries. Undefined (-1) and any other value give "".
  return elType >= 0 && elType <= 6 ? kKindNames[elType] : "";
}
const char* KindShortName(int elType) {
  return elType >= 0 && elType <= 6 ? kKindShort[elType] : "";
}
const char* OrderName(int order) {
  return order >= 0 && order <= 6 ? kOrderNames[order] : "";
}
const char* OrderShortName(int order) {
  return order >= 0 && order <= 6 ? kOrderShort[order] : "";
}
const char* FieldTypeName(int magElec) {
  // Any magElec other than 1 counts as magnetic.
  return magElec == 1 ? "electrostatic" : "magnetic";
}
const char* FieldTypeShortName(int magElec) {
  return magElec == 1 ? "e/s" : "mag";
}

std::int32_t MaskOfKind(int elType, int magElec) {
  switch (elType) {
  case kKindSource:
    return kMaskSource;
  case kKindSlit:
    return kMaskSlit;
  case kKindMultipole:
    return magElec == 1 ? kMaskElectric : kMaskMagnetic;
  case kKindScreen:
    return kMaskScreen;
  case kKindTube:
    return kMaskTube;
  case kKindLink:
    return kMaskLink;
  default:
    return 0;
  }
}

TElement::TElement() = default;

// The placement is marked dirty so that the copy rebuilds its own frame. Components are
// deep-copied, so the copy and the template never share a TMultipole. strength and coef are not
// copied and keep their default of 0.
TElement::TElement(const TElement& templ) : Placement(templ), data(templ.data), sys(templ.sys) {
  placementDirty = true;
  rotated = false;
  for (const auto& m : templ.multipoles_)
    multipoles_.push_back(std::make_unique<TMultipole>(*m));
}

int TElement::AddMultipole(const TMultipole* copyOf) {
  // At the cap the call adds nothing and returns -1.
  if (int(multipoles_.size()) >= kMaxComponents) return -1;
  multipoles_.push_back(copyOf ? std::make_unique<TMultipole>(*copyOf)
                               : std::make_unique<TMultipole>());
  // data.nMP is kept equal to the list size after every change to the list.
  data.nMP = int(multipoles_.size());
  return data.nMP - 1;
}

int TElement::RemoveMultipole(const TMultipole* component) {
  for (std::size_t i = 0; i < multipoles_.size(); ++i) {
    // The match is by address, not by value, so an equal component held elsewhere is not found.
    if (multipoles_[i].get() == component) {
      multipoles_.erase(multipoles_.begin() + std::ptrdiff_t(i));
      data.nMP = int(multipoles_.size());
      return int(i);
    }
  }
  return -1;
}

void TElement::ClearMultipoles() {
  multipoles_.clear();
  data.nMP = 0;
}

TMultipole* TElement::Multipole(int i) {
  return i >= 0 && i < int(multipoles_.size()) ? multipoles_[std::size_t(i)].get() : nullptr;
}

const TMultipole* TElement::Multipole(int i) const {
  return i >= 0 && i < int(multipoles_.size()) ? multipoles_[std::size_t(i)].get() : nullptr;
}

double TElement::Translation(int i) const {
  return i >= 0 && i < 3 ? deltaP[i] : 0.0;
}

void TElement::SetTranslation(int i, double value) {
  if (i >= 0 && i < 3) deltaP[i] = value;
}

double TElement::Rotation(int i) const {
  return i >= 0 && i < 3 ? deltaR[i] : 0.0;
}

void TElement::SetRotation(int i, double value) {
  if (i < 0 || i >= 3) return;
  deltaR[i] = value;
  placementDirty = true;
}

std::string TElement::ElementName() const {
  std::string name;
  if (data.ElType == kKindMultipole) {
    // This takes the first letter of "mag" or "e/s" plus the order's short name, then uppercases
    // the result. For example, an electrostatic quadrupole numbered 7 gives "e" + "qu" → "EQU",
    // which becomes "EQU7".
    name = std::string(1, FieldTypeShortName(data.MagElec)[0]) + OrderShortName(data.Order);
    for (char& c : name)
      c = char(std::toupper(static_cast<unsigned char>(c)));
  } else {
    name = KindShortName(data.ElType);
  }
  return name + std::to_string(sys.seq);
}

void TElement::SetKind(std::int32_t elType, std::int32_t magElec) {
  data.ElType = elType;
  data.MagElec = magElec;
  data.ElMask = MaskOfKind(elType, magElec);
}

double TElement::Excitation() const {
  return (data.ElMask == kMaskMagnetic || data.ElMask == kMaskElectric) ? sys.exc : 0.0;
}

double TElement::Strength() const {
  return (data.ElMask == kMaskMagnetic || data.ElMask == kMaskElectric) ? strength : 0.0;
}

double TElement::ElectrodePotential() const {
  const int n = data.Order;
  if (data.ElMask != kMaskElectric || n < 1 || n > 6) return 0.0;
  return sys.exc / (n + 1);
}

void TElement::SetExcitation(double exc, const Beam& beam) {
  if (data.ElType != kKindMultipole) return;
  // All three values are reset first, so a bad radius or order leaves exc, coef and strength at 0.
  sys.exc = 0;
  coef = 0;
  strength = 0;
  const int n = data.Order;
  // The negated comparison also rejects a NaN radius.
  if (!(std::fabs(data.Radius) > 1e-10) || n < 1 || n > 6) return;
  sys.exc = exc;
  const double r = data.Radius * 0.001;
  if (data.MagElec == 0) {
    // coef = exc / (n r^(n-1)). For a quadrupole with r = 5 mm and exc = 0.3 T, coef = 0.3 / (2 ·
    // 0.005) = 30. With a rigidity of 0.25 T m this gives k = sqrt(2 · 30 / 0.25) ≈ 15.5 1/m, and
    // k carries coef's sign.
    coef = IntPow(r, 1 - n) * exc / n;
    if (beam.rigidity > 0)
      strength = std::copysign(std::sqrt(n * std::fabs(coef) / beam.rigidity), coef);
  } else {
    // exc is in kV, so 1000 turns it into volts; coef R^n = 1000 exc / (n + 1).
    coef = IntPow(r, -n) * 1000 * exc / (n + 1);
    // k^2 = Q G / (p v) for the field gradient G = n coef r^(n-2) at r, with p v = 2 E0 (MeV, in
    // volts: 2e6 E0) for a slow ion: the same n as in the magnetic strength.
    if (beam.energy > 0 && beam.charge > 0)
      strength =
          std::copysign(std::sqrt(n * beam.charge * std::fabs(coef) / (2e6 * beam.energy)), coef);
  }
  // An overflow or an infinite power yields no usable value, and both derived values fall back to
  // 0.
  if (!std::isfinite(coef) || !std::isfinite(strength)) {
    coef = 0;
    strength = 0;
  }
}

void TElement::SetStrength(double k, const Beam& beam) {
  if (data.ElType != kKindMultipole) return;
  // strength keeps k even when the order is invalid or the beam is unset and coef and exc end at
  // 0.
  strength = k;
  const int n = data.Order;
  if (n < 1 || n > 6) {
    coef = 0;
    sys.exc = 0;
    return;
  }
  const double r = data.Radius * 0.001;
  if (data.MagElec == 0) {
    // This is the inverse of SetExcitation. With k = 15.49 and a rigidity of 0.25, coef = 15.49² ·
    // 0.25 / 2 ≈ 30, so exc = 2 · 30 · 0.005 = 0.3 T.
    coef = beam.rigidity > 0 ? std::copysign(k * k * beam.rigidity / n, k) : 0.0;
    sys.exc = n * coef * IntPow(r, n - 1);
  } else if (beam.energy > 0 && beam.charge > 0) {
    coef = std::copysign(k * k * 2e6 * beam.energy / (n * beam.charge), k);
    sys.exc = (n + 1) * coef * IntPow(r, n) / 1000;
  } else {
    coef = 0;
    sys.exc = 0;
  }
}

double TElement::FieldStart() const {
  double widest = 0;
  // The entrance end (index 0) is used. With no components the region collapses to cen.
  for (const auto& m : multipoles_)
    widest =
        std::fmax(widest, m->Coefficient(TMultipole::kZ0, 0) + m->Coefficient(TMultipole::kZL, 0));
  return cen - widest;
}

double TElement::FieldEnd() const {
  double widest = 0;
  for (const auto& m : multipoles_)
    widest =
        std::fmax(widest, m->Coefficient(TMultipole::kZ0, 1) + m->Coefficient(TMultipole::kZL, 1));
  return cen + widest;
}

double TElement::LinkValue() const {
  return data.ElMask == kMaskLink ? data.v[10] : 0.0;
}
double TElement::RelativeRipple() const {
  return data.ElMask == kMaskLink ? data.v[11] : 0.0;
}
double TElement::Shift() const {
  return data.ElMask == kMaskLink ? data.v[12] : 0.0;
}
int TElement::RippleType() const {
  return data.ElMask == kMaskLink ? Truncate(data.v[13]) : 0;
}
double TElement::AbsoluteRipple() const {
  return data.ElMask == kMaskLink ? data.v[14] : 0.0;
}

bool TElement::GetLinkTerm(int k, LinkTerm& term) const {
  // Term k occupies slots 2k and 2k+1, so the five terms use v[0..9] and do not overlap the block
  // values at v[10..14].
  if (data.ElMask != kMaskLink || k < 0 || k > 4) return false;
  unsigned char bytes[8];
  // The double's raw bytes are read through memcpy: the low byte of code comes first, then the
  // target and operator bytes.
  std::memcpy(bytes, &data.v[2 * k], 8);
  term.code = std::uint16_t(bytes[0] | (bytes[1] << 8));
  term.target = bytes[2];
  term.op = bytes[3];
  term.value = data.v[2 * k + 1];
  return true;
}

void TElement::SetLinkTerm(int k, const LinkTerm& term) {
  if (k < 0 || k > 4) return;
  // The unused four bytes are zeroed so the slot's bit pattern is fully determined. This setter
  // does not check the element's kind.
  const unsigned char bytes[8] = {std::uint8_t(term.code & 0xFF),
                                  std::uint8_t(term.code >> 8),
                                  term.target,
                                  term.op,
                                  0,
                                  0,
                                  0,
                                  0};
  std::memcpy(&data.v[2 * k], bytes, 8);
  data.v[2 * k + 1] = term.value;
}

TElement* TElement::LinkTarget(int k, TSystem& system) const {
  LinkTerm term;
  if (!GetLinkTerm(k, term)) return nullptr;
  // The target is one byte, so a term can name only elements numbered 0..255.
  return system.ElementByNumber(term.target);
}

Vector3 TElement::LocalField(int kind, const Vector3& local) {
  Vector3 sum;
  // The requested field kind must match the lens type, so asking a magnetic lens for an electric
  // field gives zero.
  if (data.ElType != kKindMultipole || data.MagElec != kind) return sum;
  for (const auto& m : multipoles_) {
    const double c = m->ampl * coef;
    // A component's coefficient is rewritten only when it differs from ampl · coef, so after an
    // excitation change each component is updated once.
    if (m->coef != c) m->SetCoefficient(c);
    sum += m->LensField(local, kind);
  }
  return sum;
}

Vector3 TElement::FieldAt(int kind, bool rotateBack, const Vector3& p) {
  if (data.ElType != kKindMultipole || data.MagElec != kind) return {};
  return FieldInRegion(kind, rotateBack, p, FieldStart(), FieldEnd());
}

Vector3 TElement::FieldInRegion(int kind, bool rotateBack, const Vector3& p, double fieldStart,
                                double fieldEnd) {
  if (data.ElType != kKindMultipole || data.MagElec != kind) return {};
  // The placement must be current before the point is taken into the element frame.
  if (placementDirty) UpdatePlacement();
  const Vector3 local = ToElementFrame(*this, p);
  if (!InFieldRegion(*this, local.z, fieldStart, fieldEnd)) return {};
  const Vector3 sum = LocalField(kind, local);
  return rotateBack ? RotateToLab(*this, sum) : sum;
}

bool TElement::StopTestAt(const Vector3& p) {
  const bool slit = data.ElMask == kMaskSlit;
  if (!slit && data.ElMask != kMaskTube) return false;
  if (placementDirty) UpdatePlacement();
  const Vector3 local = ToElementFrame(*this, p);
  double a = NAN, b = NAN, bx = 0, by = 0, t = NAN;
  int shape = 0;
  if (slit) {
    a = data.v[0] * 1e-6;
    b = data.v[1] * 1e-6;
    bx = data.v[2] * 1e-6;
    by = data.v[3] * 1e-6;
    // A slit is tested as a slab 0.1 mm thick around its plane, and a tube over its wall length.
    // Widths are converted from um or mm to metres.
    t = 1e-4;
    shape = Truncate(data.v[4]);
  } else {
    a = data.v[0] * 0.001;
    b = data.v[1] * 0.001;
    t = data.DesignLength;
    shape = Truncate(data.v[2]);
  }
  // Only points strictly inside ±t/2 of the centre plane can be stopped. Others pass, and so does
  // a NaN z because of the negated test.
  if (!(local.z > -t / 2 && local.z < t / 2)) return false;
  const double x = local.x, y = local.y;
  switch (shape) {
  case 0:
    // The stored values are full widths. For example, a 10 um slit gives a = 1e-5 m and stops |x|
    // > 5e-6 m.
    return std::fabs(x) > a / 2 || std::fabs(y) > b / 2;
  case 1:
    // The test is the ellipse with semi-axes a/2 and b/2: (x/a)² + (y/b)² > 1/4 is the same as
    // (2x/a)² + (2y/b)² > 1.
    return (x / a) * (x / a) + (y / b) * (y / b) > 0.25;
  case 2: {
    if (!slit) return false;
    // One grid period is an opening plus a bar, and the first bx of each period is bar. With a =
    // 10 um and bx = 2 um the period is 12 um, so x = 13 um gives rx = 1 um and is stopped, while
    // x = 5 um passes.
    const double px = a + bx;
    const double py = b + by;
    const double rx = x - px * std::floor(x / px);
    const double ry = y - py * std::floor(y / py);
    return rx < bx || ry < by;
  }
  default:
    return false;
  }
}

bool TElement::StopTest(double x_um, double y_um, const Vector3& point) {
  if (data.ElMask != kMaskSlit && data.ElMask != kMaskTube) return false;
  // Values are converted from um to metres. Only point.z is used, and point's own x and y are
  // ignored.
  return StopTestAt({x_um * 1e-6, y_um * 1e-6, point.z});
}

Vector3 TElement::SlitRandomPoint() {
  if (data.ElMask != kMaskSlit) return {};
  const double w = data.v[0];
  const double h = data.v[1];
  double x = 0, y = 0;
  switch (Truncate(data.v[4])) {
  case 0:
    x = U(-w / 2, w / 2);
    y = U(-h / 2, h / 2);
    break;
  case 1: {
    x = U(-w / 2, w / 2);
    // x is drawn first, then y is drawn within the ellipse's chord at that x, of height h sqrt(1 -
    // (2x/w)²). For example, w = 10 and x = 4 give 0.6 h.
    const double hh = w != 0 ? h * std::sqrt(std::fmax(0.0, 1 - 4 * x * x / (w * w))) : 0.0;
    y = U(-hh / 2, hh / 2);
    break;
  }
  // The grid shape and any unknown shape return the opening's centre.
  default:
    break;
  }
  if (placementDirty) UpdatePlacement();
  // The point lies in the element's plane (local z = 0). x and y are converted from um to metres
  // for the transform and back to um afterwards.
  const Vector3 lab = ToLabFrame(*this, {x * 1e-6, y * 1e-6, 0});
  return {lab.x * 1e6, lab.y * 1e6, lab.z};
}

} // namespace pelmora
