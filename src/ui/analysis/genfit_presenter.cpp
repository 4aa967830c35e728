/*
 * Converts an aberration-fit set-up between its stored record and the strings of the variables
 * grid, and manages the fit history kept in the system. Show remembers the record it displayed in
 * shown_, so that Read, and Prepare, which starts from that record, keep exact Range and Mean
 * values wherever the grid still shows that record's text. Prepare checks the typed set-up, makes
 * it current, pushes it to the history and snapshots the system's values. RestoreValues puts that
 * snapshot back and does something only after a successful Prepare.
 */
#include "ui/analysis/genfit_presenter.h"

#include "model/element.h"
#include "util/numtext.h"

#include <cstring>

namespace pelmora {

GenFitPresenter::GenFitPresenter(TSystem& system, const TpmParam& dictionary)
    : system_(system), dictionary_(dictionary) {}

std::vector<std::string> GenFitPresenter::Screens() const {
  return ScreenNamesOf(system_);
}

GenFitFields GenFitPresenter::Show(const GenFitRun& run) const {
  // shown_ is mutable so that this const method can record which record the fields came from, for
  // Read and Prepare to compare against later.
  shown_ = run;
  GenFitFields f;
  f.description = std::string(run.descr, strnlen(run.descr, sizeof run.descr));
  const std::vector<int> screens = ScreenNumbersOf(system_);
  // When no screen number matches, f.screen keeps its default 0; when several match, the last one
  // wins because the loop does not stop.
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (screens[i] == run.screenNo) f.screen = int(i);
  f.rows = GenFitRows(run, dictionary_);
  return f;
}

bool GenFitPresenter::Read(const GenFitFields& f, GenFitRun& run) const {
  const std::vector<int> screens = ScreenNumbersOf(system_);
  // An index outside the screen list gives ReadGenFitForm screen number 0.
  const int screenNo =
      f.screen >= 0 && std::size_t(f.screen) < screens.size() ? screens[std::size_t(f.screen)] : 0;
  // Copied before ReadGenFitForm overwrites run, because the grid text is compared with the rows
  // this old record would show.
  const GenFitRun before = run;
  if (!ReadGenFitForm(f.description, screenNo, f.rows, dictionary_, system_, run)) return false;
  // A Range or Mean still showing the record's text keeps the record's exact value.
  const std::vector<GenFitRow> shown = GenFitRows(before, dictionary_);
  // Only rows that exist in the new set-up, in the shown rows and in the old record are compared.
  for (int m = 0; m < run.nVar && std::size_t(m) < shown.size() && m < before.nVar; ++m) {
    const GenFitRow& row = f.rows[std::size_t(m)];
    // Names are compared upper-cased; a row now naming a different variable keeps its newly parsed
    // values.
    if (UpperText(row.name) != UpperText(shown[std::size_t(m)].name)) continue;
    if (row.range == shown[std::size_t(m)].range) run.var[m].range = before.var[m].range;
    if (row.mean == shown[std::size_t(m)].mean) run.var[m].mean = before.var[m].mean;
  }
  return true;
}

std::string GenFitPresenter::TotalRays(const GenFitFields& f) const {
  GenFitRun run;
  // Reads into a fresh set-up, so an unreadable grid reports zero rays instead of an error.
  if (!Read(f, run)) return "Total rays: 0";
  return "Total rays: " + std::to_string(GenFitRayCount(run));
}

bool GenFitPresenter::AddRow(GenFitFields& f) const {
  if (int(f.rows.size()) >= kGenFitMaxVars) return false;
  GenFitRow row;
  if (!f.rows.empty()) {
    // The new row copies the last row's settings, with the name cleared for the user to type.
    row = f.rows.back();
    row.name.clear();
  } else {
    row = {"", "3", "0.10000", "0.00000", "0"};
  }
  f.rows.push_back(row);
  return true;
}

void GenFitPresenter::DeleteRow(GenFitFields& f, int row) const {
  // An index outside the rows is ignored.
  if (row >= 0 && row < int(f.rows.size())) f.rows.erase(f.rows.begin() + row);
}

std::vector<HistoryItem> GenFitPresenter::History() const {
  std::vector<HistoryItem> items;
  for (int i = 0; i < int(system_.fitHistory.size()); ++i) {
    const GenFitRun& r = system_.fitHistory[std::size_t(i)];
    const std::string text(r.descr, strnlen(r.descr, sizeof r.descr));
    // Records with an empty description are left out, so a list position and a record index can
    // differ; each item keeps the index in fitHistory.
    if (!text.empty()) items.push_back({text, i});
  }
  return items;
}

GenFitFields GenFitPresenter::Load(int recordIndex) const {
  // An index outside the history falls back to the current set-up.
  if (recordIndex < 0 || recordIndex >= int(system_.fitHistory.size())) return Current();
  return Show(system_.fitHistory[std::size_t(recordIndex)]);
}

void GenFitPresenter::ClearItem(int recordIndex) {
  system_.HistoryDelete(TSystem::kHistoryFit, recordIndex);
}

void GenFitPresenter::ClearList() {
  system_.HistoryClear(TSystem::kHistoryFit);
}

bool GenFitPresenter::Prepare(const GenFitFields& f, GenFitRun& run, std::string* why) {
  // Reading over the shown record lets unchanged Range and Mean cells keep its exact values.
  GenFitRun read = shown_;
  if (!Read(f, read)) {
    if (why) *why = "ReadForm error";
    return false;
  }
  if (read.nVar == 0) {
    if (why) *why = "No variables to fit";
    return false;
  }
  if (const std::string refusal = CheckGenFitRun(read, system_); !refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }
  run = read;
  // Made current and pushed to history before the snapshot.
  system_.fitCurrent = run;
  system_.HistoryPush(run);
  // What the scan changes comes back from here, not from a backup file that may be older.
  saved_ = std::make_unique<SystemValues>(system_);
  return true;
}

void GenFitPresenter::RestoreValues() {
  if (saved_) saved_->Restore();
  // Reset so that a second call does nothing.
  saved_.reset();
}

} // namespace pelmora
