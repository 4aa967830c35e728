/*
 * Reads the nuclide table and turns ion masses into rest energy, speed and rigidity.
 * ParseNuclideTable checks each comma-separated row for range, finiteness, a mass near A and
 * strict order by Z then A, and stops at the first bad row with an empty list. The TNucMass
 * constructor reads and parses the file and calls Fatal when the file is absent or fails to parse.
 * Find searches linearly, and IonMass chooses between an own mass and a table mass.
 */
#include "model/nucmass.h"

#include "base/report.h"
#include "util/fileio.h"
#include "util/folders.h"
#include "util/scan.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace pelmora {

bool ParseNuclideTable(std::string_view text, std::vector<NuclideEntry>& entries,
                       bool& allLinesRead, std::string* error) {
  // Cleared up front so that a successful parse never appends to earlier contents.
  entries.clear();
  auto fail = [&](std::size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    entries.clear();
    return false;
  };
  // lines counts only non-blank lines and is compared with the entry count at the end; number
  // counts every line so that messages name the real line.
  std::size_t lines = 0, number = 0;
  for (const std::string_view line : SplitLines(text)) {
    ++number;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue; // blank lines
    ++lines;
    TextScanner s(line);
    NuclideEntry e;
    double c3 = NAN, c4 = NAN, c5 = NAN, c6 = NAN;
    const bool row = s.Int(e.A) && s.Literal(',') && s.Int(e.Z) && s.Literal(',') && s.Real(c3) &&
                     s.Literal(',') && s.Real(c4) && s.Literal(',') && s.Real(c5) &&
                     s.Literal(',') && s.Real(c6);
    // The first line is the header; every other line is a nuclide.
    if (number == 1 && !row) continue;
    if (!row) return fail(number, "not six comma-separated numbers A,Z,c3,mass,c5,c6");
    if (!std::isfinite(c3) || !std::isfinite(c4) || !std::isfinite(c5) || !std::isfinite(c6))
      return fail(number, "a value that is not a finite number");
    if (e.A < 1 || e.A > 400 || e.Z < 0 || e.Z > e.A || e.Z > 150)
      return fail(number,
                  "no nuclide has A = " + std::to_string(e.A) + " and Z = " + std::to_string(e.Z));
    e.value3 = c3 * 0.001;
    // The mass column is in micro-u: 4002603 becomes 4.002603 u, which passes the check below for
    // A = 4.
    e.mass = c4 * 1e-6;
    e.value5 = c5 * 0.001;
    e.value6 = c6;
    // Every atomic mass lies within a small fraction of a unit of its mass number.
    if (!(std::fabs(e.mass - e.A) < 0.5))
      return fail(number, "the mass " + std::to_string(c4) +
                              " micro-u does not belong to A = " + std::to_string(e.A));
    if (!entries.empty()) {
      const NuclideEntry& last = entries.back();
      // Equal Z needs a strictly larger A, so a repeated nuclide fails here as well as a row out
      // of order.
      if (e.Z < last.Z || (e.Z == last.Z && e.A <= last.A))
        return fail(number, "out of order (rows go by Z, then A, each nuclide once)");
    }
    entries.push_back(e);
  }
  // The nuclides every beam line uses.
  const int light[][2] = {{1, 1}, {2, 1}, {4, 2}};
  // Each required nuclide costs one pass over all entries, and the first one missing fails the
  // whole table.
  for (const auto& n : light) {
    bool found = false;
    for (const NuclideEntry& e : entries)
      found = found || (e.A == n[0] && e.Z == n[1]);
    if (!found) {
      if (error)
        *error = "no entry for A = " + std::to_string(n[0]) + ", Z = " + std::to_string(n[1]);
      entries.clear();
      return false;
    }
  }
  // A first line skipped as a header counts in lines but adds no entry, so the result is false
  // then.
  allLinesRead = entries.size() == lines;
  return true;
}

TNucMass::TNucMass(const std::string& path) {
  // An empty path falls back to the default file in the program folder.
  const std::string file = path.empty() ? ProgramFolder() + kDefaultFile : path;
  if (!InputFileStatus(file).regular) {
    const std::string text = "Nuclide data file not found: " + file + ".  Try reinstalling";
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
  std::vector<std::uint8_t> bytes;
  std::string why;
  // A damaged table would make every ion massless: it is as good as missing.
  if (!ReadWholeFile(file, bytes, std::size_t(64) << 20, &why) ||
      !ParseNuclideTable(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), entries_,
          allLinesRead_, &why)) {
    const std::string text =
        "Nuclide data file damaged: " + file + ", " + why + ".  Try reinstalling";
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
}

const NuclideEntry* TNucMass::Find(int A, int Z) const {
  for (const NuclideEntry& e : entries_)
    if (e.A == A && e.Z == Z) return &e;
  return nullptr;
}

double TNucMass::NuclideMass(int A, int Z) const {
  const NuclideEntry* e = Find(A, Z);
  // An unknown nuclide gives 0, a massless ion.
  return e ? e->mass * kAtomicMassUnit : 0.0;
}

double IonMass(const TNucMass* table, double A, double Z, double useOwn, double ownMass) {
  // A nonzero useOwn takes ownMass in u and ignores the table, even when the table is null.
  if (useOwn != 0) return ownMass * kAtomicMassUnit;
  // The bound keeps int(A) and int(Z) in range; the conversion truncates, so A = 4.9 looks up A =
  // 4.
  if (!table || !std::isfinite(A) || !std::isfinite(Z) || std::fabs(A) > 1e6 || std::fabs(Z) > 1e6)
    return 0;
  return table->NuclideMass(int(A), int(Z));
}

double RestEnergy(double mass) {
  return mass * kRestEnergyPerKg;
}

double Speed(double mass, double E) {
  const double m0c2 = RestEnergy(mass);
  if (!(m0c2 > 0)) return 0;
  // Odd in E: a negative kinetic energy (a ray far below the nominal energy) moves backwards at
  // the speed of the same positive energy.
  const double gamma = std::fabs(E) / m0c2 + 1;
  const double speed = std::sqrt(1 - 1 / (gamma * gamma)) * kSpeedOfLight;
  return E < 0 ? -speed : speed;
}

double EnergyOfSpeed(double mass, double v) {
  const double beta = v / kSpeedOfLight;
  // Beyond |beta| = 0.999 gamma is fixed at 1e10 rather than growing without bound near c.
  const double gamma = std::fabs(beta) > 0.999 ? 1e10 : 1 / std::sqrt(1 - beta * beta);
  const double e = (gamma - 1) * RestEnergy(mass);
  return beta < 0 ? -e : e;
}

double Rigidity(double mass, double Q, double E) {
  const double v = Speed(mass, E);
  const double beta = v / kSpeedOfLight;
  const double a = std::fabs(beta) > 0.999 ? 1e-10 : std::sqrt(1 - beta * beta);
  // a is 1 / gamma, so this is gamma m v / (q e); a charge of 0 or less counts as 1.
  const double charge = Q <= 0 ? 1.0 : Q;
  return mass * v / (charge * kElementaryCharge * a);
}

} // namespace pelmora
