/*
 * Builds the example quadrupole lens and the example triplet microprobe from the model's builders.
 * ExampleQuadrupole fills one magnetic quadrupole with the same fringe coefficients at both ends,
 * then places its edges for its effective length. BuildExampleSystem clears a system, adds a
 * source, two slits, two tubes, three copies of that lens and a screen, and only then reorders the
 * elements and refreshes their excitations.
 */
#include "cli/examples.h"

#include <cstring>
#include <initializer_list>

#include "model/builders.h"
#include "model/system.h"

namespace pelmora {

TMultipole ExampleQuadrupole() {
  TMultipole q;
  q.order = 2;
  q.MagElec = 0;
  q.ampl = 1;
  q.radius = 5;
  q.symm = true;
  // Both ends get the same five coefficients, so the lens's fringes are symmetric.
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
  // At most size - 1 bytes are copied, so the last byte of each text field is not written.
  std::strncpy(e.sys.SysDescr, systemText, sizeof e.sys.SysDescr - 1);
  std::strncpy(e.data.Descr, designText, sizeof e.data.Descr - 1);
}

// AddElement's result is dropped; the examples do not check it.
void Add(TSystem& s, std::unique_ptr<TElement> e) { (void)s.AddElement(e); }

} // namespace

void BuildExampleSystem(TSystem& system) {
  // Clear first, so the system holds only the elements added below.
  system.Clear();
  system.SetDescription("3 MeV proton microprobe: object and collimator slits, magnetic quadrupole triplet");

  auto source = MakeSource(1, 1, 1, 3.0, 10, 10, 0.1, 0.1);
  Describe(*source, "3 MeV H+", "Proton beam from the accelerator");
  Add(system, std::move(source));

  auto object = MakeSlit(0.001, 10, 10, 0);
  Describe(*object, "Object slit", "Object slit 10 x 10 um");
  Add(system, std::move(object));

  auto collimator = MakeSlit(5.0, 200, 200, 1);
  Describe(*collimator, "Collimator", "Collimating aperture, 200 um diameter");
  Add(system, std::move(collimator));

  auto drift = MakeTube(5.75, 1.4, 10, 10, 1);
  Describe(*drift, "Drift tube", "Beam tube 10 mm");
  Add(system, std::move(drift));

  // The triplet: each quadrupole is the example lens, its edges fitted for an effective length of
  // 0.1 m; the middle one focuses in the other plane.
  const TMultipole lens = ExampleQuadrupole();
  // Centres 0.12 m apart; each lens is 0.1 m long in effect, which leaves 0.02 m between
  // neighbours.
  const double centres[3] = {6.5, 6.62, 6.74};
  // The negative middle value makes Q2 the lens that focuses in the other plane.
  const double excitation[3] = {0.30, -0.34, 0.30};
  const char* names[3] = {"Q1", "Q2", "Q3"};
  for (int i = 0; i < 3; ++i) {
    auto q = MakeMultipole(centres[i], 2, 0, 5, excitation[i], 0.05, 0.03);
    *q->Multipole(0) = lens;
    q->data.DesignLength = 0.1;
    Describe(*q, names[i], "Magnetic quadrupole, 5 mm bore, 0.1 m effective length");
    Add(system, std::move(q));
  }

  auto lensTube = MakeTube(6.62, 0.42, 9, 9, 1);
  Describe(*lensTube, "Lens bore", "Beam tube through the triplet, 9 mm");
  Add(system, std::move(lensTube));

  auto screen = MakeScreen(6.95);
  Describe(*screen, "Image", "Target plane");
  Add(system, std::move(screen));

  // ReOrder and RefreshExcitations run once, after every element is in place.
  system.ReOrder();
  system.RefreshExcitations();
}

} // namespace pelmora
