#pragma once
// `pelmora trace FILE`: a trace run from the command line, with the screens as tables, images,
// CSV lists or JSON.

#include "cli/cli_support.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pelmora {

struct RaySettings;
class TSystem;

/// The rays and the source (RayRequest), the solver, and what the command writes.
struct TraceCliOptions : RayRequest {
  std::string file;
  SolverOptions solver; ///< a settings block instead of the backup, accuracies, step, calls
  std::optional<std::uint64_t> seed;
  int threads = 0; ///< 0: every core
  bool yes = false;
  // Output.
  std::string pngDir, csvDir;
  std::vector<std::string> views;
  std::optional<int> pixels;
  std::string colourMap;
  bool showAll = false;
  bool equalScales = false;  ///< one range for both axes of an image
  bool rawPng = false;       ///< the bare pixel image, without axes and labels
  std::vector<double> range; ///< manual ranges H V
  double offset = 0;         ///< m
  int filterScreen = 0;      ///< element number of the filter's reference screen
  std::string filterShape = "square";
  double filterWidth = 1.0;
  bool json = false;
  bool progress = true;
  // The beam-envelope picture (pelmora envelope).
  bool envelope = false; ///< the envelope command: a picture or a beam-size table
  std::string svg;
  std::string sizeCsv; ///< the beam-size table along z
  int sizeRows = 201;  ///< its rows
  int svgWidth = 1200, svgHeight = 800;
  std::string svgStyle = "figure"; ///< figure (print) or window (the desktop window's look)
  std::vector<double> zRange;      ///< manual z range, m
  std::optional<double> yRange;    ///< manual full height of the panels, um
  bool noPlanes = false;
};

/// Adds the subcommand; its options land in `o`.
CLI::App* AddTraceCommand(CLI::App& app, TraceCliOptions& o);
/// `pelmora envelope FILE --svg OUT`: the same run, drawn as the beam-envelope window draws it.
CLI::App* AddEnvelopeCommand(CLI::App& app, TraceCliOptions& o);
/// Runs it: 0 done, 1 bad input or a refused run, 130 stopped with Ctrl-C.
int TraceCommand(TraceCliOptions o, std::ostream& out, std::ostream& err);

} // namespace pelmora
