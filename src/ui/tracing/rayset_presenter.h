#pragma once
// The ray-set window's logic ("Raytracing control panel"): the settings block shown as the
// window's fields and read back from them, the pages and their modes, the external ray-set file
// with its statistics. N typed by the user stays the user's: an external file's ray count stands
// in for it only in the external mode, and leaving that mode brings the typed N back.

#include "tracing/raysets.h"
#include "tracing/run.h"

#include <functional>
#include <string>
#include <vector>

namespace pelmora {

class TSystem;

enum RaySetPage : int { kPageSingle = 0, kPageMultiple = 1, kPageExternal = 2 };

/// What the window's controls hold; numbers as the user typed them.
struct RaySetFields {
  int page = kPageMultiple;
  int multiTab = 1;   ///< 0 "Stepped", 1 "Random"
  int sourceKind = 0; ///< 0 rect, 1 ellipt, 2 Gaussian, 3 two slits
  int volume = 0;     ///< 0 "Surface", 1 "Volume"
  int energy = 0;     ///< 0 "Monochromatic", 1 "Rectangular", 2 "Gaussian"
  int secondSlit = 0; ///< index in SecondSlitChoices (0 ">> Auto <<")
  int integrator = 0; ///< 0 "Adams-Bashforth-Moulton", 1 "Extrapolation (high order)"
  bool ripple = false, slits = false, tubes = false, autoStep = true, onlyReaching = false,
       convolute = false;
  std::string single[5];
  std::string n, maxRaysPerGraph, absAcc, relAcc, machEps, maxStepMm, maxCalls, minZStepMm;
  std::string rayFile;
  bool operator==(const RaySetFields&) const = default;
};

/// What the external page shows after a reading.
struct ExternalView {
  bool ok = false;
  std::string status;                          ///< "1500 rays", or the reading's message
  std::string format;                          ///< "CSV format", "TRIM format" or empty
  std::string energy;                          ///< "2.000 MeV" or empty
  std::vector<std::vector<std::string>> stats; ///< header row and Mean, Median, Min, Max, FWHM
  double meanEnergy = 0;
};

class RaySetPresenter {
public:
  /// settings: the session's settings block (read and written here); save: writes its backup.
  RaySetPresenter(RaySettings& settings, const TSystem& system, std::function<bool()> save);

  /// The fields for the settings (WriteSettingsToForm); in the external mode the file is read
  /// again first and N shows its ray count.
  [[nodiscard]] RaySetFields Fields();
  /// Reads the fields into the settings (ReadSettingsFromForm) and saves them; false with the
  /// reason (naming the field) and the settings unchanged when a value is refused.
  bool Read(const RaySetFields& fields, std::string* why);
  /// Another page: what was typed is kept (fields that hold no number keep their old value),
  /// the mode follows the page, and the fields are shown again.
  RaySetFields ChangePage(const RaySetFields& typed, int page);
  /// The external page's reading of the file named in the settings.
  [[nodiscard]] const ExternalView& external() const { return external_; }
  /// The two-slit acceptance, "W1 H1 W2 H2 / (z2 - z1)^2" as "<A> um2mr2" (1 decimal), for the
  /// object slit and the second slit the settings choose; empty when the system lacks them or
  /// they stand at the same z.
  [[nodiscard]] std::string Acceptance() const;
  /// ">> Auto <<" and every slit but the system's first element: label, blank, name.
  [[nodiscard]] std::vector<std::string> SecondSlitChoices() const;

private:
  void ReadExternal();
  /// The fields into a copy of the settings: false with the reason for the first field refused.
  bool Take(const RaySetFields& f, RaySettings& s, bool lenient, std::string* why) const;
  [[nodiscard]] std::vector<int> SecondSlitNumbers() const;

  RaySettings& settings_;
  const TSystem& system_;
  std::function<bool()> save_;
  ExternalView external_;
};

} // namespace pelmora
