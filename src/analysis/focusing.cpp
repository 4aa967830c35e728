#include "analysis/focusing.h"

#include "model/element.h"
#include "model/system.h"
#include "tracing/optics.h"

#include <cmath>
#include <vector>

namespace pelmora {
namespace {

// The image-plane x of a ray (x0, th) and y of a ray (y0, ph), per unit of the start value:
// small rays, so first order only; slits and tubes off.
bool ProbeRatios(TSystem& system, double zImage, bool angles, double f[2]) {
  system.SetSlitsActive(false);
  system.SetTubesActive(false);
  system.RefreshExcitations();
  TpmOptics tracer(system);
  TraceSettings settings;
  settings.absAcc = 1e-12;
  settings.relAcc = 1e-12;
  settings.maxCalls = 200000;
  tracer.SetSettings(settings);
  const double a = 0.01; // um or mr
  RayRecord r;
  const double p = angles ? 0 : a, q = angles ? a : 0;
  if (tracer.TraceRay(&r, false, zImage, p, 0, q, 0, 0, 0, 0) != kTraceDone) return false;
  f[0] = r.x / a;
  if (tracer.TraceRay(&r, false, zImage, 0, p, 0, q, 0, 0, 0) != kTraceDone) return false;
  f[1] = r.y / a;
  return std::isfinite(f[0]) && std::isfinite(f[1]);
}

// x at the image per mr of th, and y per mr of ph (um/mr): both zero at a point-to-point focus.
bool FocusResidual(TSystem& system, double zImage, double f[2]) {
  return ProbeRatios(system, zImage, true, f);
}

// The multipoles in z order: what the knobs count.
std::vector<TElement*> Lenses(const TSystem& system) {
  std::vector<TElement*> lenses;
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindMultipole) lenses.push_back(system.ElementAt(i));
  return lenses;
}

void SetKnobs(TSystem& system, const std::vector<FocusKnob>& knobs, const double u[2]) {
  const std::vector<TElement*> lenses = Lenses(system);
  const Beam beam = system.SourceBeam();
  for (std::size_t k = 0; k < knobs.size() && k < 2; ++k)
    for (const auto& [ordinal, sign] : knobs[k].members)
      if (ordinal >= 0 && std::size_t(ordinal) < lenses.size())
        lenses[std::size_t(ordinal)]->SetExcitation(sign * u[k], beam);
}

} // namespace

void KnobValues(const TSystem& system, const std::vector<FocusKnob>& knobs, double u[2]) {
  const std::vector<TElement*> lenses = Lenses(system);
  for (std::size_t k = 0; k < knobs.size() && k < 2; ++k) {
    u[k] = 0;
    if (knobs[k].members.empty()) continue;
    const auto& [ordinal, sign] = knobs[k].members.front();
    if (ordinal >= 0 && std::size_t(ordinal) < lenses.size())
      u[k] = sign * lenses[std::size_t(ordinal)]->Excitation();
  }
}

bool ImageMagnification(TSystem& system, double zImage, double m[2]) {
  return ProbeRatios(system, zImage, false, m);
}

int FocusSystem(TSystem& system, const std::vector<FocusKnob>& knobs, double zImage, double u[2]) {
  if (knobs.size() != 2) return -1;
  double f[2];
  SetKnobs(system, knobs, u);
  if (!FocusResidual(system, zImage, f)) return -1;
  for (int iteration = 1; iteration <= 40; ++iteration) {
    if (std::hypot(f[0], f[1]) < 1e-7) return iteration - 1;
    // Jacobian by forward differences, then a Newton step, halved until the residual falls.
    double J[2][2];
    for (int k = 0; k < 2; ++k) {
      double v[2] = {u[0], u[1]};
      const double h = 1e-6 * std::max(1.0, std::fabs(u[k]));
      v[k] += h;
      SetKnobs(system, knobs, v);
      double g[2];
      if (!FocusResidual(system, zImage, g)) return -1;
      J[0][k] = (g[0] - f[0]) / h;
      J[1][k] = (g[1] - f[1]) / h;
    }
    const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
    if (det == 0) return -1;
    const double step[2] = {(J[1][1] * f[0] - J[0][1] * f[1]) / det,
                            (J[0][0] * f[1] - J[1][0] * f[0]) / det};
    double lambda = 1;
    for (;;) {
      double v[2] = {u[0] - lambda * step[0], u[1] - lambda * step[1]};
      SetKnobs(system, knobs, v);
      double g[2];
      if (FocusResidual(system, zImage, g) && std::hypot(g[0], g[1]) < std::hypot(f[0], f[1])) {
        u[0] = v[0];
        u[1] = v[1];
        f[0] = g[0];
        f[1] = g[1];
        break;
      }
      lambda /= 2;
      if (lambda < 1e-4) {
        SetKnobs(system, knobs, u);
        return -1;
      }
    }
  }
  return -1;
}

} // namespace pelmora
