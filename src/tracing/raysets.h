#pragma once
// The rays of a trace run at the object plane z = 0: one typed ray, a ring on the edge of an
// elliptical source, random rays from a rectangular, elliptical or Gaussian source or through two
// slits, and rays read from an external file (plain CSV or a TRIM transmitted-ion file).

#include <string>
#include <vector>

namespace pelmora {

class TElement;
class TSystem;

/// A ray at the object plane: x, y in um, th, ph in mr, dpp in %.
struct RayStart {
  double x = 0;
  double y = 0;
  double th = 0;
  double ph = 0;
  double dpp = 0;
};

enum RayMode : int { kModeSingle = 0, kModeStepped = 1, kModeRandom = 2, kModeExternal = 3 };
enum SourceKind : int { kSourceRect = 0, kSourceEllipt = 1, kSourceGauss = 2, kSourceTwoSlits = 3 };
enum EnergyDistribution : int { kEnergyMono = 0, kEnergyRect = 1, kEnergyGauss = 2 };
enum RaySetFormat : int { kFormatCsv = 1, kFormatTrim = 2 };

/// A ray of an external file: kinetic energy (MeV), x, y (um), th, ph (mr).
struct ExternalRay {
  double E = 0;
  double x = 0;
  double y = 0;
  double th = 0;
  double ph = 0;
};

/// Why a ray is no ray a physicist could mean ("a position beyond 1 m", "an angle beyond 1000 mr",
/// "an energy outside 0 to 100 GeV", "a value that is not a finite number"), or null. The limits
/// of ray files, of single rays and of the Python module's rays alike.
[[nodiscard]] const char* ImplausibleRay(const ExternalRay& r);

/// Per column (E, x, y, th, ph): mean, median, minimum, maximum, fwhm.
struct ColumnStats {
  double mean = 0, median = 0, min = 0, max = 0, fwhm = 0;
};
struct RaySetStats {
  ColumnStats column[5];
};

/// Reading results other than a ray count.
enum RaySetError : int {
  kRaySetNotFound = -1,
  kRaySetEmpty = -2,
  kRaySetUnrecognised = -3,
  kRaySetNoUsableRay = -4 ///< lines there were, and every one was refused
};

/// The message of a reading result: "File not found", "Empty file", "Unrecognised format", and
/// "Unknown error" for 0 rays.
[[nodiscard]] const char* RaySetMessage(int result);

/// Reads an external ray set (its format told by the text: "TRANSMIT" or "TRIM" anywhere means
/// TRIM; a first non-empty line starting with a digit, or one header line before such a line,
/// means CSV; a UTF-8 byte-order mark is skipped). Returns the number of rays or a RaySetError;
/// fills the statistics and, when given, the format. Lines that give no plausible ray are left
/// out and listed in `refused` as "line N: why": binary junk, too few numbers, values that are not
/// finite, energies outside 0..100 GeV, positions beyond 1 m, angles beyond 1000 mr, TRIM lines
/// whose columns or direction cosines are wrong. TRIM lines are read by their columns: "T", the
/// record number and Z, then E (eV), the depth, y and z (angstrom) and the three cosines.
/// The lines a reading refused: how many, and the first few in words ("line N: why"). A file of
/// millions of refused lines costs no more memory than one of a few.
struct RefusedRayLines {
  static constexpr std::size_t kKept = 5;
  std::size_t count = 0;
  std::vector<std::string> first; ///< at most kKept
  [[nodiscard]] bool empty() const { return count == 0; }
};

int ReadRaySet(const std::string& path, std::vector<ExternalRay>& rays, RaySetStats& stats,
               int* format = nullptr, RefusedRayLines* refused = nullptr);

/// The refused lines of a reading in one text: "3 lines refused: line 2: why; ..." (the first
/// five); empty when there are none.
[[nodiscard]] std::string RefusedLines(const RefusedRayLines& refused);

/// The ray generators of a run over a system's source.
class TRaySet {
public:
  explicit TRaySet(TSystem& system) : system_(system) {}

  /// Finds the object slit (the slit nearest the source) and the second slit: with choice 0 the
  /// next slit, else the slit with that element number. False when either is missing.
  bool FindTwoSlits(int choice);
  [[nodiscard]] TElement* objectSlit() const { return first_; }
  [[nodiscard]] TElement* secondSlit() const { return second_; }

  /// Ray i of n for a stepped (mode 1) or random (mode 2) run; the coordinates the mode does not
  /// set are kept. False when the combination is not available (stepped: only the elliptical
  /// volume; random: not the elliptical surface; two slits need FindTwoSlits first).
  bool MakeRay(int mode, int kind, bool volume, int i, int n, RayStart& ray);
  /// dpp from the source's energy spread: unchanged, uniform or Gaussian.
  void ApplyEnergyDistribution(int distribution, RayStart& ray);
  /// Ray i of the external set, with x and y convolved with the source size when asked; dpp from
  /// the ray's energy.
  bool MakeExternalRay(int i, bool convolute, RayStart& ray);

  std::vector<ExternalRay> external;

private:
  TSystem& system_;
  TElement* first_ = nullptr;
  TElement* second_ = nullptr;
};

} // namespace pelmora
