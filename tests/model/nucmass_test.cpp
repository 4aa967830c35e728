/*
 * Checks the nuclide mass table and the kinematics built on it. The table is read from a
 * comma-separated text, either the shipped file or a path given to TNucMass. ParseNuclideTable
 * fills the entries, or leaves them empty and writes a line-numbered reason. TNucMass turns a
 * missing or damaged file into a fatal end with one prompter message. IonMass picks a mass in kg
 * from the table or from an own value, and RestEnergy, Speed, EnergyOfSpeed and Rigidity work from
 * that mass and an energy in MeV.
 */
#include "model/nucmass.h"
#include "support/support.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

using test::Near;

// Find returns the entry for a mass number and charge, with mass in u. NuclideMass returns that
// mass times kAtomicMassUnit, which is why 12C comes out as exactly 12 units.
TEST(NuclideTable, ShippedTableHoldsTheNuclides) {
  const TNucMass table; // the program folder's table
  EXPECT_GT(table.entries().size(), 3000u);
  const NuclideEntry* h = table.Find(1, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_DOUBLE_EQ(h->mass, 1.00782503223);
  EXPECT_DOUBLE_EQ(table.NuclideMass(12, 6), 12 * kAtomicMassUnit);
  // A nuclide absent from the table gives mass 0 rather than an error.
  EXPECT_EQ(table.NuclideMass(1, 50), 0); // no such nuclide
  EXPECT_FALSE(table.allLinesRead());     // the header line gives no entry
}

TEST(NuclideTable, ParsesLikeItsScanPattern) {
  test::TempHome home;
  const std::string path = home.path() + "masses.csv";
  // The mass column is in micro-u and the third and fifth columns are scaled by 1e-3 (7.2889
  // becomes 7.2889e-3, 7073.9 becomes 7.0739). Blank lines, spaces before a number and a CR before
  // the newline are accepted.
  std::ofstream(path) << "A,Z,x,mass,y,z\n"
                         "1,1,7.2889,1007825,0,0\n"
                         "2,1,1,2014102,0,0\n"
                         "\n"
                         " 4, 2, 2424.9, 4002603.254, 7073.9, 3\r\n"
                         "7,3,1,7016003,0,0\n";
  const TNucMass table(path);
  // Four data lines give four entries; the header and the blank line give none.
  ASSERT_EQ(table.entries().size(), 4u);
  EXPECT_DOUBLE_EQ(table.Find(1, 1)->mass, 1.007825);
  EXPECT_DOUBLE_EQ(table.Find(1, 1)->value3, 7.2889e-3);
  const NuclideEntry* he = table.Find(4, 2);
  ASSERT_NE(he, nullptr);
  EXPECT_DOUBLE_EQ(he->mass, 4.002603254);
  EXPECT_DOUBLE_EQ(he->value5, 7.0739);
  EXPECT_EQ(he->value6, 3);
}

TEST(NuclideTable, DamagedTablesAreRefusedByLine) {
  // A table that would make ions massless or wrong ends the program like a missing one, and the
  // message says which line is wrong.
  const std::string head = "A,Z,x,mass,y,z\n";
  // These three lines hold 1H, 2H and 4He. The last case shows that a table without 2H is refused,
  // and the first shows the same for 1H.
  const std::string good = "1,1,7.2889,1007825,0,0\n2,1,1,2014102,0,0\n4,2,1,4002603,0,0\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {head, "no entry for A = 1, Z = 1"},
      {"", "no entry for A = 1, Z = 1"},
      {head + "junk\n" + good, "line 2: not six comma-separated numbers"},
      {head + good + "7 ,3,1,7016003,0,0\n", "line 5: not six comma-separated numbers"},
      {head + good + "9,4,1,9012183\n", "line 5: not six comma-separated numbers"},
      {head + "1,1,0,0,0,0\n2,1,1,2014102,0,0\n4,2,1,4002603,0,0\n",
       "line 2: the mass 0.000000 micro-u"},
      {head + "1,1,0,-1007825,0,0\n" + good, "line 2: the mass"},
      {head + "1,1,0,nan,0,0\n" + good, "line 2: a value that is not a finite number"},
      {head + "1,1,0,1e308,0,0\n" + good, "line 2: the mass"},
      {head + "1,1,0,inf,0,0\n" + good, "line 2: a value that is not a finite number"},
      {head + "1,2,0,1007825,0,0\n" + good, "line 2: no nuclide has A = 1 and Z = 2"},
      {head + "2,1,1,2014102,0,0\n1,1,7.2889,1007825,0,0\n", "line 3: out of order"},
      {head + good + "4,2,1,4002603,0,0\n", "line 5: out of order"},
      {head + "1,1,7.2889,1007825,0,0\n4,2,1,4002603,0,0\n", "no entry for A = 2, Z = 1"},
  };
  for (const Case& c : cases) {
    std::vector<NuclideEntry> entries;
    bool all = false;
    std::string why;
    EXPECT_FALSE(ParseNuclideTable(c.text, entries, all, &why)) << c.text;
    EXPECT_NE(why.find(c.message), std::string::npos) << c.text << ": " << why;
    // On any refusal the output vector is left empty, so no partly read table survives.
    EXPECT_TRUE(entries.empty());
  }
  // Through the file: the program ends with the line in the message.
  test::TempHome home;
  const std::string path = home.path() + "masses.csv";
  std::ofstream(path) << head << "1,1,0,0,0,0\n";
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  // FatalTrap turns the program's end into a FatalCalled exception so the message can be checked.
  EXPECT_THROW(TNucMass{path}, test::FatalCalled);
  ASSERT_EQ(prompter.messages.size(), 1u);
  // The text must begin with this prefix, which carries the path and the line number of the zero
  // mass.
  EXPECT_EQ(prompter.messages[0].text.rfind(
                "Nuclide data file damaged: " + path + ", line 2: the mass", 0),
            0u)
      << prompter.messages[0].text;
}

TEST(NuclideTable, MissingFileEndsTheProgram) {
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  EXPECT_THROW(TNucMass("/nonexistent/masses.csv"), test::FatalCalled);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "Nuclide data file not found: /nonexistent/masses.csv.  Try reinstalling");
}

TEST(Kinematics, ThreeMeVProton) {
  const TNucMass table;
  // With the table and no own mass, the ion mass is the 1H atomic mass in u times the unit in kg.
  const double m = IonMass(&table, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(m, 1.00782503223 * 1.66053886e-27);
  // Closed form by momentum: pc = sqrt(T^2 + 2 T mc^2); Brho = p / e = pc (eV) / c.
  const long double mc2 = (long double)m * 299792458.0L * 299792458.0L / 1.60217646e-13L;
  const long double T = 3;
  const long double pc = std::sqrt(T * T + 2 * T * mc2);
  const long double gamma = 1 + T / mc2;
  const long double v = pc / (gamma * mc2) * 299792458.0L;
  EXPECT_TRUE(Near(RestEnergy(m), double(mc2), 1e-9));
  EXPECT_TRUE(Near(Speed(m, 3), double(v), 1e-6)); // 2.3956e7 m/s
  EXPECT_NEAR(Speed(m, 3), 2.391e7, 1e4);          // the 1H atomic mass, electron included
  const double brho = Rigidity(m, 1, 3);
  // Brho is pc in eV divided by c, in tesla metres; 3 MeV gives about 0.2505.
  EXPECT_TRUE(Near(brho, double(pc * 1e6L / 299792458.0L), 1e-12));
  EXPECT_NEAR(brho, 0.2505, 0.0001);
  // Charge state 0 counts as 1; charge 2 halves the rigidity.
  EXPECT_EQ(Rigidity(m, 0, 3), brho);
  EXPECT_TRUE(Near(Rigidity(m, 2, 3), brho / 2, 1e-16));
}

TEST(Kinematics, EnergyOfSpeedInvertsSpeedAndBothAreOdd) {
  const double m = 4.002603254 * kAtomicMassUnit;
  // Negative energies are included, because Speed is odd: a negative energy gives the same speed
  // with a minus sign.
  for (double E : {1e-6, 0.01, 2.0, 30.0, 500.0, -0.5, -2.0, -30.0}) {
    const double v = Speed(m, E);
    EXPECT_EQ(Speed(m, -E), -v) << E;
    // The tolerance grows with the energy, so that large energies are judged by relative error.
    EXPECT_TRUE(Near(EnergyOfSpeed(m, v), E, 1e-12 * (1 + std::fabs(E)))) << E;
  }
  EXPECT_EQ(Speed(m, 0), 0);
  // Beyond 0.999 c gamma is held at 1e10 rather than dividing by zero.
  EXPECT_TRUE(std::isfinite(EnergyOfSpeed(m, kSpeedOfLight)));
  EXPECT_TRUE(std::isfinite(EnergyOfSpeed(m, -kSpeedOfLight)));
  // No mass, no motion.
  EXPECT_EQ(Speed(0, 3), 0);
  EXPECT_EQ(Rigidity(0, 1, 3), 0);
}

TEST(Kinematics, OwnMassOverridesTheTable) {
  // A nonzero fourth argument makes the fifth, in u, the mass, and then no table is needed. With
  // the flag 0 and no table the mass is 0.
  EXPECT_DOUBLE_EQ(IonMass(nullptr, 1, 1, 1, 2.5), 2.5 * kAtomicMassUnit);
  EXPECT_EQ(IonMass(nullptr, 1, 1, 0, 2.5), 0);
  const TNucMass table;
  // Mass number and charge are truncated to integers, so 1.9 and 1.2 name 1H. A NaN mass number
  // gives 0.
  EXPECT_EQ(IonMass(&table, 1.9, 1.2, 0, 0), table.NuclideMass(1, 1)); // truncated
  EXPECT_EQ(IonMass(&table, std::nan(""), 1, 0, 0), 0);
}

} // namespace
} // namespace pelmora
