/*
 * Converts between the stored optimiser set-up (OptimRun) and the text and index fields the dialog
 * edits, and lists the system's screens and history records. Show and Current turn a record into
 * fields. Prepare goes the other way: it checks every field and writes the system only once all of
 * them pass. The fields name a screen by its position among the screen elements, while the record
 * keeps the element number, so ScreenNumbersOf and ScreenNamesOf must walk the elements in the
 * same order for an index to mean the same screen in both.
 */
#include "ui/analysis/optimiser_presenter.h"

#include "commands/params.h"
#include "model/element.h"
#include "model/system.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelmora {

OptimiserPresenter::OptimiserPresenter(TSystem& system, const TpmParam& dictionary)
    : system_(system), dictionary_(dictionary) {}

// The position of each number here is the screen index that OptimiserFields::screen holds; the
// order matches ScreenNamesOf, which walks the same elements with the same test.
std::vector<int> ScreenNumbersOf(const TSystem& system) {
  std::vector<int> numbers;
  for (int i = 0; i < system.Count(); ++i)
    if (system.ElementAt(i)->Kind() == kKindScreen)
      numbers.push_back(system.ElementAt(i)->Number());
  return numbers;
}

std::vector<std::string> ScreenNamesOf(const TSystem& system) {
  std::vector<std::string> names;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    if (e.Kind() == kKindScreen) names.push_back(e.ElementName() + " " + e.sys.SysDescr);
  }
  return names;
}

std::vector<std::string> OptimiserPresenter::Screens() const {
  return ScreenNamesOf(system_);
}

OptimiserFields OptimiserPresenter::Show(const OptimRun& run) const {
  OptimiserFields f;
  // descr is a fixed char array that may fill up without a terminator, so strnlen bounds the read
  // to the array's size.
  f.description = std::string(run.descr, strnlen(run.descr, sizeof run.descr));
  // A goal outside 0 to kOptimGoalCount-1 shows as the first goal rather than an index the combo
  // box lacks.
  f.goal = run.goal >= 0 && run.goal < kOptimGoalCount ? run.goal : 0;
  const std::vector<int> screens = ScreenNumbersOf(system_);
  f.screen = 0;
  // No match leaves the first screen selected; if two screens share the number, the later one
  // wins.
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (screens[i] == run.screenNo) f.screen = int(i);
  f.condition = run.condition >= 0 && run.condition <= 2 ? run.condition : 0;
  f.v0 = FormatFixed(3, run.target[0]);
  f.v1 = FormatFixed(3, run.target[1]);
  const double scale = OptimGoalScale(run);
  // Inverts Prepare's mapping by thresholds: a scale of 1 gives Low (0), 1e3 gives Normal (1) and
  // 1e6 gives High (2).
  f.sensitivity = scale < 10 ? 0 : scale < 1e4 ? 1 : 2;
  f.params = OptimParamNames(dictionary_, run);
  f.range = std::clamp(run.range, 0, 2);
  f.maxIt = std::to_string(run.maxIt);
  f.accuracy = std::clamp(run.accuracy, 0, 2);
  f.shape = run.Shape == 1 ? 1 : 0;
  f.selection = run.Selection == 1 ? 1 : 0;
  // Shows at least 4 rays, the lowest count Prepare accepts.
  f.rays = std::to_string(std::max(4, run.nRays));
  f.diam = FormatFixed(1, run.diam);
  f.div = FormatFixed(4, run.div);
  return f;
}

OptimiserFields OptimiserPresenter::Current() const {
  // A system that never had a set-up: one that can work, as the command line starts it (range
  // Narrow, accuracy High, the ray set of the source's size), not the blank record.
  OptimRun run = system_.optimCurrent;
  if (IsBlankOptimRun(run)) {
    SetNewOptimRunSteps(run);
    (void)TakeSourceRaySize(run, system_);
  }
  return Show(run);
}

std::vector<HistoryItem> OptimiserPresenter::History() const {
  std::vector<HistoryItem> items;
  // Records with an empty description are skipped, but the others keep their true index i, so Load
  // and ClearItem act on the record the list item shows.
  for (int i = 0; i < int(system_.optimHistory.size()); ++i) {
    const OptimRun& r = system_.optimHistory[std::size_t(i)];
    const std::string text(r.descr, strnlen(r.descr, sizeof r.descr));
    if (!text.empty()) items.push_back({text, i});
  }
  return items;
}

OptimiserFields OptimiserPresenter::Load(int recordIndex) const {
  // An index outside the history, such as -1 for no selection, gives the current set-up instead.
  if (recordIndex < 0 || recordIndex >= int(system_.optimHistory.size())) return Current();
  return Show(system_.optimHistory[std::size_t(recordIndex)]);
}

void OptimiserPresenter::ClearItem(int recordIndex) {
  system_.HistoryDelete(TSystem::kHistoryOptim, recordIndex);
}

void OptimiserPresenter::ClearList() {
  system_.HistoryClear(TSystem::kHistoryOptim);
}

bool OptimiserPresenter::AddParam(std::vector<std::string>& list, const std::string& text,
                                  std::string* why) const {
  // The limit is checked before the text, so a full list reports the limit even for blank input.
  if (int(list.size()) >= kOptimMaxParams) {
    if (why) *why = "Parameter limit exceeded";
    return false;
  }
  // Blank or all-space text fails without a reason, and why is left as it was.
  if (text.find_first_not_of(' ') == std::string::npos) return false;
  ParsedCommand cmd;
  // Upper-casing makes the name case-blind; only a parse that resolves to an element's parameter
  // is accepted.
  if (dictionary_.Parse(UpperText(text), system_, &cmd, nullptr) != kParseElement) {
    if (why) *why = "Parameter error";
    return false;
  }
  ParamRef ref;
  ref.code = cmd.code;
  ref.first = cmd.first;
  // One element only, so the range ends where it starts.
  ref.last = cmd.first;
  list.push_back(OptimParamName(dictionary_, ref));
  return true;
}

bool OptimiserPresenter::Prepare(const OptimiserFields& f, OptimRun& run, std::string* why) {
  // Starts from a fresh record so nothing from an earlier set-up carries into fields that are not
  // set below.
  run = OptimRun{};
  // Copies at most sizeof descr - 1 bytes, so a longer description is cut short.
  const std::size_t n = std::min(f.description.size(), sizeof run.descr - 1);
  std::memcpy(run.descr, f.description.data(), n);
  run.goal = f.goal;
  const std::vector<int> screens = ScreenNumbersOf(system_);
  run.screenNo =
      f.screen >= 0 && std::size_t(f.screen) < screens.size() ? screens[std::size_t(f.screen)] : 0;
  run.condition = f.condition;
  // Reports which field failed by its caption, for example: Target V0: "abc" is not a number.
  const auto number = [&](const std::string& text, const char* caption, double& value) {
    if (ParseWholeReal(text, value)) return true;
    if (why) *why = std::string(caption) + ": \"" + text + "\" is not a number";
    return false;
  };
  int rays = 0, maxIt = 0;
  // The || chain stops at the first bad field, so only that field is named.
  if (!number(f.v0, "Target V0", run.target[0]) || !number(f.v1, "Target V1", run.target[1]) ||
      !number(f.diam, "Diam (um)", run.diam) || !number(f.div, "Div (mr)", run.div))
    return false;
  if (!ParseWholeInt(f.rays, rays) || rays < 4 || rays > 1000000) {
    if (why) *why = "Rays: \"" + f.rays + "\" is not a whole number of 4 to 1000000";
    return false;
  }
  if (!ParseWholeInt(f.maxIt, maxIt) || maxIt < 0) {
    if (why) *why = "Maximum iterations: \"" + f.maxIt + "\" is not a whole number of 0 or more";
    return false;
  }
  run.nRays = rays;
  run.maxIt = maxIt;
  run.range = f.range;
  run.accuracy = f.accuracy;
  run.Shape = f.shape;
  run.Selection = f.selection;
  run.ScaleFactor = OptimStepScale(f.range);
  // Sensitivity 0, 1 and 2 become goal scales 1, 1e3 and 1e6.
  run.GoalScale = f.sensitivity == 0 ? 1 : f.sensitivity == 1 ? 1e3 : 1e6;
  if (!FillOptimParams(run, f.params, dictionary_, system_, why)) return false;
  // An empty refusal means the set-up is accepted.
  if (const std::string refusal = CheckOptimRun(run, system_, dictionary_); !refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }
  // The system changes only after every check has passed; a failure leaves run partly filled and
  // the system untouched.
  system_.optimCurrent = run;
  system_.HistoryPush(run);
  return true;
}

} // namespace pelmora
