/*
 * Holds the grid selection (1 .. n, or -1 for none) and turns each window action into a change to
 * the session's one system, then redraws the view through Refresh. Refresh is the one place that
 * pushes caption, file name, description, totals, grid and button states, and it also pulls
 * selected_ back when the system has shrunk. Adding, deleting, clearing, reordering or changing an
 * element's kind goes through StructureChanged, which rebuilds the screens' pages, tells the
 * session, and saves a backup; an edit that keeps the kind only tells the session.
 * CreateFromLayout builds a separate system and moves its elements in only after every element has
 * been added.
 */
#include "ui/editing/system_window_presenter.h"

#include "app/session.h"
#include "base/report.h"
#include "commands/params.h"
#include "files/records.h"
#include "files/system_file.h"
#include "model/element.h"
#include "model/system.h"
#include "screens/collector.h"
#include "ui/editing/element_editor.h"
#include "util/fileio.h"
#include "util/numtext.h"

#include <cstring>
#include <filesystem>

namespace pelmora {

SystemWindowPresenter::SystemWindowPresenter(Session& session, SystemWindowView& view)
    : session_(session), view_(view) {}

void SystemWindowPresenter::Refresh(bool save) {
  TSystem& system = session_.system();
  const std::string file = system.Filename();
  // Only the file's name, without its folders, goes into the caption.
  view_.SetCaption(file.empty() ? "Current system"
                                : "System definition window: " +
                                      std::filesystem::path(file).filename().string());
  view_.SetFileName(file);
  view_.SetDescription(system.Description());
  view_.SetTotals(system.Count(), FormatFixed(3, system.TotalLength()));
  if (save && system.Count() > 0) (void)session_.SaveBackup();
  const TpmParam& dictionary = session_.dictionary();
  // For example, with selected_ 5 and 3 elements left, row 3 becomes selected; an empty system
  // selects nothing.
  if (selected_ > system.Count()) selected_ = system.Count() > 0 ? system.Count() : -1;
  view_.SetGrid(SystemGrid(system,
                           [&dictionary](int code) {
                             const DictionaryEntry* e = dictionary.EntryByCode(code);
                             return e ? e->name : "#" + std::to_string(code);
                           }),
                selected_);
  const bool some = system.Count() > 0;
  // Save needs elements and a file name, Save as only elements, Delete a selection, ReOrder at
  // least two elements.
  view_.SetEnabled(some && !file.empty(), some, selected_ >= 1, system.Count() > 1);
}

void SystemWindowPresenter::Select(int row) {
  // A row of 0 or past the last element clears the selection.
  selected_ = row >= 1 && row <= session_.system().Count() ? row : -1;
  Refresh(false);
}

// The order matters: screens are rebuilt before the session is told, and Refresh(true) then saves
// the backup of the changed system.
void SystemWindowPresenter::StructureChanged(int select) {
  // Screens are rebuilt from the elements as they are now: none drawn from a deleted one.
  session_.screens().RebuildScreens();
  selected_ = select;
  session_.SystemChanged();
  Refresh(true);
}

void SystemWindowPresenter::AddEdited(std::unique_ptr<TElement> element) {
  TSystem& system = session_.system();
  // A negative result means the system refused the element; the message picks its reason from
  // whether the system is still empty.
  if (system.AddElement(element) < 0) {
    (void)ShowMessage(MessageKind::Warning, "Warning",
                      system.Count() == 0 ? "A system begins with its source: add the source first"
                                          : "A system has one source: the element was not added");
    Refresh(false);
    return;
  }
  StructureChanged(system.Count()); // a new screen gets its page there
}

void SystemWindowPresenter::Add() {
  auto element = std::make_unique<TElement>();
  SetNewElementDefaults(*element);
  // The number is one past the highest in use, so numbers 1, 2 and 5 give 6. Cancel discards the
  // element and leaves the system untouched.
  element->SetNumber(session_.system().MaxNumber() + 1);
  if (!view_.EditElement(*element, element->Number(), session_.system())) return;
  AddEdited(std::move(element));
}

void SystemWindowPresenter::Edit() {
  TSystem& system = session_.system();
  if (selected_ < 1 || selected_ > system.Count()) return;
  TElement& e = *system.ElementAt(selected_ - 1);
  // The kind is noted before editing, because the editor writes into the element in place.
  const int kind = e.Kind();
  if (!view_.EditElement(e, e.Number(), system)) return;
  e.UpdatePlacement();
  // A new ion or energy changes every lens's strength.
  if (e.Kind() == kKindSource) system.RefreshExcitations();
  // An element that became or stopped being a screen changes the screens' pages.
  if (e.Kind() != kind) {
    StructureChanged(selected_);
    return;
  }
  // Same kind: the screens keep their pages and no backup is saved.
  session_.SystemChanged();
  Refresh(false);
}

void SystemWindowPresenter::Clone() {
  TSystem& system = session_.system();
  if (selected_ < 1 || selected_ > system.Count()) return;
  // Row 1 always holds the source.
  if (selected_ == 1) {
    (void)ShowMessage(MessageKind::Warning, "Warning", "Can't clone the source");
    return;
  }
  const TElement& original = *system.ElementAt(selected_ - 1);
  if (original.Kind() == kKindLink) {
    (void)ShowMessage(MessageKind::Warning, "Warning", "Can't clone a LINK");
    return;
  }
  // The copy joins the system only if its editor ends with OK.
  auto copy = std::make_unique<TElement>(original);
  copy->SetNumber(system.MaxNumber() + 1);
  if (!view_.EditElement(*copy, copy->Number(), session_.system())) return; // Cancel: the copy goes
  AddEdited(std::move(copy));
}

void SystemWindowPresenter::Delete() {
  TSystem& system = session_.system();
  if (selected_ < 1 || selected_ > system.Count()) return;
  if (selected_ == 1) {
    (void)ShowMessage(MessageKind::Warning, "Warning", "Can't delete the source");
    return;
  }
  const TElement* e = system.ElementAt(selected_ - 1);
  if (ShowMessage(MessageKind::Confirmation, "Confirm", "Really remove " + e->ElementName() + "?",
                  MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  system.DeleteElement(e);
  // The selection moves to the row above, so deleting row 4 selects row 3.
  StructureChanged(selected_ - 1);
}

void SystemWindowPresenter::Clear() {
  // Only an explicit No stops here; any other answer goes on and empties the system.
  if (ShowMessage(MessageKind::Warning, "Warning", "Unsaved changes will be lost.  Continue?",
                  MessageButtons::YesNo) == MessageAnswer::No)
    return;
  session_.system().Clear();
  StructureChanged(-1);
}

void SystemWindowPresenter::ReOrder() {
  // With fewer than two elements there is nothing to order.
  if (session_.system().Count() < 2) return;
  session_.system().ReOrder();
  StructureChanged(selected_);
}

void SystemWindowPresenter::Open() {
  const std::string path = view_.AskOpenSystem();
  if (path.empty()) return;
  // A file that cannot be read is not adopted: the system and its file name stay.
  if (std::string why; !session_.OpenSystem(path, &why)) {
    (void)ShowMessage(MessageKind::Error, "Error", why);
    return;
  }
  // The selection is dropped because the rows now belong to another system.
  session_.screens().RebuildScreens();
  selected_ = -1;
  Refresh(false); // the session saved the backup of the opened system
}

void SystemWindowPresenter::TakeDescription() {
  // The typed description is copied into the system only here, just before it is written.
  session_.system().SetDescription(view_.Description());
}

void SystemWindowPresenter::Save() {
  TSystem& system = session_.system();
  // An empty system is never written.
  if (system.Count() == 0) return;
  TakeDescription();
  const std::string file = system.Filename();
  // Without a file, or from a legacy binary file (read, never written): Save as, with the
  // ".pvsx" beside the legacy file proposed.
  if (file.empty() || SaveBackPath(file) != file) {
    const std::string path = view_.AskSaveSystem(file.empty() ? std::string() : SaveBackPath(file));
    if (path.empty()) return;
    if (std::string why; !session_.SaveSystemAs(path, &why))
      (void)ShowMessage(MessageKind::Error, "Error", why);
    Refresh(false);
    return;
  }
  // The system's own file is overwritten with the same call Save as uses.
  if (std::string why; !session_.SaveSystemAs(file, &why))
    (void)ShowMessage(MessageKind::Error, "Error", why);
  Refresh(false);
}

void SystemWindowPresenter::SaveAs() {
  TSystem& system = session_.system();
  if (system.Count() == 0) return;
  TakeDescription();
  const std::string path = view_.AskSaveSystem(system.Filename());
  if (path.empty()) return;
  if (std::string why; !session_.SaveSystemAs(path, &why))
    (void)ShowMessage(MessageKind::Error, "Error", why);
  Refresh(false);
}

void SystemWindowPresenter::SaveGrid() {
  const std::string path = view_.AskSummaryFile();
  if (path.empty()) return;
  const TpmParam& dictionary = session_.dictionary();
  // The element names come from the same dictionary lookup as the grid's.
  const std::string text = SystemSummaryCsv(session_.system(), [&dictionary](int code) {
    const DictionaryEntry* e = dictionary.EntryByCode(code);
    return e ? e->name : "#" + std::to_string(code);
  });
  if (std::string why; !WriteFileAtomically(path, text.data(), text.size(), &why))
    (void)ShowMessage(MessageKind::Error, "Error",
                      "The system summary could not be written: " + why);
}

} // namespace pelmora

namespace pelmora {

bool SystemWindowPresenter::CreateFromLayout(const Layout& layout) {
  // Every question before anything is emptied: No leaves the current system as it was.
  if (ShowMessage(MessageKind::Warning, "Warning",
                  "This will overwrite the current system.  Continue?",
                  MessageButtons::YesNo) != MessageAnswer::Yes)
    return false;
  // A description that is empty or only spaces has no character other than ' ', so
  // find_first_not_of gives npos and the question is asked.
  if (layout.description.find_first_not_of(' ') == std::string::npos &&
      ShowMessage(MessageKind::Warning, "Warning", "The system description is blank.  Continue?",
                  MessageButtons::YesNo) != MessageAnswer::Yes)
    return false;
  TSystem& system = session_.system();
  // The new system is built apart with the current system's nuclides; the current one is not
  // touched until every entry has joined.
  TSystem fresh(system.nuclides());
  for (const LayoutEntry& entry : layout.entries) {
    auto element = std::make_unique<TElement>();
    SetNewElementDefaults(*element);
    element->cen = entry.centre;
    std::memcpy(element->sys.SysDescr, entry.descr, sizeof element->sys.SysDescr);
    // The last byte is forced to 0 so that SysDescr ends in a terminator even when entry.descr
    // fills every byte.
    element->sys.SysDescr[sizeof element->sys.SysDescr - 1] = 0;
    // strnlen keeps the read within the fixed buffers, which need not hold a terminator.
    const std::string name(entry.descr, strnlen(entry.descr, sizeof entry.descr));
    const std::string file(entry.file, strnlen(entry.file, sizeof entry.file));
    if (!file.empty()) {
      TElement loaded;
      std::string why;
      if (!ReadElementFile(loaded, file, &why)) {
        (void)ShowMessage(MessageKind::Error, "Error",
                          "The element file of \"" + name + "\" could not be read: " + why +
                              ". The current system is left as it was.");
        return false;
      }
      // The loaded definition takes the layout's description and placement from the new element,
      // and the combination is then copied back into the new element.
      loaded.sys = element->sys;
      static_cast<Placement&>(loaded) = static_cast<const Placement&>(*element);
      CopyElementDefinition(*element, loaded);
    } else {
      // A negative kind keeps the defaults' kind, and a length of zero or less keeps the default
      // length.
      if (entry.kind >= 0) element->SetKind(entry.kind, entry.fieldType);
      element->data.Order = entry.order;
      if (entry.length > 0) element->data.DesignLength = entry.length;
      element->SetNumber(fresh.MaxNumber() + 1);
      (void)view_.EditElement(*element, element->Number(), fresh);
    }
    element->placementDirty = true;
    // One refused element abandons the whole layout; the fresh system is dropped and the current
    // one stays as it was.
    if (fresh.AddElement(element) < 0) {
      (void)ShowMessage(
          MessageKind::Error, "Error",
          "\"" + name +
              "\" cannot join the system: a system begins with its one source. The current "
              "system is left as it was.");
      return false;
    }
  }
  // The new system takes the current one's place.
  system.Clear();
  system.ReplaceElements(fresh.TakeElements());
  system.SetDescription(layout.description);
  // An empty file name makes the next Save ask for one.
  system.SetFilename("");
  system.RefreshExcitations();
  // The new system opens with its first row selected, or none when it is empty.
  StructureChanged(system.Count() > 0 ? 1 : -1);
  return true;
}

} // namespace pelmora
