#include "base/console.h"
#include "commands/apply.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"
#include "util/folders.h"
#include "util/numtext.h"
#include "util/random.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

class ApplyTest : public ::testing::Test {
protected:
  ApplyTest() : dict(ProgramFolder() + "Parameters.CSV", home.path()), system(&table) {
    Add(system, MakeSource(1, 1, 1, 3));                       // 1
    Add(system, MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03)); // 2
    Add(system, MakeSlit(2.0, 10, 20));                        // 3
    auto link = std::make_unique<TElement>();
    link->SetKind(kKindLink);
    Add(system, std::move(link));                              // 4
    Add(system, MakeMultipole(1.4, 2, 1, 5, 2.0, 0.05, 0.03)); // 5, electrostatic
    system.RefreshExcitations();
  }

  // Parses and applies a console command to every element of its range.
  std::string Run(const std::string& text) {
    ParsedCommand cmd;
    const DictionaryEntry* entry = nullptr;
    const int r = dict.Parse(text, system, &cmd, &entry);
    if (r != kParseElement) return "parse " + std::to_string(r);
    std::string last;
    for (int n = cmd.first; n <= cmd.last; ++n) {
      TElement* e = system.ElementByNumber(n);
      if (!e) continue;
      ParsedCommand one = cmd;
      one.first = one.last = n;
      last = ApplyParameter(*e, system, dict, entry, one, &value, false, &console);
    }
    return last;
  }

  test::TempHome home;
  TNucMass table;
  TpmParam dict;
  TSystem system;
  test::RecordingConsole console;
  double value = -1;
};

TEST_F(ApplyTest, ResultLinesAndSideEffects) {
  EXPECT_EQ(Run("EXC2"), "Excitation (pole-tip field T, or voltage kV) of MQU2 = 0.30000");
  EXPECT_EQ(Run("BTIP2=0.4"), "Pole-tip field of MQU2 = 0.40000 T");
  EXPECT_EQ(system.ElementAt(1)->Excitation(), 0.4);
  EXPECT_TRUE(Near(system.ElementAt(1)->Strength(), std::sqrt(80 / system.Rigidity(0)), 1e-12));
  const std::string line = Run("K2*2");
  EXPECT_EQ(line, "Strength k of MQU2 = " + FormatFixed(5, value) + " 1/m");
  EXPECT_TRUE(Near(system.ElementAt(1)->Excitation(), 1.6, 1e-12)); // k doubled: exc x 4
  EXPECT_EQ(Run("Z3+0.25"), "Position of SL3 = 2.25000 m");
  EXPECT_EQ(system.ElementAt(2)->cen, 2.25);
  EXPECT_EQ(Run("WX3=40"), "Full width X of SL3 = 40.00000 um");
  EXPECT_EQ(system.ElementAt(2)->data.v[0], 40);
  EXPECT_EQ(Run("ALPHA2=1.5"), "Tilt alpha (x-z plane) of MQU2 = 1.50000 mr");
  EXPECT_TRUE(system.ElementAt(1)->placementDirty);
  // An electrostatic excitation shows the electrode potential it means: exc / (n + 1).
  EXPECT_EQ(Run("VTIP5"), "Pole-tip voltage of EQU5 = 2.00000 kV (electrode potential 0.66667 kV)");
  EXPECT_EQ(console.lines.size(), 7u);
  // A kind the entry does not take: the error text, not printed, the value untouched.
  value = -7;
  const DictionaryEntry* exc = dict.EntryByCode(2);
  ParsedCommand q{2, 3, 3, kOpQuery, 0};
  EXPECT_EQ(ApplyParameter(*system.ElementAt(2), system, dict, exc, q, &value, false, &console),
            "? Operation not defined for SL3");
  EXPECT_EQ(value, -7);
  EXPECT_EQ(console.lines.size(), 7u);
  // A code that is no element operation: printed as an error.
  EXPECT_EQ(Run("X1"), "? Operation not defined for SOU1");
  EXPECT_EQ(console.lines.back(), "? Operation not defined for SOU1");
}

TEST_F(ApplyTest, QueriesNeverChangeButClampingDoes) {
  // A strength query with no beam energy must not zero the excitation.
  system.SetSourceValue(9, 0);
  const double exc = system.ElementAt(1)->Excitation();
  (void)Run("K2");
  EXPECT_EQ(system.ElementAt(1)->Excitation(), exc);
  system.SetSourceValue(9, 3);
  // An out-of-range value is clamped on a query, and stored.
  system.ElementAt(0)->data.v[9] = 5000;
  EXPECT_EQ(Run("ENERGY"), "Beam energy E0 of SOU1 = 1000.000 MeV (held at the upper limit)");
  EXPECT_EQ(system.ElementAt(0)->data.v[9], 1000);
  // A change beyond a limit says so; one within the limits does not.
  EXPECT_EQ(Run("ENERGY=0"), "Beam energy E0 of SOU1 = 0.001 MeV (held at the lower limit)");
  EXPECT_EQ(Run("BTIP2=3.5"), "Pole-tip field of MQU2 = 3.00000 T (held at the upper limit)");
  EXPECT_EQ(Run("BTIP2=3"), "Pole-tip field of MQU2 = 3.00000 T");
  system.SetSourceValue(9, 3);
  system.RefreshExcitations();
  // Division by zero is refused, and leaves the value.
  EXPECT_EQ(Run("Z3/0"), "? Position of SL3: division by zero; nothing changed");
  EXPECT_EQ(Run("Z3=0x10"), "parse " + std::to_string(kParseIncomplete)); // decimal numbers only
  EXPECT_EQ(Combine(kOpDivide, 3, 0, 0, 0), 3);
  EXPECT_EQ(Combine(kOpAdd, 3, 10, 0, 5), 5);
  EXPECT_EQ(Combine(kOpSet, 3, -10, 5, 0), -10); // limits only when upper > lower
  EXPECT_EQ(Combine(kOpLess, 3, 10, 0, 0), 3);
}

TEST_F(ApplyTest, ValuesThatAreNoFiniteNumberChangeNothing) {
  // Each command, and the element's state before and after: nothing moves.
  struct Case {
    const char* command;
    const char* why;
  } cases[] = {
      {"EXC2=nan", "the value is not a finite number"},
      {"Z2=nan", "the value is not a finite number"},
      {"ENERGY=nan", "the value is not a finite number"},
      {"BTIP2=inf", "the value is not a finite number"},
      {"Z2+-inf", "the value is not a finite number"},
      {"Z2*1e308", "the result is not a finite number"},
      {"EXRN2=1e308", "the excitation would not be a finite number"},
      {"K2=1e200", "the excitation would not be a finite number"},
      {"GRAD2=1e307", "the excitation would be 5e+304, outside its limits -100 to 100"},
      {"K2=1e4", "outside its limits -100 to 100"},
  };
  system.ElementAt(1)->cen = 1e10;
  for (const Case& c : cases) {
    const TElement& lens = *system.ElementAt(1);
    const double exc = lens.Excitation(), k = lens.Strength(), z = lens.cen,
                 energy = system.SourceValue(9);
    const std::string line = Run(c.command);
    EXPECT_EQ(line.rfind("? ", 0), 0u) << c.command << ": " << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << c.command << ": " << line;
    EXPECT_EQ(lens.Excitation(), exc) << c.command;
    EXPECT_EQ(lens.Strength(), k) << c.command;
    EXPECT_EQ(lens.cen, z) << c.command;
    EXPECT_EQ(system.SourceValue(9), energy) << c.command;
  }
}

TEST_F(ApplyTest, ValuesThatCannotBeAreRefusedAndPutBack) {
  // Within the dictionary's limits but outside what the element may hold.
  EXPECT_EQ(
      Run("LENGTH2=0"),
      "? Design length of MQU2: DesignLength is 0 m: the design length of a lens must be above 0 "
      "m and at most 100 m; nothing changed");
  EXPECT_DOUBLE_EQ(system.ElementAt(1)->data.DesignLength, 0.1);
  Add(system, MakeTube(2.5, 0.5, 10, 10));
  EXPECT_EQ(Run("APX6=0"), "? Full aperture X of TUBE6: v[0] is 0 mm: the full aperture X of a "
                           "beam tube must be above 0 "
                           "mm and at most 1000 mm; nothing changed");
  EXPECT_EQ(system.ElementByNumber(6)->data.v[0], 10);
  // What may be stays possible: a tube of no length, a negative excitation.
  EXPECT_EQ(Run("LENGTH6=0"), "Design length of TUBE6 = 0.00000 m");
  EXPECT_EQ(Run("BTIP2=-0.2"), "Pole-tip field of MQU2 = -0.20000 T");
}

TEST_F(ApplyTest, SourceChangesRefreshTheLensStrengths) {
  const double k = system.ElementAt(1)->Strength();
  (void)Run("ENERGY=12");
  EXPECT_TRUE(Near(system.ElementAt(1)->Strength(),
                   k * std::sqrt(system.Rigidity(3) / system.Rigidity(12)), 1e-12));
  const double k12 = system.ElementAt(1)->Strength();
  (void)Run("Q=2"); // half the rigidity
  EXPECT_EQ(system.SourceValue(2), 2);
  EXPECT_TRUE(Near(system.ElementAt(1)->Strength(), k12 * std::sqrt(2.0), 1e-12));
}

TEST_F(ApplyTest, WidthsOfASourceAreItsOwnNotItsIon) {
  // Codes 13 and 14 address a source's widths in v[3], v[4]; v[0], v[1] are its A and Z.
  TElement& source = *system.ElementAt(0);
  const double a = source.data.v[0], z = source.data.v[1], mass = system.Mass();
  const double height = source.data.v[4];
  EXPECT_EQ(Run("WX1=500"), "Full width X of SOU1 = 500.00000 um");
  EXPECT_EQ(Run("WY1*2"), "Full width Y of SOU1 = " + FormatFixed(5, 2 * height) + " um");
  EXPECT_EQ(source.data.v[3], 500);
  EXPECT_EQ(source.data.v[0], a);
  EXPECT_EQ(source.data.v[1], z);
  EXPECT_EQ(system.Mass(), mass);
  EXPECT_EQ(Run("WX1"), "Full width X of SOU1 = 500.00000 um");
  // A slit keeps its widths in v[0], v[1].
  EXPECT_EQ(Run("WY3=7"), "Full width Y of SL3 = 7.00000 um");
  EXPECT_EQ(system.ElementAt(2)->data.v[1], 7);
}

TEST_F(ApplyTest, CoilCurrentGradientAndExcitationTimesRn) {
  TElement& q = *system.ElementAt(1);
  const double r = 0.005;
  // No turns given: one turn. I = exc R / (n mu0).
  EXPECT_EQ(Run("CURRENT2"), "Coil current of MQU2 = " +
                                 FormatFixed(5, 0.3 * r / (2 * 1.2566370614359173e-6)) + " A");
  (void)Run("TURNS2=100");
  (void)Run("CURRENT2=500");
  EXPECT_TRUE(Near(q.Excitation(), 500 * 100 * 1.2566370614359173e-6 * 2 / r, 1e-12));
  (void)Run("GRAD2=60");
  EXPECT_TRUE(Near(q.Excitation(), 0.3, 1e-12));
  (void)Run("EXRN2=1e-5");
  EXPECT_TRUE(Near(q.Excitation(), 1e-5 / (r * r), 1e-12));
  (void)Run("EXRN2");
  EXPECT_TRUE(Near(value, 1e-5, 1e-18));
  // With the polynomial tables the current follows I(B) and the field B(I).
  q.data.v[13] = 1;
  q.data.v[2] = 0.001; // B = 0.001 I
  q.data.v[8] = 1000;  // I = 1000 B
  (void)Run("CURRENT2=250");
  EXPECT_TRUE(Near(q.Excitation(), 0.25, 1e-15));
  (void)Run("CURRENT2");
  EXPECT_TRUE(Near(value, 250, 1e-9));
}

TEST_F(ApplyTest, RangesSkipMissingElements) {
  system.DeleteElement(system.ElementByNumber(3));
  const DictionaryEntry* z = dict.EntryByCode(7);
  std::vector<double> values;
  const ParsedCommand cmd{7, 2, 5, kOpAdd, 1};
  system.planesValid = true;
  EXPECT_EQ(ApplyToRange(system, dict, z, cmd, &values, true, nullptr), 1);
  EXPECT_EQ(values, (std::vector<double>{2.0, 0.0, 0.0, 2.4})); // the link block has no z
  EXPECT_FALSE(system.planesValid);
  // A huge range is counted, not walked.
  const ParsedCommand huge{11, 4, 2000000000, kOpQuery, 0};
  EXPECT_EQ(ApplyToRange(system, dict, dict.EntryByCode(11), huge, nullptr, true, nullptr),
            1999999995);
}

TEST_F(ApplyTest, LinkBlocksSetTheirTargets) {
  TElement& link = *system.ElementAt(3);
  link.SetLinkTerm(0, {3, 2, 3, 2.0}); // BTIP of 2 = p * 2
  link.SetLinkTerm(1, {7, 3, 1, 0.5}); // Z of 3 = p + 0.5
  link.SetLinkTerm(2, {13, 3, 4, 0});  // WX of 3 = p / 0 = p
  link.SetLinkTerm(3, {7, 9, 2, 1.0}); // a target that does not exist
  link.SetLinkTerm(4, {2, 5, 2, 0.1}); // EXC of 5 = p - 0.1
  link.data.v[12] = 10;                // shift +10 %
  (void)Run("LV4=0.2");
  const double p = 0.2 * 1.1;
  EXPECT_TRUE(Near(system.ElementAt(1)->Excitation(), p * 2, 1e-15));
  EXPECT_TRUE(Near(system.ElementAt(2)->cen, p + 0.5, 1e-15));
  EXPECT_TRUE(Near(system.ElementAt(2)->data.v[0], p, 1e-15));
  EXPECT_TRUE(Near(system.ElementAt(4)->Excitation(), p - 0.1, 1e-15));
  // Without the ripple switch no ripple is added.
  ApplyLinks(link, system, dict, 2);
  EXPECT_TRUE(Near(system.ElementAt(2)->cen, p + 0.5, 1e-15));
}

TEST_F(ApplyTest, RippleKindsHaveTheirSpread) {
  TElement& link = *system.ElementAt(3);
  link.SetLinkTerm(0, {7, 3, 1, 0.0}); // Z of 3 = p
  link.data.v[10] = 2.0;
  link.data.v[11] = 10;   // relative ripple 10 % of p, full range: dr = 0.2
  link.data.v[14] = 0.04; // absolute ripple, full range
  system.SetRippleActive(true);
  SeedUniform(31);
  const int n = 200000;
  struct Kind {
    int type;
    double sd; // expected standard deviation
  } kinds[] = {
      {1, std::sqrt(0.2 * 0.2 / 12 + 0.04 * 0.04 / 12)},                      // two uniforms
      {2, std::sqrt(std::pow(0.2 / 2.3548, 2) + std::pow(0.04 / 2.3548, 2))}, // two normals
      {3, std::sqrt(0.5 * 0.1 * 0.1 + 0.5 * 0.02 * 0.02)},                    // two cosines
  };
  for (const Kind& k : kinds) {
    double s = 0, q = 0, lo = 1e9, hi = -1e9;
    for (int i = 0; i < n; ++i) {
      ApplyLinks(link, system, dict, k.type);
      const double z = system.ElementAt(2)->cen;
      s += z;
      q += z * z;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
    const double mean = s / n, sd = std::sqrt(q / n - mean * mean);
    EXPECT_NEAR(mean, 2.0, 5 * k.sd / std::sqrt(n)) << "type " << k.type;
    EXPECT_NEAR(sd, k.sd, 0.01 * k.sd) << "type " << k.type;
    if (k.type != 2) {
      EXPECT_GE(lo, 2.0 - 0.12 - 1e-12);
      EXPECT_LE(hi, 2.0 + 0.12 + 1e-12);
    }
  }
  ApplyLinks(link, system, dict, 0);
  EXPECT_EQ(system.ElementAt(2)->cen, 2.0);
}

TEST_F(ApplyTest, LinkCyclesDoNotRecurse) {
  auto second = std::make_unique<TElement>();
  second->SetKind(kKindLink);
  Add(system, std::move(second)); // 6
  TElement& a = *system.ElementByNumber(4);
  TElement& b = *system.ElementByNumber(6);
  a.SetLinkTerm(0, {11, 6, 3, 1.0}); // LV of 6 = p
  b.SetLinkTerm(0, {11, 4, 3, 1.0}); // LV of 4 = p
  a.SetLinkTerm(1, {11, 4, 1, 1.0}); // itself
  (void)Run("LV4=3");
  EXPECT_EQ(b.LinkValue(), 3);
}

} // namespace
} // namespace pelmora
