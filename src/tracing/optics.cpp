#include "tracing/optics.h"

#include "commands/apply.h"
#include "model/nucmass.h"
#include "model/placement.h"
#include "model/system.h"

#include <algorithm>
#include <cmath>

namespace pelmora {
namespace {

constexpr double kInverseC2 = 1.1126500560536185e-17;  // 1 / c^2, s^2/m^2
constexpr double kNegligible = 1.7763568394002505e-15; // 2^-49
constexpr double kTenEpsilon = 2.220446049250313e-15;
constexpr double kPositionScale = 1e-5; // m: the fallback scale of X and Y

// The variation of a slope v / vz for variations dv and dvz of the velocity.
double SlopeVariation(double v, double dv, double vz, double dvz) {
  return dv / vz - v * dvz / (vz * vz);
}

} // namespace

TpmOptics::TpmOptics(TSystem& system, const TpmParam* dictionary)
    : system_(system), dictionary_(dictionary) {
  for (int i = 0; i < 5; ++i)
    f_[i] = work_[i];
  t_ = work_[5];
  k_ = work_[6];
  s_ = work_[7];
  c_ = work_[8];
  d_ = work_[9];
}

int TpmOptics::Enter(double z, double* u, double v[3], Vector3& p) {
  const int count = linear_ ? kMaxEquations : kEquations;
  for (int i = 0; i < count; ++i)
    if (std::fabs(u[i]) < machEps_) u[i] = 0;
  v[0] = u[0] * scale_[0];
  v[1] = u[1] * scale_[1];
  v[2] = u[2] * scale_[2];
  p = {u[3] * scale_[3], u[4] * scale_[4], z};
  // The system's tube test, over its tubes only.
  if (system_.tubesActive) {
    for (TElement* tube : tubes_) {
      if (tube->StopTestAt(p)) {
        error_ = 3;
        return error_;
      }
    }
  }
  return 0;
}

Vector3 TpmOptics::FieldSum(int kind, const Vector3& p) {
  Vector3 sum;
  for (const Lens& l : lenses_[kind])
    sum += l.element->FieldInRegion(kind, true, p, l.start, l.end);
  return sum;
}

int TpmOptics::Derivative(double z, double* u, double* du) {
  double v[3];
  Vector3 p;
  if (int rc = Enter(z, u, v, p)) return rc;
  const double vx = v[0], vy = v[1], vz = v[2];
  const double x = p.x, y = p.y;
  // The field sum over the lenses that can contribute.
  const Vector3 b = FieldSum(kMagnetic, p);
  const Vector3 e = FieldSum(kElectric, p);
  const double n = 1 - (vx * vx + vy * vy + vz * vz) * kInverseC2;
  if (n < 0) {
    error_ = 4;
    return error_;
  }
  // The Lorentz force q (E + v x B) with the physical field B; dv/dz = (dv/dt) / vz.
  // (v x B)_x = vy Bz - vz By and so on, written in this order so that every term is the same
  // double as in the form with the opposite sign of B (B x v with -B), bit for bit.
  const double k = std::sqrt(n) * chargeToMass_ / vz;
  du[0] = k * (e.x - b.y * vz + b.z * vy);
  du[1] = k * (e.y - b.z * vx + b.x * vz);
  du[2] = k * (e.z - b.x * vy + b.y * vx);
  const bool moving = std::fabs(vz) > 1e-15;
  du[3] = moving ? vx / vz : 0.0;
  du[4] = moving ? vy / vz : 0.0;
  if (linear_) {
    LinearDerivative(u, du, v, p, b, e, n);
    for (int i = 0; i < kMaxEquations; ++i)
      du[i] /= scale_[i];
  } else {
    for (int i = 0; i < kEquations; ++i)
      du[i] /= scale_[i];
  }
  if (plotting_) plot_->AddPoint(x * 1e6, y * 1e6, z);
  return 0;
}

void TpmOptics::LinearDerivative(const double* u, double* du, const double v[3], const Vector3& p,
                                 const Vector3& b, const Vector3& e, double n) {
  // Field gradients across the axis by central differences: the fields are smooth polynomials in
  // X and Y near the reference ray, so over 0.1 um the error is about (0.1 um / R)^2 of the
  // gradient for a bore radius R, far below the integration accuracy.
  constexpr double kStep = 1e-7; // m
  const Vector3 px{p.x + kStep, p.y, p.z}, mx{p.x - kStep, p.y, p.z};
  const Vector3 py{p.x, p.y + kStep, p.z}, my{p.x, p.y - kStep, p.z};
  const Vector3 bdx = (FieldSum(kMagnetic, px) - FieldSum(kMagnetic, mx)) * (0.5 / kStep);
  const Vector3 bdy = (FieldSum(kMagnetic, py) - FieldSum(kMagnetic, my)) * (0.5 / kStep);
  const Vector3 edx = (FieldSum(kElectric, px) - FieldSum(kElectric, mx)) * (0.5 / kStep);
  const Vector3 edy = (FieldSum(kElectric, py) - FieldSum(kElectric, my)) * (0.5 / kStep);
  const double vx = v[0], vy = v[1], vz = v[2];
  const double root = std::sqrt(n);
  const double k = root * chargeToMass_ / vz;
  const double fx = e.x - b.y * vz + b.z * vy;
  const double fy = e.y - b.z * vx + b.x * vz;
  const double fz = e.z - b.x * vy + b.y * vx;
  for (int c = 0; c < 4; ++c) {
    const int o = kEquations * (c + 1);
    const double dvx = u[o] * scale_[o], dvy = u[o + 1] * scale_[o + 1],
                 dvz = u[o + 2] * scale_[o + 2];
    const double dX = u[o + 3] * scale_[o + 3], dY = u[o + 4] * scale_[o + 4];
    // k = sqrt(1 - v^2/c^2) (q/m) / vz varies with every velocity component.
    const double dk =
        chargeToMass_ *
        (-(vx * dvx + vy * dvy + vz * dvz) * kInverseC2 / (root * vz) - root * dvz / (vz * vz));
    const Vector3 db = bdx * dX + bdy * dY;
    const Vector3 de = edx * dX + edy * dY;
    const double dfx = de.x - db.y * vz - b.y * dvz + db.z * vy + b.z * dvy;
    const double dfy = de.y - db.z * vx - b.z * dvx + db.x * vz + b.x * dvz;
    const double dfz = de.z - db.x * vy - b.x * dvy + db.y * vx + b.y * dvx;
    du[o] = dk * fx + k * dfx;
    du[o + 1] = dk * fy + k * dfy;
    du[o + 2] = dk * fz + k * dfz;
    const bool moving = std::fabs(vz) > 1e-15;
    du[o + 3] = moving ? SlopeVariation(vx, dvx, vz, dvz) : 0.0;
    du[o + 4] = moving ? SlopeVariation(vy, dvy, vz, dvz) : 0.0;
  }
}

int TpmOptics::Eval(double z, double* u, double* du) {
  ++evaluations_;
  return Derivative(z, u, du);
}

int TpmOptics::Check(double z, double* u) {
  double v[3];
  Vector3 p;
  if (int rc = Enter(z, u, v, p)) return rc;
  const double vx = v[0], vy = v[1], vz = v[2];
  if (1 - (vx * vx + vy * vy + vz * vz) * kInverseC2 < 0) {
    error_ = 4;
    return error_;
  }
  return 0;
}

int TpmOptics::RungeKuttaStep(double z, double* y, double h, double* out, const double* known) {
  // f(z, y) was evaluated at this very point and state (already flushed): the same values.
  if (known && lean_) {
    for (int i = 0; i < n_; ++i)
      k_[i] = known[i];
  } else if (int rc = Eval(z, y, k_)) {
    return 10 + rc;
  }
  for (int i = 0; i < n_; ++i)
    s_[i] = k_[i] / 6;
  static const double kC[3] = {0.5, 0.5, 1.0};
  static const double kW[3] = {1.0 / 3, 1.0 / 3, 1.0 / 6};
  for (int stage = 0; stage < 3; ++stage) {
    const double ch = kC[stage] * h;
    for (int i = 0; i < n_; ++i)
      t_[i] = y[i] + ch * k_[i];
    if (int rc = Eval(z + ch, t_, k_)) return 10 + rc;
    for (int i = 0; i < n_; ++i)
      s_[i] += kW[stage] * k_[i];
  }
  for (int i = 0; i < n_; ++i)
    out[i] = y[i] + h * s_[i];
  return 0;
}

int TpmOptics::RungeKuttaStart(double z, double* y, double& h, bool adjust) {
  if (adjust) {
    h = std::min(h, hmax_);
    const double size = std::min(std::fabs(h), std::fabs(zEnd_ - z) / 3);
    h = zEnd_ - z <= 0 ? -size : size;
    if (std::fabs(h) <= kNegligible * std::fabs(z)) return -1;
  }
  zk_ = z;
  for (int i = 0; i < n_; ++i)
    c_[i] = y[i];
  for (int step = 0; step < 3; ++step) {
    if (int rc = RungeKuttaStep(zk_, c_, h, c_, step == 0 ? atStart_ : f_[1 + step])) return rc;
    zk_ = z + (step + 1) * h;
    if (int rc = Eval(zk_, c_, f_[2 + step])) return 10 + rc;
  }
  zk_ = z + 3 * h;
  // The coarse state: one step of 3h from the same start, for the error estimate.
  if (int rc = RungeKuttaStep(z, y, 3 * h, t_, atStart_)) return rc;
  estimator_ = 1.0 / 80;
  *calls_ += 13;
  return 0;
}

int TpmOptics::AdamsStep(double h) {
  double* oldest = f_[0];
  f_[0] = f_[1];
  f_[1] = f_[2];
  f_[2] = f_[3];
  f_[3] = f_[4];
  f_[4] = oldest;
  const double w = h / 24;
  for (int i = 0; i < n_; ++i)
    t_[i] = c_[i] + w * (55 * f_[3][i] - 59 * f_[2][i] + 37 * f_[1][i] - 9 * f_[0][i]);
  zk_ += h;
  if (int rc = Eval(zk_, t_, f_[4])) return 10 + rc;
  for (int i = 0; i < n_; ++i)
    c_[i] = c_[i] + w * (9 * f_[4][i] + 19 * f_[3][i] - 5 * f_[2][i] + f_[1][i]);
  // The derivative at the corrected state is never read (an accepted step evaluates at the
  // extrapolated point, a rejected one restarts), but its flush and tests must happen.
  if (lean_) {
    if (int rc = Check(zk_, c_)) return 10 + rc;
  } else if (int rc = Eval(zk_, c_, f_[4])) {
    return 10 + rc;
  }
  estimator_ = -19.0 / 270;
  *calls_ += 2;
  return 0;
}

int TpmOptics::SegmentArguments(double z, int n, double zEnd, double& abserr, double& relerr,
                                double hmax) {
  if (abserr < 0 || relerr < 0 || abserr + relerr <= 0) return 3;
  if (zEnd == z) return 4;
  if (hmax <= 0) return 5;
  if (n < 1) return 6;
  if (n > kMaxEquations) return 7;
  relerr = std::max(relerr, kTenEpsilon);
  abserr = std::max(abserr, kTenEpsilon);
  return 0;
}

int TpmOptics::SolveSegment(double& z, double* u, int n, double zEnd, double& h, double abserr,
                            double relerr, long fmax, long& calls, double hmax) {
  if (int rc = SegmentArguments(z, n, zEnd, abserr, relerr, hmax)) return rc;
  calls = 0;
  n_ = n;
  zEnd_ = zEnd;
  hmax_ = hmax;
  calls_ = &calls;

  if (int rc = Eval(z, u, f_[1])) return 10 + rc;
  ++calls;
  for (int i = 0; i < n; ++i)
    atStart_[i] = f_[1][i];
  double hs = h;
  // A start phase with the step fitted to the segment, after an accepted point when asked (F1
  // then takes the derivative there). When what is left of the segment is below rounding the ray
  // is at its end: z becomes zEnd and the last good step is handed back. Returns -1 then.
  auto restart = [&](bool afterAccepted) {
    if (afterAccepted)
      for (int i = 0; i < n; ++i)
        f_[1][i] = f_[4][i];
    const int started = RungeKuttaStart(z, u, h, true);
    if (started < 0) {
      h = hs;
      z = zEnd;
    }
    return started;
  };
  int rc = restart(false);
  if (rc) return rc < 0 ? 0 : rc;
  for (;;) {
    if (calls > fmax) {
      z = zk_;
      for (int i = 0; i < n; ++i)
        u[i] = c_[i];
      return 1;
    }
    double diff = 0, size = 0;
    for (int i = 0; i < n; ++i) {
      d_[i] = (c_[i] - t_[i]) * estimator_;
      diff = std::max(diff, std::fabs(d_[i]));
      size = std::max(size, std::fabs(c_[i]));
    }
    const double tol = relerr * size + abserr;
    if (tol <= diff) {
      h /= 2;
      if (std::fabs(h) <= kNegligible * std::fabs(zk_)) return 2;
      // The start phase's three steps must not carry the ray past the plane: after Adams steps
      // of h, half a step three times reaches 1.5 h beyond the last accepted point.
      if (std::fabs(3 * h) > std::fabs(zEnd - z)) h = (zEnd - z) / 3;
      if ((rc = RungeKuttaStart(z, u, h, false)) != 0) return rc;
      continue;
    }
    z = zk_;
    for (int i = 0; i < n; ++i) {
      c_[i] += d_[i]; // local extrapolation
      u[i] = c_[i];
    }
    CheckBore(z, u);
    if ((rc = Eval(zk_, u, f_[4])) != 0) return 10 + rc;
    ++calls;
    for (int i = 0; i < n; ++i)
      atStart_[i] = f_[4][i];
    const bool reached = (h > 0 && z >= zEnd) || (h < 0 && z <= zEnd);
    if (diff <= 0.02 * tol) {
      h *= 2;
      hs = std::max(h, hs);
      if (reached) return 0; // doubling keeps the sign of h
      if ((rc = restart(true)) != 0) return rc < 0 ? 0 : rc;
      continue;
    }
    if (reached) return 0;
    if ((h > 0 && z + h >= zEnd) || (h < 0 && z + h <= zEnd)) {
      // The last stretch. Its length is not handed on as the next segment's step: a remainder
      // at rounding level would make every later segment end at once, unintegrated.
      h = zEnd - z;
      if ((rc = restart(true)) != 0) return rc < 0 ? 0 : rc;
      continue;
    }
    if ((rc = AdamsStep(h)) != 0) return rc;
  }
}

RayRecord TpmOptics::Record(double z, const double* u, std::int32_t index) const {
  const double vx = u[0] * scale_[0];
  const double vy = u[1] * scale_[1];
  const double vz = u[2] * scale_[2];
  RayRecord r;
  r.x = u[3] * scale_[3] * 1e6;
  r.y = u[4] * scale_[4] * 1e6;
  r.th = 1000 * vx / vz;
  r.ph = 1000 * vy / vz;
  const double speed = std::sqrt(vx * vx + vy * vy + vz * vz);
  r.dpp = (pelmora::EnergyOfSpeed(mass_, speed) - energy0_) / energy0_ * 50;
  r.z = z;
  r.index = index;
  return r;
}

int TpmOptics::TraceRay(RayRecord* out, bool plot, double zTarget, double x, double y, double th,
                        double ph, double dpp, double zOrigin, std::int32_t index) {
  linear_ = false;
  const int result = Trace(out, plot, zTarget, x, y, th, ph, dpp, zOrigin, index);
  if (result == kTraceSolverFailed) ++failedCount_;
  return result;
}

int TpmOptics::TraceLinear(double zTarget, LinearMap& map) {
  map = LinearMap();
  if (zTarget >= 0 && system_.FieldRegionStart() >= zTarget) {
    // Before every field: a drift, x = x0 + th d (um, mr, m: 1000 d um/mr).
    for (int i = 0; i < 4; ++i)
      map.m[i][i] = 1;
    map.m[0][2] = map.m[1][3] = 1000 * zTarget;
    rayCount_.fetch_add(1, std::memory_order_relaxed);
    return kTraceDone;
  }
  linear_ = true;
  const int result = Trace(nullptr, false, zTarget, 0, 0, 0, 0, 0, 0, -1);
  linear_ = false;
  if (result != kTraceDone) return result;
  const double* u = linearState_;
  const double vx = u[0] * scale_[0], vy = u[1] * scale_[1], vz = u[2] * scale_[2];
  for (int c = 0; c < 4; ++c) {
    const int o = kEquations * (c + 1);
    const double dvx = u[o] * scale_[o], dvy = u[o + 1] * scale_[o + 1],
                 dvz = u[o + 2] * scale_[o + 2];
    // The start variation of column c: 10 um of x or y, or 1 mr of th or ph.
    const double unit = c < 2 ? kPositionScale * 1e6 : 1.0;
    map.m[0][c] = u[o + 3] * scale_[o + 3] * 1e6 / unit;
    map.m[1][c] = u[o + 4] * scale_[o + 4] * 1e6 / unit;
    map.m[2][c] = 1000 * SlopeVariation(vx, dvx, vz, dvz) / unit;
    map.m[3][c] = 1000 * SlopeVariation(vy, dvy, vz, dvz) / unit;
  }
  return kTraceDone;
}

void TpmOptics::CheckBore(double z, const double* u) {
  if (outsideBore_) return;
  for (const auto& list : lenses_) {
    for (const Lens& l : list) {
      // Over the whole field region: the expansion holds only inside the bore, in the fringes too.
      if (z < l.start || z > l.end || !(l.radius2 > 0)) continue;
      const Vector3 local = ToElementFrame(*l.element, {u[3] * scale_[3], u[4] * scale_[4], z});
      if (local.x * local.x + local.y * local.y > l.radius2) {
        outsideBore_ = l.element;
        return;
      }
    }
  }
}

int TpmOptics::Trace(RayRecord* out, bool plot, double zTarget, double x, double y, double th,
                     double ph, double dpp, double zOrigin, std::int32_t index) {
  rayCount_.fetch_add(1, std::memory_order_relaxed);
  outsideBore_ = nullptr;
  evaluations_ = 0;
  error_ = 0;
  if (out) out->index = index;

  // A target before every field: a straight drift, no field, slit or tube.
  if (zTarget >= 0 && system_.FieldRegionStart() >= zTarget) {
    const double d = (zTarget - zOrigin) * 1000;
    if (out) *out = {x + th * d, y + ph * d, th, ph, dpp, zTarget, index};
    return kTraceDone;
  }

  // Elements in number order; each refreshed once per ray, link blocks applying their links.
  byNumber_.clear();
  for (int i = 0; i < system_.Count(); ++i)
    byNumber_.push_back(system_.ElementAt(i));
  std::stable_sort(byNumber_.begin(), byNumber_.end(),
                   [](const TElement* a, const TElement* b) { return a->Number() < b->Number(); });
  for (TElement* e : byNumber_) {
    e->placementDirty = true;
    e->UpdatePlacement();
    if (e->KindBit() == kMaskLink && dictionary_)
      ApplyLinks(*e, system_, *dictionary_, e->RippleType());
  }

  for (auto& list : lenses_)
    list.clear();
  tubes_.clear();
  for (int i = 0; i < system_.Count(); ++i) {
    TElement* e = system_.ElementAt(i);
    if (e->Kind() == kKindMultipole &&
        (e->data.MagElec == kMagnetic || e->data.MagElec == kElectric)) {
      const double radius = e->data.Radius * 0.001;
      lenses_[e->data.MagElec].push_back({e, e->FieldStart(), e->FieldEnd(), radius * radius});
    } else if (e->Kind() == kKindTube)
      tubes_.push_back(e);
  }

  machEps_ = settings_.machEps;
  initialPosition_[0] = x * 1e-6;
  initialPosition_[1] = y * 1e-6;
  initialPosition_[2] = 0;
  plotting_ = plot && plot_ != nullptr;
  if (plotting_) plot_->BeginRay();

  energy0_ = system_.SourceValue(9);
  mass_ = system_.Mass();
  const double energy = energy0_ * (1 + 0.02 * dpp);
  const double speed = system_.Speed(energy);
  const double st = std::sin(th * 0.001);
  const double sp = std::sin(ph * 0.001);
  const double vz = speed / std::sqrt(1 + st * st + sp * sp);
  initialVelocity_[0] = st * vz;
  initialVelocity_[1] = sp * vz;
  initialVelocity_[2] = vz;
  // An ion without mass or energy cannot be traced.
  if (!(vz > 0) || !std::isfinite(vz) || !(mass_ > 0)) {
    if (plotting_) {
      if (settings_.plotOnlyReaching) plot_->RemoveLastRay();
      plot_->Redraw();
    }
    return kTraceSolverFailed;
  }

  const double abserr = settings_.absAcc;
  const double physical[kEquations] = {initialVelocity_[0], initialVelocity_[1], vz,
                                       initialPosition_[0], initialPosition_[1]};
  // Each scale is the start value or its fallback (1 mr of angle, 10 um of position), whichever
  // is larger: a start value of a few nanometres taken as the scale would make that component
  // huge in scaled units, and the tolerance, relative to the largest component, would leave the
  // rest of the ray unchecked.
  scale_[2] = vz;
  const double angleScale = 0.001 * vz;
  scale_[0] = std::fabs(physical[0]) > angleScale ? physical[0] : angleScale;
  scale_[1] = std::fabs(physical[1]) > angleScale ? physical[1] : angleScale;
  scale_[3] = std::fabs(physical[3]) > kPositionScale ? physical[3] : kPositionScale;
  scale_[4] = std::fabs(physical[4]) > kPositionScale ? physical[4] : kPositionScale;
  double u[kMaxEquations];
  for (int i = 0; i < kEquations; ++i)
    u[i] = std::fabs(scale_[i]) > 1e-10 ? physical[i] / scale_[i] : physical[i];
  if (linear_) {
    // The variations in x, y, th and ph (columns 0..3), each scaled like the reference ray's own
    // components, start as one scale unit of X, Y, vx or vy. The reference ray starts on the
    // axis, so those units are the fallbacks: 10 um of X or Y, 1 mr of vx / vz or vy / vz.
    static constexpr int kStartComponent[4] = {3, 4, 0, 1};
    for (int c = 0; c < 4; ++c) {
      const int o = kEquations * (c + 1);
      for (int i = 0; i < kEquations; ++i) {
        scale_[o + i] = scale_[i];
        u[o + i] = i == kStartComponent[c] ? 1.0 : 0.0;
      }
    }
  }
  const int equations = linear_ ? kMaxEquations : kEquations;
  chargeToMass_ = system_.SourceValue(2) * kElementaryCharge / mass_;

  // The stop planes, ascending; equal positions keep their element-number order.
  stops_.clear();
  const bool target = zTarget >= 0;
  if (target) stops_.push_back({zTarget, nullptr});
  double shortest = 999999999;
  for (TElement* e : byNumber_) {
    const double zc = e->cen;
    const double length = e->data.DesignLength;
    const std::int32_t bit = e->KindBit();
    if ((bit == kMaskSlit || bit == kMaskScreen) && zc > 0) {
      if (!target || zc < zTarget)
        stops_.push_back({zc, bit == kMaskSlit && e->Kind() == kKindSlit ? e : nullptr});
    } else if (bit == kMaskTube && zc > 0) {
      if (!target || zc - length / 2 < zTarget) stops_.push_back({zc - length / 2, nullptr});
      if (!target || zc + length / 2 < zTarget) stops_.push_back({zc + length / 2, nullptr});
    } else if (bit == kMaskMagnetic || bit == kMaskElectric) {
      shortest = std::min(shortest, length);
    }
  }
  for (std::size_t i = 1; i < stops_.size(); ++i)
    for (std::size_t j = i; j > 0 && stops_[j - 1].z > stops_[j].z; --j)
      std::swap(stops_[j - 1], stops_[j]);

  const double hmax = settings_.autoStep ? shortest / 2 : settings_.maxStep;
  double h = hmax / 2;
  const bool extrapolation = settings_.integrator == kIntegratorExtrapolation;
  if (extrapolation) {
    GatherJoins();
    // The first step aims at the column that suits the accuracy (more digits, more columns).
    const double digits = -std::log10(settings_.relAcc + abserr);
    extrapolationOrder_ =
        std::isfinite(digits) ? std::clamp(int(0.6 * digits + 1.5), 2, kColumns - 1) : 4;
  }
  if (hits_) hits_->Prepare();

  double z = 0;
  int result = kTraceDone;
  for (const Stop& stop : stops_) {
    long calls = 0;
    const int rc = extrapolation
                       ? SolveExtrapolated(z, u, equations, stop.z, h, abserr, settings_.relAcc,
                                           settings_.maxCalls, calls, hmax)
                       : SolveSegment(z, u, equations, stop.z, h, abserr, settings_.relAcc,
                                      settings_.maxCalls, calls, hmax);
    // A state that is no longer finite (a field beyond any physics) is a failure, never a record.
    const bool reached = (rc == 0 || rc == 4) &&
                         std::all_of(u, u + equations, [](double c) { return std::isfinite(c); });
    if (reached) {
      if (plotting_) plot_->AddPoint(u[3] * scale_[3] * 1e6, u[4] * scale_[4] * 1e6, z);
      const RayRecord record = Record(z, u, index);
      if (hits_) hits_->RegisterHit(record);
      if (system_.slitsActive && stop.slit && stop.slit->StopTest(record.x, record.y, {0, 0, z}))
        result = kTraceSlitStop;
      if (out) *out = record;
      if (linear_) std::copy(u, u + kMaxEquations, linearState_);
    } else if (rc >= 10) {
      result = rc - 10;
    } else {
      result = kTraceSolverFailed;
    }
    if (result != kTraceDone) break;
  }
  if (plotting_ && result != kTraceDone) {
    if (settings_.plotOnlyReaching) plot_->RemoveLastRay();
    plot_->Redraw();
  }
  if (outsideBore_) ++outsideBoreCount_;
  return result;
}

} // namespace pelmora
