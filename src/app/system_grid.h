#pragma once
// The system as the system window's grid shows it: a header row and one row of 12 cells per
// element, and the system summary file ("Save grid ..") written from it.

#include <functional>
#include <string>
#include <vector>

namespace pelmora {

class TSystem;

using GridRow = std::vector<std::string>;

/// Names a parameter code for link rows (the dictionary entry's name); without one, "#<code>".
using ParamNamer = std::function<std::string(int code)>;

/// Header ("", "Code", "Descr", "Z", "kVal", "Exc", "alpha", "beta", "rho", "dX", "dY", "dZ")
/// and one row per element (one empty row for an empty system); every row has 12 cells.
[[nodiscard]] std::vector<GridRow> SystemGrid(const TSystem& system, const ParamNamer& namer = {});

/// The summary file's text: the system file's path, its description, then every grid row with
/// its cells joined by commas (quoted where a cell holds a blank, a control character, a comma
/// or a double quote); lines end in CR LF.
[[nodiscard]] std::string SystemSummaryCsv(const TSystem& system, const ParamNamer& namer = {});

/// The electrostatic lenses' excitations beside the electrode potential they mean: a heading
/// and one line per lens ("  EQU5  Exc 9.72224800 kV  electrode potential 3.24074933 kV"); no
/// line at all without electrostatic lenses. Exc is the field model's pole-tip voltage; the
/// electrodes carry +-Exc / (n + 1), a third of it for a quadrupole.
[[nodiscard]] std::vector<std::string> ElectrodeLines(const TSystem& system);

/// The grid as aligned text for a terminal (columns as wide as their widest cell plus 2).
[[nodiscard]] std::string GridText(const std::vector<GridRow>& rows);

} // namespace pelmora
