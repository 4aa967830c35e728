#pragma once
// The aberration-fit dialog's logic ("GenFit - Aberration calculation"): the set-up as the
// variables grid and back, its rules for adding and deleting rows, the history (items carry
// their record's index), and the values a scan changes, kept in memory to be put back after it.

#include "analysis/genfit.h"
#include "model/runs.h"
#include "model/system.h"
#include "ui/analysis/optimiser_presenter.h"

#include <memory>
#include <string>
#include <vector>

namespace pelmora {

class TpmParam;

struct GenFitFields {
  std::string description;
  int screen = 0; ///< index in Screens()
  std::vector<GenFitRow> rows;
};

class GenFitPresenter {
public:
  GenFitPresenter(TSystem& system, const TpmParam& dictionary);

  [[nodiscard]] std::vector<std::string> Screens() const;
  [[nodiscard]] GenFitFields Show(const GenFitRun& run) const;
  [[nodiscard]] GenFitFields Current() const { return Show(system_.fitCurrent); }
  /// "Total rays: T" for the rows (0 while they cannot be read).
  [[nodiscard]] std::string TotalRays(const GenFitFields& f) const;
  /// The grid read into a set-up (in place of `run`, whose exact Range and Mean stay where the
  /// grid still shows them); false ("ReadForm error") with nothing changed.
  bool Read(const GenFitFields& f, GenFitRun& run) const;
  /// "Add": a row copying the one above (Steps, Range, Mean, Max order); false at ten rows.
  bool AddRow(GenFitFields& f) const;
  /// "Delete": the row removed, the later ones move up.
  void DeleteRow(GenFitFields& f, int row) const;

  [[nodiscard]] std::vector<HistoryItem> History() const;
  [[nodiscard]] GenFitFields Load(int recordIndex) const;
  void ClearItem(int recordIndex);
  void ClearList();

  /// Start: the set-up read and checked; false with the message ("ReadForm error", too many
  /// rays ...). Otherwise it becomes the current set-up, joins the history, and the values the
  /// scan will change are kept in memory.
  bool Prepare(const GenFitFields& f, GenFitRun& run, std::string* why);
  /// After the scan: every element's values as they were at Prepare.
  void RestoreValues();

private:
  TSystem& system_;
  const TpmParam& dictionary_;
  std::unique_ptr<SystemValues> saved_;
  /// The record the fields were last shown from (its exact values).
  mutable GenFitRun shown_;
};

} // namespace pelmora
