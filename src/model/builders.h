#pragma once
// Elements of each kind made in one call, for examples, tests and scripts. Each sets the kind,
// its kind bit and the values that define it; numbers are given by TSystem::AddElement.

#include "model/element.h"

#include <memory>

namespace pelmora {

/// The source: ion (A, Z, charge Q), kinetic energy E0 (MeV), object full widths (um) and full
/// angles (mr).
[[nodiscard]] std::unique_ptr<TElement> MakeSource(double A, double Z, double Q, double E0_MeV,
                                                   double width_um = 0, double height_um = 0,
                                                   double th_mr = 0, double ph_mr = 0);

/// A slit at cen (m) with full widths (um); shape 0 rectangular, 1 elliptical, 2 grid.
[[nodiscard]] std::unique_ptr<TElement> MakeSlit(double cen_m, double width_um, double height_um,
                                                 int shape = 0, double barX_um = 0,
                                                 double barY_um = 0);

/// A multipole lens of one component: order n, magnetic (magElec 0) or electrostatic, bore and
/// design radius (mm), excitation (T or kV), Enge fringes C0..C2 over zl_m at both ends, edges
/// at +-z0_m. The excitation still needs SetExcitation with the system's beam.
[[nodiscard]] std::unique_ptr<TElement> MakeMultipole(double cen_m, int order, int magElec,
                                                      double radius_mm, double exc, double z0_m,
                                                      double zl_m, double c0 = 0.2, double c1 = 3.0,
                                                      double c2 = 0.3);

/// A viewing screen at cen (m).
[[nodiscard]] std::unique_ptr<TElement> MakeScreen(double cen_m);

/// A beam tube centred at cen (m), wall length (m), full apertures (mm), shape 0 rectangular or
/// 1 elliptical.
[[nodiscard]] std::unique_ptr<TElement> MakeTube(double cen_m, double length_m, double width_mm,
                                                 double height_mm, int shape = 1);

} // namespace pelmora
