/*
 * Builds ready-made microprobe systems for examples and tests. One shared magnetic quadrupole
 * component serves as the lens template, and small helpers add the source, slits, drift tube, lens
 * quadrupoles with their bore tube, and the image screen. BuildMicroprobe clears the system, adds
 * everything from a Microprobe description, and only then calls ReOrder and RefreshExcitations.
 * Each of the three public builders fills one description, and ExampleSystems lists them with a
 * name, a file name, the builder, a nested pair table and an image z.
 */
#include "model/examples.h"

#include "model/builders.h"
#include "model/system.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace pelmora {

TMultipole ExampleQuadrupole() {
  TMultipole q;
  q.order = 2;
  q.MagElec = 0;
  q.ampl = 1;
  q.radius = 5;
  q.symm = true;
  // Both ends get the same fringe, so the lens is symmetric about its centre.
  for (int end : {TMultipole::kEntrance, TMultipole::kExit}) {
    q.SetFringeCoefficient(TMultipole::kZ0, end, 0.05);
    q.SetFringeCoefficient(TMultipole::kZL, end, 0.03);
    q.SetFringeCoefficient(TMultipole::kC0, end, 0.2);
    q.SetFringeCoefficient(TMultipole::kC1, end, 3.0);
    q.SetFringeCoefficient(TMultipole::kC2, end, 0.3);
  }
  q.SetTipValue(0.3);
  q.effl = 0.1;
  (void)q.SetZ0ForLength(1, q.effl, 0.001, 0);
  return q;
}

namespace {

void Describe(TElement& e, const char* systemText, const char* designText) {
  // Copying at most size-1 bytes leaves the record's zeroed last byte in place, so a long text is
  // cut but stays terminated.
  std::strncpy(e.sys.SysDescr, systemText, sizeof e.sys.SysDescr - 1);
  std::strncpy(e.data.Descr, designText, sizeof e.data.Descr - 1);
}

void Add(TSystem& s, std::unique_ptr<TElement> e) {
  (void)s.AddElement(e);
}

} // namespace

namespace {

// Quadrupoles of the example lens at the given centres and excitations (T at the pole tip, or
// kV on the electrodes for electrostatic lenses), inside one beam tube over the whole lens.
void AddQuadrupoles(TSystem& system, int magElec, double radius, const std::vector<double>& centres,
                    const std::vector<double>& excitation, const char* design) {
  TMultipole lens = ExampleQuadrupole();
  if (magElec == 1) {
    lens.MagElec = 1;
    lens.rho = 90; // electrodes between the axes: a normal (not skew) lens
  }
  lens.radius = radius;
  // excitation needs at least as many entries as centres.
  for (std::size_t i = 0; i < centres.size(); ++i) {
    auto q = MakeMultipole(centres[i], 2, magElec, radius, excitation[i], 0.05, 0.03);
    *q->Multipole(0) = lens;
    q->data.DesignLength = 0.1;
    const std::string name = "Q" + std::to_string(i + 1);
    Describe(*q, name.c_str(), design);
    Add(system, std::move(q));
  }
  // The bore tube reaches 0.08 m past the outer lens centres. For the triplet (6.5 to 6.74 m) it
  // spans 6.42 to 6.82 m: length 0.4 m, centre 6.62 m, aperture 2 · 5 − 1 = 9 mm.
  const double first = centres.front() - 0.08, last = centres.back() + 0.08;
  auto bore = MakeTube((first + last) / 2, last - first, 2 * radius - 1, 2 * radius - 1, 1);
  Describe(*bore, "Lens bore", "Beam tube through the lens");
  Add(system, std::move(bore));
}

void AddSlitsAndDrift(TSystem& system, double collimatorZ, double lensStart, double slit_um,
                      double collimator_um) {
  // The object slit is rectangular (shape 0), and the collimator is elliptical (shape 1).
  auto object = MakeSlit(0.001, slit_um, slit_um, 0);
  Describe(*object, "Object slit", "Object slit");
  Add(system, std::move(object));
  auto collimator = MakeSlit(collimatorZ, collimator_um, collimator_um, 1);
  Describe(*collimator, "Collimator", "Collimating aperture");
  Add(system, std::move(collimator));
  // The drift runs from 5 cm past the collimator to 5 cm before the lens. For the triplet that is
  // 5.05 to 6.40 m, so the tube has length 1.35 m and centre 5.725 m.
  const double from = collimatorZ + 0.05, to = lensStart - 0.05;
  auto drift = MakeTube((from + to) / 2, to - from, 10, 10, 1);
  Describe(*drift, "Drift tube", "Beam tube 10 mm");
  Add(system, std::move(drift));
}

void AddImageScreen(TSystem& system, double z) {
  auto screen = MakeScreen(z);
  Describe(*screen, "Image", "Image plane");
  Add(system, std::move(screen));
}

// A microprobe: source, object slit, collimator, drift tube, a lens of quadrupoles in their bore
// tube, and the image screen.
struct Microprobe {
  const char* description;
  double A, Z, Q, E0;
  const char* ion;
  const char* beam;
  double collimatorZ;
  double lensStart;
  int magElec;
  std::vector<double> centres;
  std::vector<double> excitation;
  const char* lens;
  double zImage;
};

void BuildMicroprobe(TSystem& system, const Microprobe& m) {
  // Clearing first lets the same system be rebuilt from another description.
  system.Clear();
  system.SetDescription(m.description);
  // The source has a 10 um by 10 um object and 0.1 mr full angles.
  auto source = MakeSource(m.A, m.Z, m.Q, m.E0, 10, 10, 0.1, 0.1);
  Describe(*source, m.ion, m.beam);
  Add(system, std::move(source));
  AddSlitsAndDrift(system, m.collimatorZ, m.lensStart, 10, 200);
  AddQuadrupoles(system, m.magElec, 5, m.centres, m.excitation, m.lens);
  AddImageScreen(system, m.zImage);
  // The bore tube is added after the quadrupoles although its centre lies among theirs, and
  // ReOrder runs only once every element is in.
  system.ReOrder();
  system.RefreshExcitations();
}

const char* const kMagneticLens = "Magnetic quadrupole, 5 mm bore, 0.1 m effective length";

} // namespace

void BuildExampleSystem(TSystem& system) {
  // Q1 and Q3 share a, and Q2 gets −b.
  const double a = kTripletExcitation[0], b = kTripletExcitation[1];
  BuildMicroprobe(system, {.description = "3 MeV proton microprobe with a magnetic quadrupole "
                                          "triplet (Q1 = Q3): object slit, collimator 5 m "
                                          "downstream, image 0.16 m behind the last lens",
                           .A = 1,
                           .Z = 1,
                           .Q = 1,
                           .E0 = 3.0,
                           .ion = "3 MeV H+",
                           .beam = "Proton beam from the accelerator",
                           .collimatorZ = 5.0,
                           .lensStart = 6.45,
                           .magElec = 0,
                           .centres = {6.5, 6.62, 6.74},
                           .excitation = {a, -b, a},
                           .lens = kMagneticLens,
                           .zImage = 6.95});
}

void BuildQuadrupletSystem(TSystem& system) {
  // The four lenses run +a, −b, +b, −a.
  const double a = kQuadrupletExcitation[0], b = kQuadrupletExcitation[1];
  BuildMicroprobe(system, {.description = "3 MeV proton microprobe with a magnetic quadrupole "
                                          "quadruplet in the antisymmetric (+a -b +b -a) "
                                          "excitation: equal demagnification in x and y",
                           .A = 1,
                           .Z = 1,
                           .Q = 1,
                           .E0 = 3.0,
                           .ion = "3 MeV H+",
                           .beam = "Proton beam from the accelerator",
                           .collimatorZ = 8.0,
                           .lensStart = 9.95,
                           .magElec = 0,
                           .centres = {10.0, 10.12, 10.24, 10.36},
                           .excitation = {a, -b, b, -a},
                           .lens = kMagneticLens,
                           .zImage = 10.5});
}

void BuildDoubletSystem(TSystem& system) {
  BuildMicroprobe(system, {.description = "2 MeV He+ microprobe with an electrostatic quadrupole "
                                          "doublet (electrodes at +-90 deg phase): object slit, "
                                          "collimator 2 m downstream, image 0.18 m behind the "
                                          "last lens",
                           .A = 4,
                           .Z = 2,
                           .Q = 1,
                           .E0 = 2.0,
                           .ion = "2 MeV He+",
                           .beam = "Helium beam from the accelerator",
                           .collimatorZ = 2.0,
                           .lensStart = 2.95,
                           .magElec = 1,
                           .centres = {3.0, 3.12},
                           .excitation = {kDoubletExcitation[0], -kDoubletExcitation[1]},
                           .lens = "Electrostatic quadrupole, 5 mm bore, 0.1 m effective length",
                           .zImage = 3.35});
}

const std::vector<ExampleSystem>& ExampleSystems() {
  // The last field of each entry repeats the builder's zImage (6.95, 10.5, 3.35), so it has to be
  // changed together with the description.
  static const std::vector<ExampleSystem> examples = {
      {"triplet", kExampleSystemFile, BuildExampleSystem, {{{{0, 1}, {2, 1}}}, {{{1, -1}}}}, 6.95},
      {"quadruplet",
       "MicroprobeQuadruplet.pvsx",
       BuildQuadrupletSystem,
       {{{{0, 1}, {3, -1}}}, {{{1, -1}, {2, 1}}}},
       10.5},
      {"doublet", "ElectrostaticDoublet.pvsx", BuildDoubletSystem, {{{{0, 1}}}, {{{1, -1}}}}, 3.35},
  };
  // The table is built once, on the first call, and the same vector is returned after that.
  return examples;
}

} // namespace pelmora
