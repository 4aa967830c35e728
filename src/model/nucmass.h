#pragma once
// Nuclide masses and the kinematics of an ion: rest energy, speed, kinetic energy of a speed and
// magnetic rigidity, relativistically. Masses in kg, energies in MeV, speeds in m/s, rigidity in
// T m.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

constexpr double kAtomicMassUnit = 1.66053886e-27;        ///< kg
constexpr double kElementaryCharge = 1.60217646e-19;      ///< C
constexpr double kSpeedOfLight = 299792458.0;             ///< m/s
constexpr double kRestEnergyPerKg = 5.609589213018506e29; ///< MeV/kg

/// One line of the nuclide table, scaled as the program keeps it.
struct NuclideEntry {
  std::int32_t A = 0;
  std::int32_t Z = 0;
  double value3 = 0; ///< column 3 x 0.001 (mass excess, MeV, in our table)
  double mass = 0;   ///< atomic mass, u (column 4 x 1e-6)
  double value5 = 0; ///< column 5 x 0.001
  double value6 = 0; ///< column 6
};

/// Reads the table's text: the first line is a header; then one nuclide per line (blank lines
/// skipped), A,Z,c3,c4,c5,c6 with finite numbers, ordered by Z and then A, each atomic mass
/// within 0.5 u of A, and 1H, 2H and 4He present. False with "line N: why" (entries emptied).
bool ParseNuclideTable(std::string_view text, std::vector<NuclideEntry>& entries,
                       bool& allLinesRead, std::string* error);

/// The nuclide table "NuclideMasses(2).csv": one nuclide per line, "A,Z,c3,c4,c5,c6" with the
/// atomic mass in micro-u in column 4; lines that do not give six values are skipped.
class TNucMass {
public:
  static constexpr const char* kDefaultFile = "NuclideMasses(2).csv";

  /// Loads the table; an empty path means the program folder's table. A missing file shows
  /// "Nuclide data file not found: <path>.  Try reinstalling" and ends the program; so does a
  /// damaged one ("Nuclide data file damaged: <path>, line N: why.  Try reinstalling").
  explicit TNucMass(const std::string& path = {});

  /// The first entry with this A and Z, or null.
  [[nodiscard]] const NuclideEntry* Find(int A, int Z) const;
  /// Mass in kg, 0 when the nuclide is not in the table.
  [[nodiscard]] double NuclideMass(int A, int Z) const;

  [[nodiscard]] const std::vector<NuclideEntry>& entries() const { return entries_; }
  /// Whether every line of the file gave an entry.
  [[nodiscard]] bool allLinesRead() const { return allLinesRead_; }

private:
  std::vector<NuclideEntry> entries_;
  bool allLinesRead_ = false;
};

/// Mass of an ion in kg: ownMass (u) when useOwn is nonzero, else the table's mass of (A, Z)
/// truncated to integers (0 when absent or when there is no table).
[[nodiscard]] double IonMass(const TNucMass* table, double A, double Z, double useOwn,
                             double ownMass);

/// m c^2 in MeV.
[[nodiscard]] double RestEnergy(double mass);

/// Speed of an ion of kinetic energy E (MeV); odd in E, 0 for mass 0.
[[nodiscard]] double Speed(double mass, double E);

/// Kinetic energy (MeV) of an ion of speed v; odd in v; gamma is held at 1e10 above 0.999 c.
[[nodiscard]] double EnergyOfSpeed(double mass, double v);

/// Magnetic rigidity in T m at kinetic energy E for charge state Q (Q <= 0 counts as 1).
[[nodiscard]] double Rigidity(double mass, double Q, double E);

} // namespace pelmora
