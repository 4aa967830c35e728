#pragma once
// What the joins of the lenses' fringes do to a system, and smoothing them: each fringe's slope
// where it meets its lens's body, the energy that an electrostatic lens's non-conservative join
// gives a ray near its electrodes, and the first-order matrix and third-order aberrations at the
// image before and after the joins are refitted to flat starts (model/fringe_join.h).

#include "analysis/matrix.h"

#include <string>
#include <vector>

namespace pelmora {

class TSystem;
class TpmParam;
struct TraceSettings;

/// One component of a lens and the slopes of its fringe factors at the joins.
struct FringeJoin {
  int element = 0;      ///< element number
  std::string name;     ///< "MQU5"
  int component = 0;    ///< 1-based
  double slope[2] = {}; ///< entrance, exit: f'(0) per bore radius, 0 when smooth
  bool electrostatic = false;
  /// Electrostatic lenses (first component only): the kinetic energy that a ray parallel to the
  /// axis at 0.9 of the design radius (in x) gains across the lens alone, eV; a conservative
  /// field gives 0. NaN when not traced.
  double edgeEnergy_eV = 0;
};

/// Every multipole component's joins, in element order; edge rays are traced with the settings
/// for electrostatic lenses whose joins are not smooth.
[[nodiscard]] std::vector<FringeJoin> FringeJoinsOf(const TSystem& system,
                                                    const TraceSettings& settings);
/// The lines that `pelmora info` prints: empty when every join is smooth.
[[nodiscard]] std::vector<std::string> FringeJoinLines(const std::vector<FringeJoin>& joins);

/// The first-order matrix (um, mr) from the object to an image screen and the third-order
/// aberrations there: x|th^3, x|th ph^2, y|ph^3 and y|th^2 ph (um/mr^3) from an exact fit over a
/// 5 x 5 grid of start angles of +-0.05 mr.
struct OpticsSummary {
  double z = 0; ///< the screen's position, m
  int matrixStatus = -5;
  TransferMatrix matrix; ///< um-mr
  bool fitted = false;
  std::string fitMessage; ///< why not
  double aberrations[4] = {};
};
[[nodiscard]] OpticsSummary SummariseOptics(TSystem& system, const TpmParam& dictionary,
                                            const TraceSettings& settings, int screenNumber);
/// "x|th: 0.1948 -> 0.1951 um/mr (+0.0003)" and so on for the matrix and the aberrations.
[[nodiscard]] std::vector<std::string> OpticsChangeLines(const OpticsSummary& before,
                                                         const OpticsSummary& after);

/// Refits every join that is not smooth to a flat start (keeping each fringe's integral and first
/// moment); the lines say what was done to each, and why a join was left alone. *smoothed, when
/// given, receives how many ends were refitted.
std::vector<std::string> SmoothFringeJoins(TSystem& system, int* smoothed = nullptr);

} // namespace pelmora
