#pragma once
// `pelmora optimise`, `pelmora genfit` and `pelmora envelope`: the analysis tools of the desktop
// program's dialogs, run on a system file from the command line.

#include "app/run_requests.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pelmora {

struct OptimRun;
class TSystem;
class TpmParam;

/// The set-up (OptimRequest), where it comes from, and what the command writes.
struct OptimiseCliOptions : OptimRequest {
  std::string file;
  std::optional<int> run; ///< a history entry (0 the newest) instead of the current set-up
  std::string settings;
  std::optional<unsigned long long> seed;
  std::string outFile;
  bool inPlace = false;
  bool force = false;
  bool json = false;
  bool progress = true;
  int threads = 0;               ///< threads of an evaluation's rays; 0: every core
  std::optional<int> integrator; ///< instead of the settings block's
};

CLI::App* AddOptimiseCommand(CLI::App& app, OptimiseCliOptions& o);
/// 0 done, 1 bad input or a refused run, 130 stopped with Ctrl-C (the best point is written).
int OptimiseCommand(const OptimiseCliOptions& o, std::ostream& out, std::ostream& err);

struct GenFitCliOptions {
  std::string file;
  std::optional<int> run;
  std::optional<std::string> descr;
  std::optional<int> screen;
  std::vector<std::string> vars; ///< NAME,STEPS,RANGE,MEAN[,MAXORDER]
  std::string settings;
  std::string coeffsCsv, raysCsv, vesk;
  bool json = false;
  bool progress = true;
  bool check = false; ///< fit again over half the ranges and print how far each coefficient moved
  int threads = 0;    ///< threads of the scan; 0: every core
  std::optional<int> integrator; ///< instead of the settings block's
};

CLI::App* AddGenFitCommand(CLI::App& app, GenFitCliOptions& o);
/// Prints the coefficient grid and writes the exports; the system file is not changed.
/// 0 done, 1 bad input or no fit, 130 stopped with Ctrl-C.
int GenFitCommand(const GenFitCliOptions& o, std::ostream& out, std::ostream& err);

} // namespace pelmora
