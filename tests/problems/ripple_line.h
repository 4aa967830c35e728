#pragma once
// A short line that exercises everything a trace run draws at random or stops at: a source of
// 20 um and 0.4 mr with an energy spread, an object slit, two quadrupoles in a tube, a link block
// that ripples the second lens, and two screens.

#include "model/builders.h"
#include "model/element.h"
#include "model/system.h"

#include <memory>

namespace pelmora::test {

inline void BuildRippleLine(TSystem& system) {
  const auto add = [&system](std::unique_ptr<TElement> e) { (void)system.AddElement(e); };
  add(MakeSource(1, 1, 1, 3, 20, 20, 0.4, 0.4));
  add(MakeSlit(0.3, 30, 30));
  add(MakeMultipole(0.6, 2, 0, 5, 0.3, 0.05, 0.03));
  add(MakeMultipole(0.75, 2, 0, 5, -0.3, 0.05, 0.03));
  add(MakeTube(0.675, 0.4, 8, 8));
  add(MakeScreen(0.9));
  add(MakeScreen(1.1));
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->SetLinkTerm(0, {3, 3, 3, 1.0});
  link->data.v[10] = 0.3;
  link->data.v[11] = 5;
  link->data.v[13] = 1;
  add(std::move(link));
  system.SetSourceValue(7, 2);
}

} // namespace pelmora::test
