#pragma once
// Aberration coefficients by an exact polynomial fit: one ray for every point of a regular grid
// over up to ten variables (start coordinates of the ray or element parameters), then the
// polynomial in those variables that reproduces x, y, th and ph of every ray on one screen.
// The coefficients, grouped by total order, are the system's aberration coefficients.

#include "model/runs.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

class ProcessGroup;
class RayPlotData;
class ScreenCollector;
class StopControl;
class TSystem;
class TpmOptics;
class TpmParam;

constexpr int kGenFitMaxVars = 10;
/// The most rays a fit takes: its T x T matrix of extended values (and the solver's copy) must
/// stay within memory, 256 MiB each at this bound.
constexpr std::int64_t kGenFitMaxRays = 4096;
/// The coefficient file's record.
constexpr std::size_t kVeskRecordSize = 1680;

[[nodiscard]] inline int GenFitSteps(const GenFitVar& v) {
  return int(std::uint32_t(v.nRays) & 0xFFFFu);
}
[[nodiscard]] inline int GenFitMaxOrder(const GenFitVar& v) {
  return int(std::uint32_t(v.nRays) >> 16);
}
[[nodiscard]] inline std::int32_t GenFitPack(int steps, int maxOrder) {
  return std::int32_t((std::uint32_t(maxOrder) << 16) | (std::uint32_t(steps) & 0xFFFFu));
}

/// T, the product of the Steps of the used variables, in 64 bits (0 without variables).
[[nodiscard]] std::int64_t GenFitRayCount(const GenFitRun& run);

/// One row of the dialog's variable grid, as typed.
struct GenFitRow {
  std::string name, steps, range, mean, maxOrder;
};

/// Reads the grid into a set-up: an empty name ends the list (an error unless no later row has
/// a name), names must be in the dictionary, Steps an integer from 2 to 65535, Range and Mean
/// numbers, Max order an integer 0..65535 (0 when empty); at most ten rows. False on any failure
/// (the dialog's "ReadForm error"), with `out` unchanged.
bool ReadGenFitForm(const std::string& descr, int screenNo, const std::vector<GenFitRow>& rows,
                    const TpmParam& dictionary, const TSystem& system, GenFitRun& out);
/// The rows of a set-up as the grid shows them (Range and Mean with 5 decimals).
[[nodiscard]] std::vector<GenFitRow> GenFitRows(const GenFitRun& run, const TpmParam& dictionary);

/// Why a set-up cannot run, or an empty text: a bad variable (Steps below 2), a screen number
/// that names no screen, more than kGenFitMaxRays rays.
[[nodiscard]] std::string CheckGenFitRun(const GenFitRun& run, const TSystem& system);

enum GenFitStatus : int {
  kGenFitDone = 0,
  kGenFitStopped = 1,  ///< the user stopped the scan: no fit
  kGenFitRefused = -1, ///< CheckGenFitRun failed
  kGenFitMissed = -2,  ///< a ray did not reach the screen: no fit
  kGenFitNoVariables = -3,
};

/// A fit's results: per ray the variable values and screen coordinates, per term its exponents
/// (the grid indices of the ray of the same number) and its four coefficients (x, y, th, ph).
struct GenFitResult {
  int status = kGenFitNoVariables;
  int nVar = 0;
  std::int64_t rays = 0;
  std::vector<double> values;                ///< rays x nVar
  std::vector<std::array<double, 4>> screen; ///< rays
  std::vector<int> exponents;                ///< rays x nVar
  std::vector<std::array<double, 4>> coeffs; ///< terms
  std::string message;                       ///< why the scan ended early
};

/// What a scan works with; stop control and plot may be absent.
struct GenFitContext {
  TSystem* system = nullptr;
  TpmOptics* tracer = nullptr;
  const TpmParam* dictionary = nullptr;
  ScreenCollector* screens = nullptr;
  StopControl* stop = nullptr;
  RayPlotData* plot = nullptr;
  bool livePlot = false;
  /// Threads that trace the scan's rays (not with the live plot); the fit is the same for any
  /// number.
  int threads = 1;
  /// When given with more than one process, the processes share the scan's rays (each traces
  /// its share, the root gathers them in order) and only the root fits: the others return from a
  /// completed scan with the status and no coefficients.
  ProcessGroup* group = nullptr;
};

/// The scan and the fit. Element parameters are left at the last grid point (the caller
/// restores the system); slits and tubes are off during the scan and restored after it.
GenFitResult RunGenFit(const GenFitRun& run, GenFitContext& context);

/// The polynomial of a fit at a point (one value per variable): x, y, th, ph.
[[nodiscard]] std::array<double, 4> EvaluateGenFit(const GenFitResult& fit, const double* point);

using TextGrid = std::vector<std::vector<std::string>>;

/// The order limit: the sum of the Max orders, where 0 or Steps and more count as Steps - 1.
[[nodiscard]] int GenFitOrderLimit(const GenFitRun& run);
/// A term's label, e.g. "TH1^2 PH1" (empty for the constant term).
[[nodiscard]] std::string GenFitTermLabel(const GenFitRun& run, const TpmParam& dictionary,
                                          const int* exponents);
/// The coefficient grid: headers "", "X", "Y", "th", "ph"; per order an "Order o" row and its
/// terms in term order (5 significant digits).
[[nodiscard]] TextGrid CoefficientGrid(const GenFitRun& run, const GenFitResult& fit,
                                       const TpmParam& dictionary);
/// The ray grid: the variables' names, "X um", "Y um", "TH mr", "PH mr"; a row per ray.
[[nodiscard]] TextGrid RayGrid(const GenFitRun& run, const GenFitResult& fit,
                               const TpmParam& dictionary);

/// The grid as comma-separated lines ending in CR LF; cells with a blank, comma, double quote
/// or control character are quoted with inner quotes doubled.
[[nodiscard]] std::string GridCsv(const TextGrid& grid);

/// The coefficient file's record from the coefficient grid (values read back from its text).
/// Rows with a TH1 or PH1 power above 5 are skipped.
[[nodiscard]] std::array<std::uint8_t, kVeskRecordSize> VeskRecord(const TextGrid& coefficients,
                                                                   const std::string& path,
                                                                   const std::string& description,
                                                                   const std::string& systemFile);
/// Writes the record at the start of the file (created when missing; later bytes kept).
bool WriteVeskFile(const std::string& path, const std::array<std::uint8_t, kVeskRecordSize>& record,
                   std::string* error = nullptr);

} // namespace pelmora
