#include "cli/examples.h"

#include <initializer_list>

namespace pelmora {

TMultipole ExampleQuadrupole() {
  TMultipole q;
  q.order = 2;
  q.MagElec = 0;
  q.ampl = 1;
  q.radius = 5;
  q.symm = true;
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

} // namespace pelmora
