/*
 * Reports and repairs the fringe joins of multipole lenses and measures how a lens change alters
 * the optics at a screen. FringeJoinsOf records, for each component of each multipole, the slope
 * where its entrance and exit fringe meets the body; for an electrostatic lens's first component
 * it also traces an off-axis ray through that lens alone. FringeJoinLines turns those records into
 * report lines. SummariseOptics takes a first-order transfer matrix and four third-order
 * aberrations by a fit, and OpticsChangeLines compares two summaries. SmoothFringeJoins refits the
 * uneven joins in place.
 */
#include "analysis/fringe_smoothing.h"

#include "analysis/genfit.h"
#include "commands/params.h"
#include "model/fringe_join.h"
#include "model/multipole.h"
#include "model/system.h"
#include "screens/collector.h"
#include "tracing/optics.h"
#include "util/numtext.h"

#include <cmath>
#include <limits>
#include <memory>

namespace pelmora {
namespace {

// The kinetic energy (eV) that a ray parallel to the axis at 0.9 of a lens's design radius gains
// across that lens alone.
double EdgeRayEnergy(const TSystem& system, int number, const TraceSettings& settings) {
  // Work on a clone, so deleting the other multipoles leaves the caller's system untouched.
  std::unique_ptr<TSystem> alone = CloneSystem(system);
  // Walk backwards because each deletion shifts the indices of the later elements.
  for (int i = alone->Count() - 1; i >= 0; --i) {
    const TElement* e = alone->ElementAt(i);
    if (e->Kind() == kKindMultipole && e->Number() != number) alone->DeleteElement(e);
  }
  TElement* lens = alone->ElementByNumber(number);
  // NaN stands for no result; FringeJoinLines prints an energy only when it is finite.
  if (!lens) return std::numeric_limits<double>::quiet_NaN();
  alone->SetSlitsActive(false);
  alone->SetTubesActive(false);
  alone->RefreshExcitations();
  TpmOptics tracer(*alone);
  TraceSettings tight = settings;
  // The accuracy is at least as tight as the caller's and never looser than 1e-12.
  tight.absAcc = tight.relAcc = std::min(1e-12, settings.relAcc);
  tracer.SetSettings(tight);
  RayRecord out;
  // Start 0.9 of the radius off axis in um: a radius of 5 gives x_um = 0.9 * 5 * 1000 = 4500.
  const double x_um = 0.9 * lens->data.Radius * 1000;
  // End 0.01 past the field end, so the whole field has acted on the ray.
  if (tracer.TraceRay(&out, false, lens->FieldEnd() + 0.01, x_um, 0, 0, 0, 0, 0, 0) != kTraceDone)
    return std::numeric_limits<double>::quiet_NaN();
  // dpp = 50 (E - E0) / E0 in %.
  return out.dpp / 50 * alone->SourceValue(9) * 1e6;
}

// Formats one before-and-after line with a signed difference: 2 -> 2.5 shows as (+0.5), and a
// negative difference keeps its own minus.
std::string Change(const char* name, double before, double after, const char* unit) {
  return std::string(name) + ": " + FormatGeneral(8, before) + " -> " + FormatGeneral(8, after) +
         " " + unit + " (" + (after - before >= 0 ? "+" : "") + FormatGeneral(3, after - before) +
         ")";
}

} // namespace

// Gives one record per multipole component, in element order; the edge-ray energy is traced only
// for component 1 of an electrostatic lens.
std::vector<FringeJoin> FringeJoinsOf(const TSystem& system, const TraceSettings& settings) {
  std::vector<FringeJoin> joins;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    if (e.Kind() != kKindMultipole) continue;
    for (int c = 0; c < e.MultipoleCount(); ++c) {
      const TMultipole& m = *e.Multipole(c);
      FringeJoin j;
      j.element = e.Number();
      j.name = e.ElementName();
      j.component = c + 1;
      j.slope[0] = FringeJoinSlope(m, TMultipole::kEntrance);
      j.slope[1] = FringeJoinSlope(m, TMultipole::kExit);
      j.electrostatic = e.KindBit() == kMaskElectric;
      if (j.electrostatic && c == 0) j.edgeEnergy_eV = EdgeRayEnergy(system, e.Number(), settings);
      joins.push_back(j);
    }
  }
  return joins;
}

std::vector<std::string> FringeJoinLines(const std::vector<FringeJoin>& joins) {
  std::vector<std::string> lines;
  for (const FringeJoin& j : joins) {
    // Magnetic components with both slopes exactly 0 are left out; electrostatic ones are always
    // listed.
    if (j.slope[0] == 0 && j.slope[1] == 0 && !j.electrostatic) continue;
    // The heading goes in only once, before the first listed component, so an all-smooth system
    // gives no lines.
    if (lines.empty())
      lines.emplace_back(
          "Fringe joins: the slope of each fringe factor where it meets its lens's body, per bore "
          "radius "
          "(0 is smooth; otherwise the model field is not curl- and divergence-free there: "
          "pelmora smooth-fringes refits it):");
    std::string line = "  " + j.name + " component " + std::to_string(j.component) + ": entrance " +
                       FormatGeneral(5, j.slope[0]) + ", exit " + FormatGeneral(5, j.slope[1]);
    if (j.electrostatic && j.component == 1 && std::isfinite(j.edgeEnergy_eV))
      line += "; a ray at 0.9 R gains " + FormatGeneral(4, j.edgeEnergy_eV) + " eV across the lens";
    lines.push_back(line);
  }
  return lines;
}

OpticsSummary SummariseOptics(TSystem& system, const TpmParam& dictionary,
                              const TraceSettings& settings, int screenNumber) {
  OpticsSummary s;
  // A missing element, or one that is not a screen, ends the summary with only the message set.
  const TElement* screen = system.ElementByNumber(screenNumber);
  if (!screen || screen->Kind() != kKindScreen) {
    s.fitMessage = "no screen";
    return s;
  }
  s.z = screen->cen;
  // The slit and tube switches are saved here and restored right after the fit, whether or not it
  // succeeds.
  const bool slits = system.slitsActive, tubes = system.tubesActive;
  TpmOptics tracer(system, &dictionary);
  tracer.SetSettings(settings);
  // The matrix runs from z = 0 to the screen, in um and mr.
  s.matrixStatus = ComputeTransferMatrix(system, tracer, 0, s.z, kUnitsMicronMilliradian, s.matrix);

  GenFitRun run;
  const std::vector<GenFitRow> rows = {{"TH1", "5", "0.1", "0", "3"},
                                       {"PH1", "5", "0.1", "0", "3"}};
  // An empty first argument is passed to the grid setup; any failure here leaves fitted false.
  if (!ReadGenFitForm("", screenNumber, rows, dictionary, system, run)) {
    s.fitMessage = "the aberration grid cannot be set up";
    return s;
  }
  ScreenCollector screens(system);
  screens.RebuildScreens();
  system.SetSlitsActive(false);
  system.SetTubesActive(false);
  GenFitContext context{&system, &tracer, &dictionary, &screens, nullptr, nullptr, false};
  const GenFitResult fit = RunGenFit(run, context);
  system.SetSlitsActive(slits);
  system.SetTubesActive(tubes);
  if (fit.status != kGenFitDone) {
    s.fitMessage = fit.message.empty() ? "the fit failed" : fit.message;
    return s;
  }
  // x|th^3 (3, 0) in x, x|th ph^2 (1, 2) in x, y|ph^3 (0, 3) in y, y|th^2 ph (2, 1) in y.
  static const int kWanted[4][3] = {{3, 0, 0}, {1, 2, 0}, {0, 3, 1}, {2, 1, 1}};
  for (std::size_t term = 0; term < fit.coeffs.size(); ++term) {
    // Exponents are stored flat, nVar per term; the first two are the th and ph powers.
    const int* e = &fit.exponents[term * std::size_t(fit.nVar)];
    // The third kWanted entry picks the fitted coordinate, 0 for x and 1 for y; a term matching
    // none of the four rows is ignored.
    for (int k = 0; k < 4; ++k)
      if (e[0] == kWanted[k][0] && e[1] == kWanted[k][1])
        s.aberrations[k] = fit.coeffs[term][std::size_t(kWanted[k][2])];
  }
  s.fitted = true;
  return s;
}

std::vector<std::string> OpticsChangeLines(const OpticsSummary& before,
                                           const OpticsSummary& after) {
  std::vector<std::string> lines;
  // The matrix is compared only when both summaries hold a good matrix; otherwise both statuses
  // are printed.
  if (before.matrixStatus == kMatrixOk && after.matrixStatus == kMatrixOk) {
    lines.push_back("First order, from the object to z = " + FormatGeneral(6, after.z) + " m:");
    static const char* kNames[8] = {"x|x", "x|th", "th|x", "th|th", "y|y", "y|ph", "ph|y", "ph|ph"};
    static const char* kUnits[8] = {"", "um/mr", "mr/um", "", "", "um/mr", "mr/um", ""};
    for (int k = 0; k < 8; ++k)
      lines.push_back("  " + Change(kNames[k], before.matrix.m[k], after.matrix.m[k], kUnits[k]));
  } else {
    lines.push_back("First order: no matrix (status " + std::to_string(before.matrixStatus) +
                    " before, " + std::to_string(after.matrixStatus) + " after)");
  }
  if (before.fitted && after.fitted) {
    lines.emplace_back("Third order at the screen (a fit over +-0.05 mr of start angle):");
    static const char* kNames[4] = {"x|th^3", "x|th ph^2", "y|ph^3", "y|th^2 ph"};
    for (int k = 0; k < 4; ++k)
      lines.push_back("  " +
                      Change(kNames[k], before.aberrations[k], after.aberrations[k], "um/mr^3"));
  } else {
    // The reason shown is the first summary's message if it failed, otherwise the second's.
    lines.push_back("Third order: not fitted (" +
                    (before.fitted ? after.fitMessage : before.fitMessage) + ")");
  }
  return lines;
}

// Each end of each multipole component is handled on its own; only ends that were smoothed count,
// and smoothed may be null.
std::vector<std::string> SmoothFringeJoins(TSystem& system, int* smoothed) {
  std::vector<std::string> lines;
  int count = 0;
  for (int i = 0; i < system.Count(); ++i) {
    TElement& e = *system.ElementAt(i);
    if (e.Kind() != kKindMultipole) continue;
    for (int c = 0; c < e.MultipoleCount(); ++c) {
      TMultipole& m = *e.Multipole(c);
      for (int end = 0; end < 2; ++end) {
        // The slope is read before smoothing so the line can show the old value.
        const double slope = FringeJoinSlope(m, end);
        if (FringeJoinIsSmooth(m, end)) continue;
        const std::string where = e.ElementName() + " component " + std::to_string(c + 1) +
                                  (end == TMultipole::kEntrance ? " entrance" : " exit");
        std::string why;
        if (!SmoothFringeJoin(m, end, &why)) {
          lines.push_back(where + ": left as it is (" + why + ")");
          continue;
        }
        ++count;
        std::string coefficients;
        // C0..C4 are read after smoothing, so they are the refitted coefficients at that end.
        for (int k = 0; k < 5; ++k)
          coefficients +=
              (k ? ", " : "") + FormatGeneral(8, m.Coefficient(TMultipole::kC0 + k, end));
        lines.push_back(where + ": slope " + FormatGeneral(5, slope) +
                        " -> 0 per bore radius; C0..C4 " + coefficients);
      }
    }
  }
  if (smoothed) *smoothed = count;
  return lines;
}

} // namespace pelmora
