#include "commands/apply.h"

#include "base/console.h"
#include "model/system.h"
#include "model/value_ranges.h"
#include "util/numtext.h"
#include "util/random.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace pelmora {
namespace {

constexpr double kMu0 = 1.2566370614359173e-6;

// The pole-tip field as a polynomial of the current (v[1]..v[6]) or the current as one of the
// field (v[7]..v[12]), odd in its argument.
double OddPolynomial(const double* c, double x) {
  const double a = std::fabs(x);
  const double p = c[0] + a * (c[1] + a * (c[2] + a * (c[3] + a * (c[4] + a * c[5]))));
  return x < 0 ? -p : p;
}

double IntPow(double r, int n) {
  double p = 1;
  for (int i = 0; i < n; ++i)
    p *= r;
  return p;
}

// The link blocks being applied, innermost last (a link cycle must not recurse).
thread_local std::vector<const TElement*> gApplying;

} // namespace

bool IsElementParameter(int code) {
  return (code >= 1 && code <= 4) || (code >= 7 && code <= 21) || code == 23 || code == 24 ||
         (code >= 62 && code <= 64) || code == 67 || code == 68;
}

int ParameterDecimals(int code) {
  switch (code) {
  case 8:
  case 9:
  case 10:
  case 12:
  case 23:
  case 67:
    return 3;
  case 68:
    return 6;
  default:
    return 5;
  }
}

std::string ApplyParameter(TElement& e, TSystem& system, const TpmParam& dictionary,
                           const DictionaryEntry* entry, const ParsedCommand& cmd, double* valueOut,
                           bool quiet, ConsoleSink* console) {
  std::string text = "? Operation not defined for " + e.ElementName();
  if (!entry || entry->kindMask <= 0 || (e.KindBit() & entry->kindMask) == 0) return text;
  if (valueOut) *valueOut = 0;
  const int code = cmd.code;
  const Beam beam = system.SourceBeam();
  double* v = e.data.v;
  const double r = e.data.Radius * 0.001;
  const int n = e.data.Order;
  const bool lensGeometry = r > 0 && n >= 1 && n <= 6;
  // The widths X, Y: a source keeps them in v[3], v[4] (v[0] and v[1] are its A and Z); slits
  // and tubes in v[0], v[1].
  const int widthSlot = e.Kind() == kKindSource ? 3 : 0;
  double current = 0;
  bool defined = true;
  switch (code) {
  case 1:
    current = e.Strength();
    break;
  case 2:
  case 3:
  case 4:
    current = e.Excitation();
    break;
  case 7:
    current = e.cen;
    break;
  case 8:
    current = v[0];
    break;
  case 13:
    current = v[widthSlot];
    break;
  case 9:
    current = v[2];
    break;
  case 10:
    current = v[9];
    break;
  case 11:
    current = v[10];
    break;
  case 12:
    current = v[11];
    break;
  case 14:
    current = v[widthSlot + 1];
    break;
  case 15:
  case 16:
  case 17:
    current = e.deltaP[code - 15];
    break;
  case 18:
  case 19:
  case 20:
    current = e.deltaR[code - 18];
    break;
  case 21:
    current = e.axialRot;
    break;
  case 23:
    current = e.data.Radius;
    break;
  case 24:
    current = e.data.DesignLength;
    break;
  case 62: {
    const double turns = v[0] > 0 ? v[0] : 1;
    if (v[13] != 0)
      current = OddPolynomial(v + 7, e.Excitation());
    else
      current = lensGeometry ? e.Excitation() * r / (n * kMu0) / turns : 0;
    break;
  }
  case 63:
    current = lensGeometry ? e.Excitation() * IntPow(1 / r, n - 1) : 0;
    break;
  case 64:
    current = lensGeometry ? e.Excitation() * IntPow(r, n) : 0;
    break;
  case 67:
    current = v[12];
    break;
  case 68:
    current = v[14];
    break;
  default:
    defined = false;
    break;
  }
  if (!defined) {
    if (!quiet && console) console->AddLine(text);
    return text;
  }
  const double next = Combine(cmd.op, current, cmd.value, entry->lower, entry->upper);
  const double unclamped = Combine(cmd.op, current, cmd.value, 0, 0);
  // Only a change is written: a query never alters the system (clamping is a change).
  const bool arithmetic = cmd.op >= kOpAdd && cmd.op <= kOpSet;
  const bool write = next != current && (code < 62 || code > 64 || arithmetic);
  std::string description = entry->description;
  if (!description.empty())
    description[0] = char(std::toupper(static_cast<unsigned char>(description[0])));
  // A value that is no finite number never gets in, whatever the operator made of it.
  auto refuse = [&](const std::string& why) {
    text = "? " + description + " of " + e.ElementName() + ": " + why + "; nothing changed";
    if (!quiet && console) console->AddLine(text);
    return text;
  };
  if (arithmetic && !std::isfinite(cmd.value)) return refuse("the value is not a finite number");
  if (cmd.op == kOpDivide && cmd.value == 0) return refuse("division by zero");
  if (!std::isfinite(next) || !std::isfinite(unclamped))
    return refuse("the result is not a finite number");
  // Excitation and strength follow each other through the lens geometry and the beam, which may
  // carry a finite value past the range of a double.
  const double excBefore = e.sys.exc, strengthBefore = e.strength, coefBefore = e.coef;
  if (write) {
    // What an element may hold at all is narrower than some dictionary limits (a lens's length
    // above 0): a value outside it is put back. (Queries, and link blocks' unchanged values on
    // every ray, copy nothing.)
    const DesignRecord dataBefore = e.data;
    const double cenBefore = e.cen;
    switch (code) {
    case 1:
      e.SetStrength(next, beam);
      break;
    case 2:
    case 3:
    case 4:
      e.SetExcitation(next, beam);
      break;
    case 7:
      e.cen = next;
      break;
    case 8:
      v[0] = next;
      break;
    case 13:
      v[widthSlot] = next;
      break;
    case 9:
      v[2] = next;
      break;
    case 10:
      v[9] = next;
      break;
    case 11:
      SetLinkValue(e, system, dictionary, next);
      break;
    case 12:
      v[11] = next;
      break;
    case 14:
      v[widthSlot + 1] = next;
      break;
    case 15:
    case 16:
    case 17:
      e.deltaP[code - 15] = next;
      break;
    case 18:
    case 19:
    case 20:
      e.SetRotation(code - 18, next);
      break;
    case 21:
      e.axialRot = next;
      e.placementDirty = true;
      break;
    case 23:
      e.data.Radius = next;
      break;
    case 24:
      e.data.DesignLength = next;
      break;
    case 62: {
      if (!lensGeometry) break;
      const double turns = v[0] > 0 ? v[0] : 1;
      const double exc = v[13] != 0 ? OddPolynomial(v + 1, next) : next * turns * kMu0 * n / r;
      e.SetExcitation(exc, beam);
      break;
    }
    case 63:
      if (lensGeometry) e.SetExcitation(IntPow(r, n - 1) * next, beam);
      break;
    case 64:
      if (lensGeometry) e.SetExcitation(next / IntPow(r, n), beam);
      break;
    case 67:
      v[12] = next;
      break;
    case 68:
      v[14] = next;
      break;
    default:
      break;
    }
    auto restore = [&] {
      e.sys.exc = excBefore;
      e.strength = strengthBefore;
      e.coef = coefBefore;
    };
    if (!std::isfinite(e.sys.exc) || !std::isfinite(e.strength)) {
      restore();
      return refuse("the excitation would not be a finite number");
    }
    // A strength, current or gradient stands for an excitation, which keeps its own limits.
    const DictionaryEntry* excitation = dictionary.EntryForKind(2, e.KindBit());
    if ((code == 1 || (code >= 62 && code <= 64)) && excitation &&
        excitation->upper > excitation->lower &&
        (e.sys.exc < excitation->lower || e.sys.exc > excitation->upper)) {
      const double exc = e.sys.exc;
      restore();
      return refuse("the excitation would be " + FormatGeneral(6, exc) + ", outside its limits " +
                    FormatGeneral(6, excitation->lower) + " to " +
                    FormatGeneral(6, excitation->upper));
    }
    if (const std::string why = ElementRangeRefusal(e); !why.empty()) {
      e.data = dataBefore;
      e.cen = cenBefore;
      restore();
      return refuse(why);
    }
    // A change of the source's ion or energy changes every lens's strength.
    if (e.Kind() == kKindSource && (code == 8 || code == 9 || code == 10))
      system.RefreshExcitations();
  }
  text =
      description + " of " + e.ElementName() + " = " + FormatFixed(ParameterDecimals(code), next);
  if (entry->units[0] != '\0') text += std::string(" ") + entry->units;
  // Held at a limit: the value asked for (or stored) lay outside the dictionary's range.
  if (entry->upper > entry->lower && next != unclamped)
    text += next >= entry->upper ? " (held at the upper limit)" : " (held at the lower limit)";
  // The stored voltage of an electrostatic lens is not what its electrodes carry.
  if ((code >= 2 && code <= 4) && e.KindBit() == kMaskElectric)
    text += " (electrode potential " +
            FormatFixed(ParameterDecimals(code), e.ElectrodePotential()) + " kV)";
  if (!quiet && console) console->AddLine(text);
  if (valueOut) *valueOut = next;
  return text;
}

int ApplyToRange(TSystem& system, const TpmParam& dictionary, const DictionaryEntry* entry,
                 const ParsedCommand& cmd, std::vector<double>* values, bool quiet,
                 ConsoleSink* console) {
  const int first = std::min(cmd.first, cmd.last);
  const int last = std::max(cmd.first, cmd.last);
  if (values) values->clear();
  int missing = 0;
  // Numbers above the highest element cannot name one: counted, not visited one by one.
  const int highest = system.MaxNumber();
  const int end = std::min(last, std::max(highest, first - 1));
  for (int number = first; number <= end; ++number) {
    TElement* e = system.ElementByNumber(number);
    double value = 0;
    if (e) {
      ParsedCommand one = cmd;
      one.first = one.last = number;
      (void)ApplyParameter(*e, system, dictionary, entry, one, &value, quiet, console);
      system.planesValid = false;
    } else {
      ++missing;
    }
    if (values) values->push_back(value);
  }
  const long beyond = long(last) - long(end);
  if (beyond > 0) {
    missing = int(std::min<long>(long(missing) + beyond, INT_MAX));
    if (values && beyond <= 100000) values->resize(values->size() + std::size_t(beyond), 0.0);
  }
  return missing;
}

void SetParameter(TSystem& system, const TpmParam& dictionary, const ParamRef& ref, double value) {
  ParsedCommand cmd = ref;
  cmd.op = kOpSet;
  cmd.value = value;
  const TElement* first = system.ElementByNumber(ref.first);
  const DictionaryEntry* entry =
      first ? dictionary.EntryForKind(ref.code, first->KindBit()) : nullptr;
  (void)ApplyToRange(system, dictionary, entry ? entry : dictionary.EntryByCode(ref.code), cmd,
                     nullptr, true, nullptr);
}

void ApplyLinks(TElement& block, TSystem& system, const TpmParam& dictionary, int rippleType) {
  if (block.KindBit() != kMaskLink) return;
  for (const TElement* active : gApplying)
    if (active == &block) return;
  gApplying.push_back(&block);
  const double* v = block.data.v;
  double p = v[10] * (1 + v[12] * 0.01);
  const double dr = v[11] * p * 0.01;
  const double da = v[14];
  if (system.rippleActive) {
    switch (rippleType) {
    case 1:
      p = U(p - dr / 2, p + dr / 2);
      p += U(-da / 2, da / 2);
      break;
    case 2:
      p = G(dr, p);
      p += G(da, 0);
      break;
    case 3:
      p += std::cos(U(0, M_PI)) * dr / 2;
      p += std::cos(U(0, M_PI)) * da / 2;
      break;
    default:
      break;
    }
  }
  for (int k = 0; k < 5; ++k) {
    LinkTerm term;
    if (!block.GetLinkTerm(k, term) || term.code == 0) continue;
    TElement* target = system.ElementByNumber(term.target);
    if (!target) continue;
    double u = p;
    switch (term.op) {
    case 1:
      u = p + term.value;
      break;
    case 2:
      u = p - term.value;
      break;
    case 3:
      u = p * term.value;
      break;
    case 4:
      u = term.value != 0 ? p / term.value : p;
      break;
    default:
      break;
    }
    ParsedCommand set;
    set.code = term.code;
    set.first = set.last = target->Number();
    set.op = kOpSet;
    set.value = u;
    const DictionaryEntry* entry = dictionary.EntryForKind(term.code, target->KindBit());
    (void)ApplyParameter(*target, system, dictionary, entry, set, nullptr, true, nullptr);
  }
  gApplying.pop_back();
}

void SetLinkValue(TElement& block, TSystem& system, const TpmParam& dictionary, double value) {
  if (block.KindBit() != kMaskLink) return;
  block.data.v[10] = value;
  ApplyLinks(block, system, dictionary, 0);
}

} // namespace pelmora
