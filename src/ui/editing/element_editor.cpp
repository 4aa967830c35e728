#include "ui/editing/element_editor.h"

#include "files/records.h"
#include "model/element.h"
#include "model/system.h"
#include "ui/editing/detail_editors.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace pelmora {

namespace {

void CopyText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

void SetNewElementDefaults(TElement& e) {
  e.data.ElType = -1;
  e.data.Order = 2;
  e.data.DesignLength = 0.1;
  e.data.Radius = 7.5;
  e.data.v[0] = 13;
}

void CopyElementDefinition(TElement& into, const TElement& from) {
  into.data = from.data;
  into.sys = from.sys;
  static_cast<Placement&>(into) = static_cast<const Placement&>(from);
  into.placementDirty = true;
  into.ClearMultipoles();
  for (int i = 0; i < from.MultipoleCount(); ++i)
    (void)into.AddMultipole(from.Multipole(i));
  into.strength = from.strength;
  into.coef = from.coef;
}

ElementEditorPresenter::ElementEditorPresenter(TElement* element, bool inSystem,
                                               const TSystem* system)
    : element_(element), inSystem_(inSystem && system), system_(system) {
  if (element_) {
    copy_ = std::make_unique<TElement>(*element_);
    copy_->strength = element_->strength;
    copy_->coef = element_->coef;
  } else {
    // A new element: its kind is chosen later, with the editor's defaults.
    copy_ = std::make_unique<TElement>();
    SetNewElementDefaults(*copy_);
  }
  ShowCopy();
}

ElementEditorPresenter::~ElementEditorPresenter() = default;

double ElementEditorPresenter::AngleFactor() const {
  return degrees_ ? 0.18 / M_PI : 1.0;
}

void ElementEditorPresenter::ShowCopy() {
  const TElement& e = *copy_;
  ElementEditorValues v;
  v.kind = e.Kind();
  v.description = std::string(e.data.Descr, strnlen(e.data.Descr, sizeof e.data.Descr));
  v.fieldType = e.data.MagElec;
  v.order = e.data.Order;
  v.length = e.data.DesignLength;
  v.radius = e.data.Radius;
  // The turns per pole of a magnetic multipole live in its first value; 0 is shown as 13.
  v.turns = e.data.v[0] == 0 ? 13 : e.data.v[0];
  v.cen = e.cen;
  v.axialRot = e.axialRot * AngleFactor();
  v.sysDescr = std::string(e.sys.SysDescr, strnlen(e.sys.SysDescr, sizeof e.sys.SysDescr));
  for (int i = 0; i < 3; ++i) {
    v.translation[i] = e.deltaP[i];
    v.rotation[i] = e.deltaR[i] * AngleFactor();
  }
  v.excitation = e.sys.exc;
  values_ = v;
}

void ElementEditorPresenter::SetValues(const ElementEditorValues& v) {
  if (!(v == values_)) changed_ = true;
  values_ = v;
}

void ElementEditorPresenter::SetDegrees(bool degrees) {
  if (degrees == degrees_) return;
  // Shown = stored x factor: mr shows the stored number, degrees stored x 0.18 / pi.
  const double before = AngleFactor();
  degrees_ = degrees;
  const double scale = AngleFactor() / before;
  values_.axialRot *= scale;
  for (double& r : values_.rotation)
    r *= scale;
}

void ElementEditorPresenter::TakeValues(TElement& e) const {
  const ElementEditorValues& v = values_;
  CopyText(e.data.Descr, sizeof e.data.Descr, v.description);
  if (v.kind >= 0) {
    e.SetKind(v.kind, v.fieldType);
  } else {
    e.data.ElType = -1;
    e.data.MagElec = v.fieldType;
  }
  e.data.Order = v.order;
  e.data.DesignLength = v.length;
  e.data.Radius = v.radius;
  if (v.kind == 2 && v.fieldType == 0) e.data.v[0] = v.turns;
  if (inSystem_) {
    CopyText(e.sys.SysDescr, sizeof e.sys.SysDescr, v.sysDescr);
    e.cen = v.cen;
    e.axialRot = v.axialRot / AngleFactor();
    for (int i = 0; i < 3; ++i) {
      e.deltaP[i] = v.translation[i];
      e.deltaR[i] = v.rotation[i] / AngleFactor();
    }
    if (v.kind == kKindMultipole) e.sys.exc = v.excitation;
    e.placementDirty = true;
  }
}

bool ElementEditorPresenter::LoadFromFile(const std::string& path, std::string* why) {
  // Into a scratch element first: a file that breaks off leaves the copy as it was.
  TElement scratch;
  if (!ReadElementFile(scratch, path, why)) return false;
  // What belongs to the system stays the element's own.
  scratch.sys = copy_->sys;
  static_cast<Placement&>(scratch) = static_cast<const Placement&>(*copy_);
  CopyElementDefinition(*copy_, scratch);
  ShowCopy();
  changed_ = false;
  return true;
}

bool ElementEditorPresenter::SaveToFile(const std::string& path, std::string* why) {
  TakeValues(*copy_);
  const std::string name = std::filesystem::path(path).filename().string();
  CopyText(copy_->data.Filename, sizeof copy_->data.Filename, name);
  if (!WriteElementFile(*copy_, path, why)) return false; // the changed flag stays
  changed_ = false;
  return true;
}

int ElementEditorPresenter::BeginDetails() {
  const int before = copy_->Kind();
  detailsOfNew_ = before < 0;
  TakeValues(*copy_);
  // A kind chosen now (for a new element, or in place of another) starts from its defaults.
  if (copy_->Kind() >= 0 && copy_->Kind() != before) FillKindDefaults(*copy_);
  const int kind = copy_->Kind();
  if (DetailDialogOf(kind) != DetailDialog::None) return kind;
  // No details to edit: a new element keeps the kind that was chosen.
  detailsOfNew_ = false;
  ShowCopy();
  return -1;
}

void ElementEditorPresenter::EndDetails(bool ok, bool changed) {
  if (ok) changed_ = changed_ || changed;
  if (!ok && detailsOfNew_) copy_->data.ElType = -1;
  detailsOfNew_ = false;
  ShowCopy();
}

bool ElementEditorPresenter::Ok(std::string* why) {
  TElement candidate(*copy_);
  TakeValues(candidate);
  if (candidate.Kind() < 0) {
    if (why) *why = "Choose the element's type";
    return false;
  }
  if (inSystem_ && element_) {
    // The source is the system's first element; an element not yet in the system becomes the
    // source exactly when the system is still empty.
    bool listed = false;
    for (int i = 0; i < system_->Count(); ++i)
      listed = listed || system_->ElementAt(i) == element_;
    const bool isSource = listed ? system_->ElementAt(0) == element_ : system_->Count() == 0;
    if (isSource && candidate.Kind() != kKindSource) {
      if (why)
        *why = listed ? "The source stays the source: element 1 cannot become another kind"
                      : "A system begins with its source: element 1 is a source";
      return false;
    }
    if (!isSource && candidate.Kind() == kKindSource) {
      if (why) *why = "A system has one source, element 1: no other element can become a source";
      return false;
    }
  }
  CopyElementDefinition(*copy_, candidate);
  if (element_) {
    CopyElementDefinition(*element_, *copy_);
    // Strength and field coefficient follow the (maybe new) headline values.
    if (system_ && element_->Kind() == kKindMultipole)
      element_->SetExcitation(element_->sys.exc, system_->SourceBeam());
  }
  return true;
}

} // namespace pelmora
