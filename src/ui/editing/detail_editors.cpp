/*
 * Translates an element's design record (its description, the numbered value array v, its file
 * name and its design length) to and from the plain structs that the source, slit, tube and
 * link-block detail dialogs edit. Each ...DetailsOf function reads the record, rounding stored
 * doubles to whole numbers and falling back to a listed choice for any type code outside the
 * range. Each Store... function writes its struct into the record in place. For the source, slit
 * and tube, it then checks the element's value ranges; on the first failure it restores the saved
 * record and returns a captioned refusal. FillKindDefaults resets the values for a newly chosen
 * kind before its dialog first opens.
 */
#include "ui/editing/detail_editors.h"

#include "model/element.h"
#include "model/multipole.h"
#include "model/value_ranges.h"
#include "ui/editing/multipole_editor.h"
#include "util/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace pelmora {

namespace {

// Stops at the first NUL or at size, whichever comes first, so a field that fills its whole buffer
// without a terminator is still read within bounds.
std::string TextOf(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// Copies at most size - 1 bytes into a zeroed field, so the last byte always stays NUL; longer
// text is cut short.
void StoreText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// lround rounds halves away from zero, so 2.5 gives 3 and -0.5 gives -1; NaN, infinities and
// magnitudes of 1e9 or more give 0 instead of an out-of-range int.
int WholeOf(double v) {
  return std::isfinite(v) && std::fabs(v) < 1e9 ? int(std::lround(v)) : 0;
}

} // namespace

// Only these five kinds have a dialog; any other code, a screen's included, gives None.
DetailDialog DetailDialogOf(int kind) {
  switch (kind) {
  case kKindSource:
    return DetailDialog::Source;
  case kKindSlit:
    return DetailDialog::Slit;
  case kKindMultipole:
    return DetailDialog::Multipole;
  case kKindTube:
    return DetailDialog::Tube;
  case kKindLink:
    return DetailDialog::Link;
  default:
    return DetailDialog::None;
  }
}

void FillKindDefaults(TElement& e) {
  double* v = e.data.v;
  // Nothing of another kind's values stays behind; a multipole keeps its turns per pole.
  const double turns = v[0];
  std::fill(std::begin(e.data.v), std::end(e.data.v), 0.0);
  // v[0] was saved before the fill zeroed it. Only a multipole gets it back; every other kind also
  // drops any multipole components it carried.
  if (e.Kind() == kKindMultipole)
    v[0] = turns;
  else
    e.ClearMultipoles();
  switch (e.Kind()) {
  case kKindSource:
    // A, Z, Q of 1; full widths of 100 um; full angles of 1 mr; a 10 keV absolute spread; and 3
    // MeV. v[11] stays 0, so no given mass is used.
    v[0] = 1, v[1] = 1, v[2] = 1;
    v[3] = v[4] = 100;
    v[5] = v[6] = 1;
    v[7] = 10, v[8] = 0;
    v[9] = 3;
    break;
  case kKindSlit:
    // Apertures of 25 um and bar widths of 5 um in X and Y.
    v[0] = v[1] = 25;
    v[2] = v[3] = 5;
    v[4] = kSlitRectangular;
    break;
  case kKindTube:
    // Apertures of 10 mm, type 1 (elliptical in TubeDetails), and a 0.5 m design length.
    v[0] = v[1] = 10;
    v[2] = 1;
    e.data.DesignLength = 0.5;
    break;
  case kKindMultipole: {
    // The component comes from the headline order, field type, radius and length. Clearing first
    // leaves exactly one component.
    const TMultipole m =
        DefaultComponent(e.data.Order, e.data.MagElec, e.data.Radius, e.data.DesignLength);
    e.ClearMultipoles();
    (void)e.AddMultipole(&m);
    break;
  }
  default:
    break;
  }
}

SourceDetails SourceDetailsOf(const TElement& e) {
  const double* v = e.data.v;
  SourceDetails d;
  d.description = TextOf(e.data.Descr, sizeof e.data.Descr);
  d.A = WholeOf(v[0]), d.Z = WholeOf(v[1]), d.Q = WholeOf(v[2]);
  d.width[0] = v[3], d.width[1] = v[4];
  d.angle[0] = v[5], d.angle[1] = v[6];
  d.spreadKeV = v[7], d.spreadPct = v[8];
  d.energy = v[9];
  d.mass = v[10];
  // Any nonzero flag counts as given, not only the 1 that StoreSourceDetails writes.
  d.massGiven = v[11] != 0;
  return d;
}

namespace {

// A dialog's caption for a record's value.
struct Caption {
  const char* field;
  const char* caption;
};

// Puts the element's design record back and names the value that is out of range, when one is.
std::string CheckStored(TElement& e, const DesignRecord& before,
                        const std::vector<Caption>& captions, std::string* field) {
  // A null range means every value fits, and the empty result tells the caller the values are
  // stored.
  const RangeProblem p = FirstRangeProblem(e);
  if (!p.range) return {};
  // The whole record goes back, description and file name included, so a refusal never leaves part
  // of the dialog's values stored.
  e.data = before;
  const char* name = p.range->field;
  // A key with no caption in the list keeps the record key as its name.
  for (const Caption& c : captions)
    if (std::strcmp(c.field, p.range->field) == 0) name = c.caption;
  if (field) *field = p.range->field;
  return RangeRefusal(*p.range, p.value, name);
}

} // namespace

std::string StoreSourceDetails(const SourceDetails& d, TElement& e, std::string* field) {
  // This snapshot must be taken before any write, because CheckStored restores it on refusal.
  const DesignRecord before = e.data;
  double* v = e.data.v;
  StoreText(e.data.Descr, sizeof e.data.Descr, d.description);
  v[0] = d.A, v[1] = d.Z, v[2] = d.Q;
  v[3] = d.width[0], v[4] = d.width[1];
  v[5] = d.angle[0], v[6] = d.angle[1];
  v[7] = d.spreadKeV, v[8] = d.spreadPct;
  v[9] = d.energy;
  v[10] = d.mass;
  v[11] = d.massGiven ? 1 : 0;
  // v[11], the mass flag, has no caption because it is only ever 0 or 1.
  return CheckStored(e, before,
                     {{"v[0]", "A"},
                      {"v[1]", "Z"},
                      {"v[2]", "Q"},
                      {"v[3]", "Full width X"},
                      {"v[4]", "Full width Y"},
                      {"v[5]", "Full angle TH"},
                      {"v[6]", "Full angle PH"},
                      {"v[7]", "Energy spread (keV)"},
                      {"v[8]", "Energy spread (%)"},
                      {"v[9]", "Energy (MeV)"},
                      {"v[10]", "Mass (a.m.u.)"}},
                     field);
}

SlitDetails SlitDetailsOf(const TElement& e) {
  const double* v = e.data.v;
  SlitDetails d;
  d.description = TextOf(e.data.Descr, sizeof e.data.Descr);
  d.width[0] = v[0], d.width[1] = v[1];
  d.bar[0] = v[2], d.bar[1] = v[3];
  const int type = WholeOf(v[4]);
  // A stored 7 or -1 reads back as rectangular.
  d.type = type >= kSlitRectangular && type <= kSlitFile ? type : kSlitRectangular;
  d.file = TextOf(e.data.ExtraFilename, sizeof e.data.ExtraFilename);
  return d;
}

std::string StoreSlitDetails(const SlitDetails& d, TElement& e, std::string* field) {
  const DesignRecord before = e.data;
  double* v = e.data.v;
  StoreText(e.data.Descr, sizeof e.data.Descr, d.description);
  v[0] = d.width[0], v[1] = d.width[1];
  v[2] = d.bar[0], v[3] = d.bar[1];
  v[4] = d.type;
  // The file name is stored for every slit type, not only for the file type.
  StoreText(e.data.ExtraFilename, sizeof e.data.ExtraFilename, d.file);
  return CheckStored(
      e, before,
      {{"v[0]", "Width X"}, {"v[1]", "Width Y"}, {"v[2]", "Bar width X"}, {"v[3]", "Bar width Y"}},
      field);
}

const char* SlitWidthCaption(int type) {
  // Only a grid's first group holds a repeat distance; every other type's group holds an aperture.
  return type == kSlitGrid ? "Grid repeat (um)" : "Full aperture (um)";
}

TubeDetails TubeDetailsOf(const TElement& e) {
  const double* v = e.data.v;
  TubeDetails d;
  d.description = TextOf(e.data.Descr, sizeof e.data.Descr);
  d.aperture[0] = v[0], d.aperture[1] = v[1];
  const int type = WholeOf(v[2]);
  // Only 0 and 1 are kept; a stored 2, for example, reads as elliptical.
  d.type = type == 0 || type == 1 ? type : 1;
  d.length = e.data.DesignLength;
  return d;
}

std::string StoreTubeDetails(const TubeDetails& d, TElement& e, std::string* field) {
  const DesignRecord before = e.data;
  double* v = e.data.v;
  StoreText(e.data.Descr, sizeof e.data.Descr, d.description);
  v[0] = d.aperture[0], v[1] = d.aperture[1];
  v[2] = d.type;
  e.data.DesignLength = d.length;
  return CheckStored(
      e, before,
      {{"v[0]", "Full aperture X"}, {"v[1]", "Full aperture Y"}, {"DesignLength", "Length (m)"}},
      field);
}

LinkDetails LinkDetailsOf(const TElement& e, const TpmParam& dictionary) {
  const double* v = e.data.v;
  LinkDetails d;
  d.value = v[10];
  d.rippleRel = v[11];
  // The sign splits from the magnitude: -2.5 gives shiftNegative true and shift 2.5. A stored -0.0
  // is not below 0, so it reads as positive.
  d.shiftNegative = v[12] < 0;
  d.shift = std::fabs(v[12]);
  const int ripple = WholeOf(v[13]);
  // A ripple code outside 0..3 falls back to 0, none.
  d.ripple = ripple >= 0 && ripple <= 3 ? ripple : 0;
  d.rippleAbs = v[14];
  d.rows = LinkRowsOf(e, dictionary);
  return d;
}

bool StoreLinkDetails(const LinkDetails& d, const TpmParam& dictionary, const TSystem& system,
                      TElement& e, std::string* why) {
  // The function returns before any of v[10..14] is written, so refused rows leave the scalar
  // values as they were too.
  if (!StoreLinkRows(d.rows, dictionary, system, e, why)) return false;
  double* v = e.data.v;
  v[10] = d.value;
  v[11] = d.rippleRel;
  // Recombines sign and magnitude: a negative flag with 2.5 stores -2.5. These values get no range
  // check here.
  v[12] = d.shiftNegative ? -d.shift : d.shift;
  v[13] = d.ripple;
  v[14] = d.rippleAbs;
  return true;
}

} // namespace pelmora
