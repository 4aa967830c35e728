/*
 * Turns the system's elements into rows of twelve text cells, a header and then one row per
 * element, and renders those same rows either as comma-separated text with CR LF line ends or as
 * space-aligned terminal text. ElementRow picks the layout by element kind: link elements pack
 * their texts to the left and drop the empty ones, while every other kind fills fixed columns.
 * SystemGrid builds the rows that both SystemSummaryCsv and a caller of GridText read.
 * ElectrodeLines separately lists each electrostatic lens with its excitation and electrode
 * potential.
 */
#include "app/system_grid.h"

#include "model/system.h"
#include "util/numtext.h"

#include <cmath>

namespace pelmora {
namespace {

// Cell count of every row, the header included; GridText's width table has this many entries.
constexpr int kColumns = 12;

// A link term's reference: empty for code 0 (no term), otherwise the parameter's name (or
// "#<code>" without a namer) followed by the target as FormatInt writes it.
std::string LinkRowReference(const LinkTerm& t, const ParamNamer& namer) {
  if (t.code == 0) return {};
  const std::string name = namer ? namer(t.code) : "#" + std::to_string(t.code);
  return name + FormatInt(t.target, 2);
}

// row is the 1-based element number that goes into the first cell.
GridRow ElementRow(int row, TElement& e, const ParamNamer& namer) {
  GridRow cells(kColumns);
  const std::string number = std::to_string(row);
  const std::string code = e.ElementName();
  const std::string descr = e.sys.SysDescr;
  const double* v = e.data.v;
  // Link rows have no fixed columns: their texts are gathered, then packed from the left with
  // empty ones dropped. For example, number, code, descr, "v = ..." and two terms, with no rRel or
  // rAbs, fill cells 0 to 5 and leave 6 to 11 empty.
  if (e.Kind() == kKindLink) {
    std::vector<std::string> texts = {number, code, descr, "v = " + FormatFixed(6, v[10])};
    // rRel is shown only when |v[11]| exceeds 0.0001, and rAbs only when |v[14]| exceeds 1e-6, so
    // values near zero leave no cell.
    if (std::fabs(v[11]) > 0.0001) texts.push_back("rRel = " + FormatFixed(3, v[11]) + "%");
    if (std::fabs(v[14]) > 1e-6) texts.push_back("rAbs = " + FormatFixed(5, v[14]));
    // Operator index to symbol: index 0 gives no symbol, and any index above 4 is printed as "?".
    static const char* const kOps[] = {"", "+", "-", "*", "/"};
    for (int k = 0; k < 4; ++k) {
      LinkTerm t;
      // Terms that GetLinkTerm does not give are skipped; a term with code 0 yields an empty text,
      // which the packing below drops.
      if (!e.GetLinkTerm(k, t)) continue;
      std::string text = LinkRowReference(t, namer);
      if (!text.empty())
        text += std::string(" ") + (t.op <= 4 ? kOps[t.op] : "?") + " " +
                TrimNumberText(FormatFixed(3, t.value));
      texts.push_back(text);
    }
    // Packing stops at twelve cells, so any texts past the twelfth are lost.
    int c = 0;
    for (const std::string& t : texts)
      if (!t.empty() && c < kColumns) cells[std::size_t(c++)] = t;
    return cells;
  }
  cells[0] = number;
  cells[1] = code;
  cells[2] = descr;
  // Fills cells 6 to 8 with deltaR and 9 to 11 with deltaP at 4 decimals; only sources and the
  // default kinds call it, so slit rows leave these cells empty and tube rows fill only cell 6.
  auto misalignments = [&] {
    for (int i = 0; i < 3; ++i) {
      cells[std::size_t(6 + i)] = FormatFixed(4, e.deltaR[i]);
      cells[std::size_t(9 + i)] = FormatFixed(4, e.deltaP[i]);
    }
  };
  switch (e.Kind()) {
  case kKindSource:
    // A source shows v[9] as MeV and v[0], v[2] as whole numbers after "A=" and "Q="; its Z cell
    // is the energy, not e.cen.
    cells[3] = FormatFixed(6, v[9]) + " MeV";
    cells[4] = "A=" + FormatFixed(0, v[0]);
    cells[5] = "Q=" + FormatFixed(0, v[2]);
    misalignments();
    break;
  case kKindSlit:
    cells[3] = FormatFixed(6, e.cen);
    cells[4] = "dx=" + FormatFixed(1, v[0]) + "um";
    cells[5] = "dy=" + FormatFixed(1, v[1]) + "um";
    break;
  case kKindTube:
    cells[3] = FormatFixed(6, e.cen);
    cells[4] = "dx=" + FormatFixed(3, v[0]) + "mm";
    cells[5] = "dy=" + FormatFixed(3, v[1]) + "mm";
    cells[6] = "l=" + FormatFixed(3, e.data.DesignLength) + "m";
    break;
  // Kinds not named above show strength and excitation at 8 decimals.
  default:
    cells[3] = FormatFixed(6, e.cen);
    cells[4] = FormatFixed(8, e.Strength());
    cells[5] = FormatFixed(8, e.Excitation());
    misalignments();
    break;
  }
  return cells;
}

} // namespace

std::vector<GridRow> SystemGrid(const TSystem& system, const ParamNamer& namer) {
  std::vector<GridRow> rows;
  rows.push_back(
      {"", "Code", "Descr", "Z", "kVal", "Exc", "alpha", "beta", "rho", "dX", "dY", "dZ"});
  for (int i = 0; i < system.Count(); ++i)
    rows.push_back(ElementRow(i + 1, *system.ElementAt(i), namer));
  // An empty system still gets one row of twelve empty cells, so the grid never holds the header
  // alone.
  if (system.Count() == 0) rows.emplace_back(kColumns);
  return rows;
}

std::string SystemSummaryCsv(const TSystem& system, const ParamNamer& namer) {
  // The file name and description lines come before the header; each cell goes through
  // CommaTextCell, which quotes it when needed.
  std::string text = system.Filename() + "\r\n" + system.Description() + "\r\n";
  for (const GridRow& row : SystemGrid(system, namer)) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) text += ',';
      text += CommaTextCell(row[c]);
    }
    text += "\r\n";
  }
  return text;
}

// Two passes: the first finds each column's widest cell over all rows, the second pads cells to
// it.
std::string GridText(const std::vector<GridRow>& rows) {
  std::vector<std::size_t> width(kColumns, 0);
  for (const GridRow& r : rows)
    for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], r[c].size());
  std::string text;
  for (const GridRow& r : rows) {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      // Every cell but the last is padded to its column's width plus 2. With a widest cell of 4
      // characters, "Z" gets 4 + 2 - 1 = 5 spaces.
      if (c + 1 < r.size()) line += std::string(width[c] + 2 - r[c].size(), ' ');
    }
    // Trailing blanks are cut, so a row ending in empty cells leaves no padding behind.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    text += line + "\n";
  }
  return text;
}

// The comparison is with the whole KindBit value; the heading is added just before the first
// matching lens, so without lenses the list stays empty.
std::vector<std::string> ElectrodeLines(const TSystem& system) {
  std::vector<std::string> lines;
  for (int i = 0; i < system.Count(); ++i) {
    const TElement& e = *system.ElementAt(i);
    if (e.KindBit() != kMaskElectric) continue;
    if (lines.empty())
      lines.emplace_back(
          "Electrostatic lenses: Exc is the pole-tip voltage of the field model; the "
          "electrodes carry "
          "+-Exc / (n + 1):");
    lines.push_back("  " + e.ElementName() + "  Exc " + FormatFixed(8, e.Excitation()) +
                    " kV  electrode potential " + FormatFixed(8, e.ElectrodePotential()) + " kV");
  }
  return lines;
}

} // namespace pelmora
