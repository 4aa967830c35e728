#pragma once
// The detail dialogs' values: what the source, slit, beam-tube and link-block dialogs show and
// store. Each dialog works on its own values and writes them into the element only on OK.

#include "ui/editing/link_editor.h"

#include <array>
#include <string>

namespace pelmora {

class TElement;
class TSystem;
class TpmParam;

/// Which detail dialog a kind opens.
enum class DetailDialog { None, Source, Slit, Multipole, Tube, Link };
[[nodiscard]] DetailDialog DetailDialogOf(int kind);

/// The defaults a new element gets when its kind is chosen and its details are first edited:
/// a 3 MeV proton source of 100 um and 1 mr, a 25 um rectangular slit with 5 um bars, a 10 mm
/// elliptical tube of 0.5 m, a multipole of one component of the headline order. Values of
/// another kind are cleared (a multipole keeps its turns per pole); screens and link blocks have
/// no other defaults.
void FillKindDefaults(TElement& e);

struct SourceDetails {
  std::string description;
  int A = 1, Z = 1, Q = 1;
  double energy = 0;      ///< MeV
  bool massGiven = false; ///< "Use this value:" rather than the nuclide tables
  double mass = 0;        ///< a.m.u.
  double width[2] = {};   ///< full widths X, Y, um
  double angle[2] = {};   ///< full angles TH, PH, mr
  double spreadKeV = 0;   ///< energy spread (fwhm), absolute part
  double spreadPct = 0;   ///< relative part, %
};
[[nodiscard]] SourceDetails SourceDetailsOf(const TElement& e);
/// The detail dialogs store their values only when every one is within its range (the element's
/// value ranges): otherwise the element stays as it was, and the result names the field by the
/// dialog's caption and says why ("Energy (MeV) is -3 MeV: the source energy E0 must be above
/// 0 MeV"), with the record's key in *field for the view to mark. Empty when stored.
[[nodiscard]] std::string StoreSourceDetails(const SourceDetails& d, TElement& e,
                                             std::string* field = nullptr);

/// Slit types as the dialog lists them.
enum SlitType : int { kSlitRectangular = 0, kSlitElliptical = 1, kSlitGrid = 2, kSlitFile = 3 };
struct SlitDetails {
  std::string description;
  int type = kSlitRectangular;
  double width[2] = {}; ///< full aperture or grid repeat, um
  double bar[2] = {};   ///< bar widths (grid), um
  std::string file;     ///< aperture file name
};
[[nodiscard]] SlitDetails SlitDetailsOf(const TElement& e);
[[nodiscard]] std::string StoreSlitDetails(const SlitDetails& d, TElement& e,
                                           std::string* field = nullptr);
/// The caption of the slit dialog's first group for a type.
[[nodiscard]] const char* SlitWidthCaption(int type);

struct TubeDetails {
  std::string description;
  int type = 1;            ///< 0 rectangular, 1 elliptical
  double aperture[2] = {}; ///< full apertures X, Y, mm
  double length = 0;       ///< m
};
[[nodiscard]] TubeDetails TubeDetailsOf(const TElement& e);
[[nodiscard]] std::string StoreTubeDetails(const TubeDetails& d, TElement& e,
                                           std::string* field = nullptr);

struct LinkDetails {
  double value = 0;
  bool shiftNegative = false; ///< the sign label; the shift field shows the magnitude
  double shift = 0;           ///< %, magnitude
  int ripple = 0;             ///< 0 none, 1 uniform, 2 Gauss, 3 sine
  double rippleAbs = 0;
  double rippleRel = 0; ///< %
  std::array<LinkRow, kLinkRows> rows;
};
[[nodiscard]] LinkDetails LinkDetailsOf(const TElement& e, const TpmParam& dictionary);
/// Stores the rows (refused, the block unchanged, while a row is red) and then the value,
/// ripple and signed shift.
bool StoreLinkDetails(const LinkDetails& d, const TpmParam& dictionary, const TSystem& system,
                      TElement& e, std::string* why);

} // namespace pelmora
