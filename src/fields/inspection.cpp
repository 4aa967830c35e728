/*
 * Computes field values for display and reads measured profiles. SpotFields and SystemFieldPlot
 * ask the system for total fields at laboratory points. For each point they call BoresOutside,
 * which names the multipoles whose bore the point leaves. SpotFields also asks one lens for its
 * own field. ReadFieldProfile only reads a text file of z,field pairs and does not touch the
 * system.
 */
#include "fields/inspection.h"

#include "model/placement.h"
#include "model/system.h"
#include "util/numtext.h"
#include "util/scan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace pelmora {

// A point on an end of the field region or exactly on the bore circle counts as inside, and a
// multipole with radius 0 or less is never reported. Radius is scaled by 0.001 before it is
// compared with the frame coordinates.
std::vector<std::string> BoresOutside(TSystem& system, const Vector3& lab) {
  std::vector<std::string> names;
  for (int i = 0; i < system.Count(); ++i) {
    TElement* e = system.ElementAt(i);
    if (e->Kind() != kKindMultipole || !(lab.z >= e->FieldStart() && lab.z <= e->FieldEnd()))
      continue;
    e->UpdatePlacement();
    const Vector3 local = ToElementFrame(*e, lab);
    const double radius = e->data.Radius * 0.001;
    if (radius > 0 && local.x * local.x + local.y * local.y > radius * radius)
      names.push_back(e->ElementName());
  }
  return names;
}

bool SpotFields(TSystem& system, int elementNumber, const Vector3& point, SpotFieldResult& out) {
  // The result is reset first, so a false return leaves an empty result rather than values from an
  // earlier call.
  out = SpotFieldResult{};
  Vector3 lab = point;
  TElement* lens = nullptr;
  if (elementNumber != 0) {
    lens = system.ElementByNumber(elementNumber);
    // Number 0 is not looked up; any other number must name an existing multipole.
    if (!lens || lens->Kind() != kKindMultipole) return false;
    lens->UpdatePlacement();
    lab = ToLabFrame(*lens, point);
  }
  out.labPoint = lab;
  out.outsideBore = BoresOutside(system, lab);
  out.B = system.SystemField(kMagnetic, lab);
  out.E = system.SystemField(kElectric, lab);
  // Only a named lens has local fields; for number 0 they stay zero.
  if (lens) {
    out.BLocal = lens->FieldAt(kMagnetic, false, lab);
    out.ELocal = lens->FieldAt(kElectric, false, lab);
  }
  return true;
}

FieldPlot SystemFieldPlot(TSystem& system, int kind, double x_um, double y_um, bool symmetry) {
  FieldPlot plot;
  const double z0 = system.FieldRegionStart();
  const double z1 = system.FieldRegionEnd();
  // Example: z0 0 and z1 1 give dz 0.002 and samples from 0.002 to 0.998, so neither end of the
  // region is sampled.
  const double dz = (z1 - z0) * 0.002;
  Vector3 p{x_um * 1e-6, y_um * 1e-6, z0 + dz};
  // q mirrors p through the axis. With symmetry only the x and y parts of its field are added; the
  // z part comes from p alone.
  Vector3 q{-x_um * 1e-6, -y_um * 1e-6, z0 + dz};
  for (int k = 0; k < FieldPlot::kSamples; ++k) {
    Vector3 f = system.SystemField(kind, p);
    if (symmetry) {
      const Vector3 g = system.SystemField(kind, q);
      f.x += g.x;
      f.y += g.y;
    }
    plot.z.push_back(p.z);
    for (int c = 0; c < 3; ++c)
      plot.field[std::size_t(c)].push_back(f[c]);
    // Each lens name is added once, in the order in which the sampled line first leaves its bore.
    for (const std::string& name : BoresOutside(system, p))
      if (std::find(plot.outsideBore.begin(), plot.outsideBore.end(), name) ==
          plot.outsideBore.end())
        plot.outsideBore.push_back(name);
    p.z += dz;
    q.z += dz;
  }
  const char* names[3] = {"X", "Y", "Z"};
  // Kind 0 is titled magnetic in T; any other kind is titled electric in V/m.
  const std::string unit = kind == 0 ? "T" : "V/m";
  for (int c = 0; c < 3; ++c) {
    const auto& v = plot.field[std::size_t(c)];
    // Each vector holds kSamples values, so the min and max iterators never point at end.
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    plot.titles[std::size_t(c)] = std::string(names[c]) + " " + (kind == 0 ? "Mag" : "Elec") +
                                  " field:   Min " + FormatFixed(2, *lo) + unit + " Max " +
                                  FormatFixed(2, *hi) + unit;
  }
  return plot;
}

bool ReadFieldProfile(const std::string& path, std::vector<std::pair<double, double>>& points,
                      std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "File not found!";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  // number counts every line from 0, blank lines included, so an error's number is the line's
  // position in the file counted from 0.
  int number = 0;
  for (std::string line; std::getline(in, line); ++number) {
    // A trailing carriage return from CRLF files is dropped before parsing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A blank line (an editor's last newline, a gap) holds no point.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    double pair[2];
    if (ScanCommaReals(line, pair, 2) != 2) {
      error = "File read error on line " + std::to_string(number) + ": " + line.substr(0, 80);
      return false;
    }
    if (!std::isfinite(pair[0]) || !std::isfinite(pair[1])) {
      error = "Not a finite number on line " + std::to_string(number) + ": " + line.substr(0, 80);
      return false;
    }
    // points is appended to, not cleared, so the limit counts any points the caller passed in as
    // well as those read here.
    if (points.size() >= kMaxProfilePoints) {
      error = "More than " + std::to_string(kMaxProfilePoints) +
              " points: the file is not read beyond line " + std::to_string(number - 1);
      return false;
    }
    points.emplace_back(pair[0], pair[1]);
  }
  return true;
}

} // namespace pelmora
