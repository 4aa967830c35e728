// The command language: any line must parse or be refused, and what parses must apply, on a
// small system with every kind of element; dictionary lines must give entries or unusable ones.

#include "commands/apply.h"
#include "commands/params.h"
#include "model/builders.h"
#include "model/system.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace pelmora;

// The dictionary line is split at its commas and the fields become one entry.
DictionaryEntry Entry(const char* line) {
  return EntryFromFields(SplitCommaText(line));
}

// This static is built on the first call and shared by every input that follows, so the fourteen
// entries are parsed only once per process.
const TpmParam& Dictionary() {
  static const TpmParam dict(
      {Entry("K,k,strength,1/m,12,0,1,0,0"), Entry("EXC,exc,excitation,,12,0,2,-100,100"),
       Entry("Z,z,position,m,206,0,7,0,1000"), Entry("MASSNUM,A,mass,,1,0,8,1,300"),
       Entry("TURNS,N,turns,,4,0,8,0,100000"), Entry("ENERGY,E0,energy,MeV,1,0,10,0.001,1000"),
       Entry("LV,v,link,,32,0,11,0,0"), Entry("WX,wx,width,um,3,0,13,0,1000000"),
       Entry("ALPHA,a,tilt,mr,207,0,18,-1000,1000"), Entry("CURRENT,I,current,A,4,0,62,0,0"),
       Entry("GRAD,G,gradient,,12,0,63,0,0"), Entry("EXRN,c,exc R^n,,12,0,64,0,0"),
       Entry("SHIFT,s,shift,%,32,0,67,-100,100"), Entry("HELP,h,help,,-1,0,60,0,0")});
  return dict;
}

void Build(TSystem& s) {
  // The result of AddElement is ignored; an element it refuses is simply absent from the system.
  auto add = [&s](std::unique_ptr<TElement> e) { (void)s.AddElement(e); };
  add(MakeSource(1, 1, 1, 3));
  add(MakeSlit(0.1, 10, 10, 2, 2, 2));
  add(MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03));
  add(MakeMultipole(1.2, 3, 1, 5, 2.0, 0.05, 0.03));
  add(MakeTube(1.1, 0.6, 4, 4));
  // A bare link element with three terms whose fields are passed exactly as written.
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->SetLinkTerm(0, {2, 3, 3, 2.0});
  link->SetLinkTerm(1, {11, 6, 1, 1.0}); // itself
  link->SetLinkTerm(2, {7, 250, 1, 1.0});
  add(std::move(link));
  add(MakeScreen(2.0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The string keeps any zero bytes of the input. Entry receives only c_str(), so it sees the text
  // up to the first such byte, while Parse gets all of it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)Entry(text.c_str());
  // A fresh system for each input keeps changes made by one input out of the next.
  TSystem system;
  Build(system);
  // The parity of the length switches ripple on or off, so both states are reached without
  // spending any input bytes.
  system.SetRippleActive(size % 2 == 1);
  ParsedCommand cmd;
  const DictionaryEntry* entry = nullptr;
  // Only a parse classed as an element command goes on to be applied, using the entry that Parse
  // reported.
  if (Dictionary().Parse(text, system, &cmd, &entry) == kParseElement) {
    std::vector<double> values;
    (void)ApplyToRange(system, Dictionary(), entry, cmd, &values, true, nullptr);
    // Each link element is applied with a last argument of size % 4, so values 0 to 3 are all
    // reached. A field evaluation then runs on whatever state the commands left.
    for (int i = 0; i < system.Count(); ++i)
      if (system.ElementAt(i)->Kind() == kKindLink)
        ApplyLinks(*system.ElementAt(i), system, Dictionary(), int(size % 4));
    (void)system.SystemField(kMagnetic, {0.001, 0.001, 1.05});
  }
  // Every input returns 0; failures show up only as crashes or sanitizer reports.
  return 0;
}
