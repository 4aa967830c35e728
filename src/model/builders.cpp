/*
 * Builds a new element of one kind with the values that define it already filled in. Each function
 * allocates a TElement and calls SetKind so that the kind and kind bit agree. It sets the centre
 * where the kind has one and writes the kind's own values either into data.v slots or into named
 * fields. The slot layout used here must match what element.cpp reads back: a slit's v[0..4] and a
 * tube's v[0..2] in StopTestAt, and a slit's v[4] shape in SlitRandomPoint.
 */
#include "model/builders.h"

namespace pelmora {

std::unique_ptr<TElement> MakeSource(double A, double Z, double Q, double E0_MeV, double width_um,
                                     double height_um, double th_mr, double ph_mr) {
  auto e = std::make_unique<TElement>();
  e->SetKind(kKindSource);
  double* v = e->data.v;
  v[0] = A;
  v[1] = Z;
  v[2] = Q;
  v[3] = width_um;
  v[4] = height_um;
  v[5] = th_mr;
  v[6] = ph_mr;
  // The energy goes in slot 9, so slots 7 and 8 stay zero.
  v[9] = E0_MeV;
  return e;
}

std::unique_ptr<TElement> MakeSlit(double cen_m, double width_um, double height_um, int shape,
                                   double barX_um, double barY_um) {
  auto e = std::make_unique<TElement>();
  e->SetKind(kKindSlit);
  e->cen = cen_m;
  double* v = e->data.v;
  v[0] = width_um;
  v[1] = height_um;
  v[2] = barX_um;
  v[3] = barY_um;
  // The shape is stored as a double, and readers truncate it back to an int.
  v[4] = shape;
  return e;
}

std::unique_ptr<TElement> MakeMultipole(double cen_m, int order, int magElec, double radius_mm,
                                        double exc, double z0_m, double zl_m, double c0, double c1,
                                        double c2) {
  auto e = std::make_unique<TElement>();
  // Passing magElec lets SetKind pick the electric kind bit for 1 and the magnetic bit for any
  // other value.
  e->SetKind(kKindMultipole, magElec);
  e->cen = cen_m;
  e->data.Order = order;
  e->data.Radius = radius_mm;
  // The edges sit at +-z0, so the design length is their distance apart.
  e->data.DesignLength = 2 * z0_m;
  // Only the raw excitation is stored here, so coef and strength stay 0 until SetExcitation runs.
  e->sys.exc = exc;
  TMultipole m;
  m.order = order;
  m.MagElec = magElec;
  m.ampl = 1;
  m.radius = radius_mm;
  m.symm = true;
  // A charge moving along +z feels v x B, which is B turned by +90 degrees about z: an
  // electrostatic lens acts like the magnetic one of the same coefficient when its field vector
  // is turned by 90 degrees.
  m.rho = magElec == 1 ? 90.0 : 0.0;
  for (int end : {0, 1}) {
    m.SetFringeCoefficient(TMultipole::kZ0, end, z0_m);
    m.SetFringeCoefficient(TMultipole::kZL, end, zl_m);
    m.SetFringeCoefficient(TMultipole::kC0, end, c0);
    m.SetFringeCoefficient(TMultipole::kC1, end, c1);
    m.SetFringeCoefficient(TMultipole::kC2, end, c2);
  }
  (void)e->AddMultipole(&m);
  return e;
}

std::unique_ptr<TElement> MakeScreen(double cen_m) {
  auto e = std::make_unique<TElement>();
  e->SetKind(kKindScreen);
  e->cen = cen_m;
  return e;
}

std::unique_ptr<TElement> MakeTube(double cen_m, double length_m, double width_mm, double height_mm,
                                   int shape) {
  auto e = std::make_unique<TElement>();
  e->SetKind(kKindTube);
  e->cen = cen_m;
  e->data.DesignLength = length_m;
  e->data.v[0] = width_mm;
  e->data.v[1] = height_mm;
  e->data.v[2] = shape;
  return e;
}

} // namespace pelmora
