#include "model/nucmass.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/report.h"
#include "util/folders.h"
#include "util/scan.h"

namespace pelmora {

TNucMass::TNucMass(const std::string& path) {
  const std::string file = path.empty() ? ProgramFolder() + kDefaultFile : path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    const std::string text = "Nuclide data file not found: " + file + ".  Try reinstalling";
    ShowMessage(MessageKind::Error, "Error", text);
    Fatal(text);
  }
  std::ifstream in(file, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    TextScanner s(line);
    NuclideEntry e;
    double c3, c4, c5, c6;
    if (s.Int(e.A) && s.Literal(',') && s.Int(e.Z) && s.Literal(',') && s.Real(c3) &&
        s.Literal(',') && s.Real(c4) && s.Literal(',') && s.Real(c5) && s.Literal(',') &&
        s.Real(c6)) {
      e.value3 = c3 * 0.001;
      e.mass = c4 * 1e-6;
      e.value5 = c5 * 0.001;
      e.value6 = c6;
      entries_.push_back(e);
    }
  }
  allLinesRead_ = entries_.size() == lines;
}

const NuclideEntry* TNucMass::Find(int A, int Z) const {
  for (const NuclideEntry& e : entries_)
    if (e.A == A && e.Z == Z) return &e;
  return nullptr;
}

double TNucMass::NuclideMass(int A, int Z) const {
  const NuclideEntry* e = Find(A, Z);
  return e ? e->mass * kAtomicMassUnit : 0.0;
}

double IonMass(const TNucMass* table, double A, double Z, double useOwn, double ownMass) {
  if (useOwn != 0) return ownMass * kAtomicMassUnit;
  if (!table || !std::isfinite(A) || !std::isfinite(Z) || std::fabs(A) > 1e6 || std::fabs(Z) > 1e6)
    return 0;
  return table->NuclideMass(int(A), int(Z));
}

double RestEnergy(double mass) { return mass * kRestEnergyPerKg; }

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
  const double gamma = std::fabs(beta) > 0.999 ? 1e10 : 1 / std::sqrt(1 - beta * beta);
  const double e = (gamma - 1) * RestEnergy(mass);
  return beta < 0 ? -e : e;
}

double Rigidity(double mass, double Q, double E) {
  const double v = Speed(mass, E);
  const double beta = v / kSpeedOfLight;
  const double a = std::fabs(beta) > 0.999 ? 1e-10 : std::sqrt(1 - beta * beta);
  const double charge = Q <= 0 ? 1.0 : Q;
  return mass * v / (charge * kElementaryCharge * a);
}

} // namespace pelmora
