#pragma once
// The optimiser dialog's logic ("New optimiser"): the set-up as the dialog's fields, the goal's
// target fields, the list of parameters to vary, the history of set-ups (each list item carries
// its record's index, so that equal descriptions never make an item act on another record),
// and the set-up a Start runs.

#include "analysis/optimiser.h"
#include "model/runs.h"

#include <string>
#include <vector>

namespace pelmora {

class TSystem;
class TpmParam;

struct OptimiserFields {
  std::string description;
  int goal = 0;
  int screen = 0; ///< index in Screens()
  int condition = 0;
  std::string v0 = "0.000", v1 = "0.000";
  int sensitivity = 1; ///< 0 Low (x 1), 1 Normal (x 1e3), 2 High (x 1e6)
  std::vector<std::string> params;
  int range = 1; ///< 0 Wide, 1 Normal, 2 Narrow
  std::string maxIt = "0";
  int accuracy = 1;  ///< 0 Low, 1 Normal, 2 High
  int shape = 0;     ///< 0 "Rect.", 1 "Ellipt."
  int selection = 0; ///< 0 "Step.", 1 "Rand."
  std::string rays = "4", diam = "0.0", div = "0.0000";
  bool livePlot = true;
};

struct HistoryItem {
  std::string text; ///< the description
  int index = 0;    ///< the record's position in the history
};

/// The screens of a system: their element numbers, and their names ("SCR9 Image plane").
[[nodiscard]] std::vector<int> ScreenNumbersOf(const TSystem& system);
[[nodiscard]] std::vector<std::string> ScreenNamesOf(const TSystem& system);

class OptimiserPresenter {
public:
  OptimiserPresenter(TSystem& system, const TpmParam& dictionary);

  /// The screens of the system by name ("SCR9 Image plane").
  [[nodiscard]] std::vector<std::string> Screens() const;
  /// A set-up as the fields show it.
  [[nodiscard]] OptimiserFields Show(const OptimRun& run) const;
  /// The system's current set-up; for a system that never had one, a set-up that can work:
  /// range Narrow, accuracy High and the ray set of the source's size.
  [[nodiscard]] OptimiserFields Current() const;
  /// Every history record with a description, newest first, with its index.
  [[nodiscard]] std::vector<HistoryItem> History() const;
  [[nodiscard]] OptimiserFields Load(int recordIndex) const;
  void ClearItem(int recordIndex);
  void ClearList();

  /// Adds a parameter by name to the list, as the dictionary names it ("exc5" -> "EXC05");
  /// false with "Parameter limit exceeded" (ten already) or "Parameter error" (unknown name).
  bool AddParam(std::vector<std::string>& list, const std::string& text, std::string* why) const;

  /// Start: the set-up from the fields, the parameters' current values as start values. False
  /// with the warning ("No variable parameters defined", a start value near zero, a field that
  /// is not a number); otherwise it becomes the system's current set-up and joins the history.
  bool Prepare(const OptimiserFields& fields, OptimRun& run, std::string* why);

private:
  TSystem& system_;
  const TpmParam& dictionary_;
};

} // namespace pelmora
