#pragma once
// Looking at the fields the tracer uses: the total and one lens's own field at a point, the
// system field sampled along the axis, and measured field profiles read for comparison.

#include "model/vector3.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

class TSystem;

struct SpotFieldResult {
  Vector3 B;      ///< total magnetic field in the laboratory frame, T
  Vector3 E;      ///< total electric field in the laboratory frame, V/m
  Vector3 BLocal; ///< the lens's own magnetic field in its frame (zero for "System")
  Vector3 ELocal; ///< the lens's own electric field in its frame
  Vector3 labPoint;
  /// The lenses with a field at the point whose design radius the point lies outside: there the
  /// multipole expansion does not describe a real lens.
  std::vector<std::string> outsideBore;
};

/// The names of the multipoles whose field region holds the laboratory point and whose design
/// radius it lies outside (measured in the lens's frame).
[[nodiscard]] std::vector<std::string> BoresOutside(TSystem& system, const Vector3& lab);

/// Fields at a point: with elementNumber 0 ("System") the point is in the laboratory frame;
/// with the number of a multipole it is in that lens's frame, carried to the laboratory for the
/// totals. False when the number names no multipole.
bool SpotFields(TSystem& system, int elementNumber, const Vector3& point, SpotFieldResult& out);

/// The system field plot: 499 samples at z0 + k dz (k = 1..499) with dz = (z1 - z0) / 500 over
/// the multipoles' field region, at (x, y) in um; with symmetry the transverse components are
/// the sums of the field at (x, y) and at (-x, -y).
struct FieldPlot {
  static constexpr int kSamples = 499;
  std::vector<double> z;
  std::array<std::vector<double>, 3> field; ///< x, y, z components
  std::array<std::string, 3> titles;        ///< "X Mag field:   Min -0.06T Max 0.00T"
  std::vector<std::string> outsideBore;     ///< lenses whose bore the sampled line leaves
};

[[nodiscard]] FieldPlot SystemFieldPlot(TSystem& system, int kind, double x_um, double y_um,
                                        bool symmetry);

/// A measured profile holds at most this many points.
constexpr std::size_t kMaxProfilePoints = 1000000;

/// Reads a measured profile: one "z,field" pair per line ("%lf,%lf"); blank lines are skipped.
/// A missing file gives "File not found!"; a line that does not give two numbers stops the
/// reading with "File read error on line <n from 0>: <line>", one with a number that is not finite
/// with "Not a finite number on line <n from 0>: <line>", keeping the points before it; a file
/// of more than kMaxProfilePoints points stops there. Returns
/// whether the whole file was read.
bool ReadFieldProfile(const std::string& path, std::vector<std::pair<double, double>>& points,
                      std::string& error);

} // namespace pelmora
