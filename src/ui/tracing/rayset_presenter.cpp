/*
 * Converts between the RaySettings block and the ray-set window's text fields. Fields formats each
 * value with fixed decimals or %.3E, shows metre lengths as millimetres, and in external mode
 * first rereads the ray file. Take parses the fields into a settings copy; Real lets a field still
 * showing its formatted text keep the exact stored value, so an unchanged round trip loses no
 * precision. Read commits only a fully accepted copy and then calls the save hook, while
 * ChangePage takes leniently. Second slits are stored as element numbers but shown as list indexes
 * from SecondSlitNumbers.
 */
#include "ui/tracing/rayset_presenter.h"

#include "model/element.h"
#include "model/system.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pelmora {

namespace {

std::string Exp(double v) {
  char text[32];
  // Three significant decimals in exponent form, e.g. 0.00001 gives "1.000E-05". The same text is
  // used to show values and to detect unchanged fields in Real.
  std::snprintf(text, sizeof text, "%.3E", v);
  return text;
}

// A field still showing a value's text keeps the exact value; otherwise it is read.
bool Real(const std::string& text, const std::string& shown, double current, double& value) {
  // Example: maxStep 0.0012345678 m is shown as "1.2346" mm. If the field still reads "1.2346",
  // the exact stored value comes back instead of the rounded one.
  if (text == shown) {
    value = current;
    return true;
  }
  double parsed = 0;
  // On a parse failure, value is left as it was.
  if (!ParseWholeReal(text, parsed)) return false;
  value = parsed;
  return true;
}

} // namespace

RaySetPresenter::RaySetPresenter(RaySettings& settings, const TSystem& system,
                                 std::function<bool()> save)
    : settings_(settings), system_(system), save_(std::move(save)) {}

std::vector<int> RaySetPresenter::SecondSlitNumbers() const {
  // Index 0 stands for Auto; after it come the slit numbers in system order from element 1 on,
  // matching the rows of SecondSlitChoices.
  std::vector<int> numbers{0};
  for (int i = 1; i < system_.Count(); ++i)
    if (system_.ElementAt(i)->Kind() == kKindSlit)
      numbers.push_back(system_.ElementAt(i)->Number());
  return numbers;
}

std::string RaySetPresenter::Acceptance() const {
  // The object slit: the slit of smallest z; the second: the chosen one, or the next by z.
  const TElement* first = nullptr;
  for (int i = 0; i < system_.Count(); ++i) {
    const TElement* e = system_.ElementAt(i);
    // Only slits with cen below 9999999 take part; the smallest cen is the object slit.
    if (e->Kind() == kKindSlit && e->cen < 9999999 && (!first || e->cen < first->cen)) first = e;
  }
  const TElement* second = nullptr;
  for (int i = 0; i < system_.Count() && first; ++i) {
    const TElement* e = system_.ElementAt(i);
    if (e->Kind() != kKindSlit || e == first || !(e->cen < 9999999)) continue;
    // A chosen slit number wins whatever its z. If the chosen slit is the object slit itself or is
    // not found, second stays null and the result is empty.
    if (settings_.secondSlit != 0) {
      if (e->Number() == settings_.secondSlit) second = e;
    } else if (!second || e->cen < second->cen) {
      second = e;
    }
  }
  // Slits at the same z would make the division below by zero.
  if (!first || !second || second->cen == first->cen) return {};
  const double dz = second->cen - first->cen;
  // Example: both slits 100 by 100 and dz 2 gives 1e8 times 1e-6 divided by 4, that is 25, shown
  // as "25.0 um2mr2".
  const double a = first->data.v[0] * first->data.v[1] * second->data.v[0] * second->data.v[1] *
                   1e-6 / (dz * dz);
  return FormatFixed(1, a) + " um2mr2";
}

std::vector<std::string> RaySetPresenter::SecondSlitChoices() const {
  // Row order matches SecondSlitNumbers, so a row index maps to a slit number.
  std::vector<std::string> names{">> Auto <<"};
  for (int i = 1; i < system_.Count(); ++i) {
    const TElement& e = *system_.ElementAt(i);
    if (e.Kind() == kKindSlit) names.push_back(e.ElementName() + " " + e.sys.SysDescr);
  }
  return names;
}

void RaySetPresenter::ReadExternal() {
  // The view is reset first, so a failed reading shows only its message.
  external_ = ExternalView{};
  std::vector<ExternalRay> rays;
  RaySetStats stats;
  int format = 0;
  const int n = ReadRaySet(settings_.rayFile, rays, stats, &format);
  if (n <= 0) {
    // RaySetMessage turns the non-positive result into the status text.
    external_.status = RaySetMessage(n);
    // The N from before the last good reading comes back.
    if (settings_.mode == kModeExternal && settings_.previousN > 0)
      settings_.n = settings_.previousN;
    return;
  }
  external_.ok = true;
  settings_.rayFormat = format;
  // previousN is saved only when the count differs, so rereading the same file keeps the user's
  // typed N rather than the file's count.
  if (settings_.n != n) {
    settings_.previousN = settings_.n;
    settings_.n = n;
  }
  external_.status = std::to_string(n) + " rays";
  external_.format = format == 2 ? "TRIM format" : "CSV format";
  external_.meanEnergy = stats.column[0].mean;
  external_.energy = FormatFixed(3, stats.column[0].mean) + " MeV";
  // A header row, then five rows; each row takes the statistic at its own index from every column.
  external_.stats = {{"", "E (MeV)", "x(um)", "y(um)", "th(mr)", "ph(mr)"}};
  const char* rows[5] = {"Mean", "Median", "Min", "Max", "FWHM"};
  for (int r = 0; r < 5; ++r) {
    std::vector<std::string> row{rows[r]};
    for (const ColumnStats& c : stats.column) {
      const double v[5] = {c.mean, c.median, c.min, c.max, c.fwhm};
      row.push_back(FormatFixed(3, v[r]));
    }
    external_.stats.push_back(row);
  }
}

RaySetFields RaySetPresenter::Fields() {
  if (settings_.mode == kModeExternal) ReadExternal();
  const RaySettings& s = settings_;
  RaySetFields f;
  // Random and any other mode show the Multiple page on its Random tab.
  switch (s.mode) {
  case kModeSingle:
    f.page = kPageSingle;
    break;
  case kModeStepped:
    f.page = kPageMultiple, f.multiTab = 0;
    break;
  case kModeExternal:
    f.page = kPageExternal, f.multiTab = 1;
    break;
  default:
    f.page = kPageMultiple, f.multiTab = 1;
    break;
  }
  f.sourceKind = s.sourceKind;
  f.volume = s.volume;
  f.energy = s.energy;
  const std::vector<int> slits = SecondSlitNumbers();
  // The stored slit number maps back to its list index; a number no longer in the system shows
  // Auto.
  f.secondSlit = 0;
  for (std::size_t i = 1; i < slits.size(); ++i)
    if (slits[i] == s.secondSlit) f.secondSlit = int(i);
  f.ripple = s.ripple != 0;
  f.slits = s.slits != 0;
  f.tubes = s.tubes != 0;
  f.autoStep = s.autoStep != 0;
  f.integrator = s.integrator;
  f.onlyReaching = s.onlyReaching != 0;
  f.convolute = s.convolute != 0;
  for (int i = 0; i < 5; ++i)
    f.single[i] = FormatFixed(3, s.single[i]);
  f.n = std::to_string(s.n);
  f.maxRaysPerGraph = std::to_string(s.maxRaysPerGraph);
  f.absAcc = Exp(s.absAcc);
  f.relAcc = Exp(s.relAcc);
  f.machEps = Exp(s.machEps);
  f.maxStepMm = FormatFixed(4, s.maxStep * 1000);
  f.maxCalls = std::to_string(s.maxCalls);
  f.minZStepMm = FormatFixed(3, s.minZStep * 1000);
  // strnlen bounds the copy in case the name fills the buffer with no terminating zero.
  f.rayFile = std::string(s.rayFile, strnlen(s.rayFile, sizeof s.rayFile));
  return f;
}

bool RaySetPresenter::Take(const RaySetFields& f, RaySettings& s, bool lenient,
                           std::string* why) const {
  // The fields are compared against the formatting of these earlier values, so assignments into s
  // below do not affect the comparisons.
  const RaySettings before = s;
  const auto fail = [&](const char* field, const std::string& text) {
    // When lenient, the field is skipped, s keeps its old value and the reading goes on.
    if (lenient) return true; // the old value stays
    if (why) *why = std::string(field) + ": \"" + text + "\" is not a number";
    return false;
  };
  const char* singles[5] = {"X (um)", "Y (um)", "th (mr)", "ph (mr)", "dp/p (%)"};
  for (int i = 0; i < 5; ++i)
    if (!Real(f.single[i], FormatFixed(3, before.single[i]), before.single[i], s.single[i]) &&
        !fail(singles[i], f.single[i]))
      return false;
  // Single and External map straight to modes; the Multiple page picks Stepped or Random by its
  // tab.
  s.mode = f.page == kPageSingle     ? kModeSingle
           : f.page == kPageExternal ? kModeExternal
                                     : (f.multiTab == 0 ? kModeStepped : kModeRandom);
  s.convolute = f.convolute ? 1 : 0;
  const std::vector<int> slits = SecondSlitNumbers();
  // An index of 0 or beyond the slit list stores 0, which means Auto.
  s.secondSlit = std::uint16_t(f.secondSlit > 0 && std::size_t(f.secondSlit) < slits.size()
                                   ? slits[std::size_t(f.secondSlit)]
                                   : 0);
  s.sourceKind = std::uint16_t(std::clamp(f.sourceKind, 0, 3));
  s.volume = f.volume ? 1 : 0;
  s.energy = std::uint16_t(std::clamp(f.energy, 0, 2));
  s.ripple = f.ripple ? 1 : 0;
  int whole = 0;
  if (ParseWholeInt(f.n, whole))
    s.n = whole;
  else if (!fail("N", f.n))
    return false;
  if (ParseWholeInt(f.maxRaysPerGraph, whole))
    s.maxRaysPerGraph = whole;
  else if (!fail("Max rays per graph", f.maxRaysPerGraph))
    return false;
  s.slits = f.slits ? 1 : 0;
  s.tubes = f.tubes ? 1 : 0;
  double v = 0;
  // Read as a real so values like "1.5E3" pass; the value must be below 2e9 in magnitude to fit an
  // int, and it is truncated, so "1500.9" becomes 1500.
  if (Real(f.maxCalls, std::to_string(before.maxCalls), before.maxCalls, v) && std::fabs(v) < 2e9)
    s.maxCalls = int(std::trunc(v));
  else if (!fail("Max field calls per ray", f.maxCalls))
    return false;
  if (Real(f.minZStepMm, FormatFixed(3, before.minZStep * 1000), before.minZStep * 1000, v))
    s.minZStep = v == before.minZStep * 1000 ? before.minZStep : v * 0.001;
  else if (!fail("Min z step on graph (mm)", f.minZStepMm))
    return false;
  s.onlyReaching = f.onlyReaching ? 1 : 0;
  if (Real(f.absAcc, Exp(before.absAcc), before.absAcc, v))
    s.absAcc = v;
  else if (!fail("Absolute acc.", f.absAcc))
    return false;
  if (Real(f.relAcc, Exp(before.relAcc), before.relAcc, v))
    s.relAcc = v;
  else if (!fail("Relative acc.", f.relAcc))
    return false;
  if (Real(f.machEps, Exp(before.machEps), before.machEps, v))
    s.machEps = v == 0 ? 1e-12 : v;
  else if (!fail("MACHEPS", f.machEps))
    return false;
  if (Real(f.maxStepMm, FormatFixed(4, before.maxStep * 1000), before.maxStep * 1000, v))
    s.maxStep = v == before.maxStep * 1000 ? before.maxStep : v * 0.001;
  else if (!fail("Max step size (mm)", f.maxStepMm))
    return false;
  s.autoStep = f.autoStep ? 1 : 0;
  s.integrator = std::uint8_t(std::clamp(f.integrator, 0, int(kIntegratorExtrapolation)));
  // The name is zero-filled and truncated so at least one terminating zero remains.
  std::memset(s.rayFile, 0, sizeof s.rayFile);
  std::memcpy(s.rayFile, f.rayFile.data(), std::min(f.rayFile.size(), sizeof s.rayFile - 1));
  // Lenient takes skip the checks below.
  if (lenient) return true;
  // A positive step is required only when automatic stepping is off.
  if (!s.autoStep && !(s.maxStep > 1e-10)) {
    if (why) *why = "Maximum step size must be positive";
    return false;
  }
  const std::string problem = CheckRaySettings(s);
  if (!problem.empty()) {
    if (why) *why = problem;
    return false;
  }
  return true;
}

bool RaySetPresenter::Read(const RaySetFields& fields, std::string* why) {
  // Works on a copy, so a refused field leaves settings_ unchanged; the save hook's result is
  // ignored.
  RaySettings s = settings_;
  if (!Take(fields, s, false, why)) return false;
  settings_ = s;
  if (save_) (void)save_();
  return true;
}

RaySetFields RaySetPresenter::ChangePage(const RaySetFields& typed, int page) {
  RaySettings s = settings_;
  (void)Take(typed, s, true, nullptr);
  const bool leavingExternal = s.mode == kModeExternal && page != kPageExternal;
  RaySetFields f = typed;
  f.page = page;
  std::string ignored;
  (void)Take(f, s, true, &ignored);
  // The N the user typed comes back from under the file's ray count.
  if (leavingExternal && s.previousN > 0) s.n = s.previousN;
  settings_ = s;
  // Fields rereads the ray file when the new page is the external one.
  return Fields();
}

} // namespace pelmora
