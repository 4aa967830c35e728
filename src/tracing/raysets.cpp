#include "tracing/raysets.h"

#include "model/system.h"
#include "numerics/kernels.h"
#include "util/fileio.h"
#include "util/numtext.h"
#include "util/random.h"
#include "util/scan.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

constexpr std::size_t kMaxRaySetBytes = std::size_t(512) << 20;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void FillStats(const std::vector<ExternalRay>& rays, RaySetStats& stats) {
  stats = RaySetStats{};
  const int n = int(rays.size());
  if (n == 0) return;
  std::vector<double> column(static_cast<std::size_t>(n));
  for (int c = 0; c < 5; ++c) {
    for (int i = 0; i < n; ++i) {
      const ExternalRay& r = rays[std::size_t(i)];
      const double values[5] = {r.E, r.x, r.y, r.th, r.ph};
      column[std::size_t(i)] = values[c];
    }
    ColumnStats& s = stats.column[c];
    if (n == 1) {
      s.mean = s.median = s.min = s.max = column[0];
      continue;
    }
    NumStatsResult r;
    NumStats(&r, column.data(), n);
    s.mean = r.mean;
    s.min = r.min;
    s.max = r.max;
    s.median = NumMedian(column.data(), n);
    s.fwhm = 2.354 * r.sd > 1e-6 ? 2.354 * r.sd : 0.0;
  }
}

// Text only: tabs and printable ASCII (binary junk that happens to start with a digit is no row).
bool IsTextLine(std::string_view line) {
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u >= 0x7F) return false;
  }
  return true;
}

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool StartsWithDigit(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && IsDigit(line[first]);
}

} // namespace

// Why a ray is no ray a physicist could mean, or null.
const char* ImplausibleRay(const ExternalRay& r) {
  if (!std::isfinite(r.E) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.th) ||
      !std::isfinite(r.ph))
    return "a value that is not a finite number";
  if (!(r.E > 0 && r.E <= 1e5)) return "an energy outside 0 to 100 GeV";
  if (std::fabs(r.x) > 1e6 || std::fabs(r.y) > 1e6) return "a position beyond 1 m";
  if (std::fabs(r.th) > 1000 || std::fabs(r.ph) > 1000) return "an angle beyond 1000 mr";
  return nullptr;
}

const char* RaySetMessage(int result) {
  switch (result) {
  case kRaySetNotFound:
    return "File not found";
  case kRaySetEmpty:
    return "Empty file";
  case kRaySetUnrecognised:
    return "Unrecognised format";
  case kRaySetNoUsableRay:
    return "No usable ray: every line was refused";
  case 0:
    return "Unknown error";
  default:
    return "";
  }
}

int ReadRaySet(const std::string& path, std::vector<ExternalRay>& rays, RaySetStats& stats,
               int* format, RefusedRayLines* refused) {
  const FileStatus status = InputFileStatus(path);
  if (!status.regular) return kRaySetNotFound;
  if (status.size > kMaxRaySetBytes) return kRaySetUnrecognised;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxRaySetBytes, nullptr)) return kRaySetNotFound;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Spreadsheets start their CSV files with a UTF-8 byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The words are never split over lines: the text holds them where a line does.
  const bool trimWords = text.find("TRANSMIT") != std::string_view::npos ||
                         text.find("TRIM") != std::string_view::npos;
  // Moves c on to just before the next line with text, which goes to `line`; false when there is
  // none.
  auto skipBlank = [](LineCursor& c, std::string_view& line) {
    for (LineCursor d = c; d.Next(line); c = d)
      if (!IsBlankLine(line)) return true;
    return false;
  };
  std::string_view line;
  LineCursor first(text); // before the first line that may hold a ray
  // A file of empty lines only counts as empty.
  if (!skipBlank(first, line)) return kRaySetEmpty;

  RefusedRayLines notes;
  auto refuse = [&notes](std::size_t index, const char* why) {
    if (notes.count++ < RefusedRayLines::kKept)
      notes.first.push_back("line " + std::to_string(index + 1) + ": " + why);
  };
  auto take = [&](std::size_t index, const ExternalRay& ray) {
    if (const char* why = ImplausibleRay(ray))
      refuse(index, why);
    else
      rays.push_back(ray);
  };
  int kind = 0;
  // A TRIM line: "T" and the columns, 9 numbers (7 without the record number and Z).
  auto trimColumns = [](std::string_view line, double* q) {
    return line.empty() || line[0] != 'T' || !IsTextLine(line) ? 0
                                                               : ParseReals(line.substr(1), q, 10);
  };
  if (trimWords) {
    kind = kFormatTrim;
    // The header may hold lines that start with T too: the data start at the first T line with
    // the columns of one.
    double q[10];
    for (LineCursor c = first;; first = c) {
      if (!c.Next(line)) return kRaySetUnrecognised;
      const int count = trimColumns(line, q);
      if (count == 9 || count == 7) break;
    }
  } else {
    // The first line with text (in `line`, `first` before it) starts with a digit, or is the one
    // header line before such a line.
    if (!StartsWithDigit(line)) {
      const std::string_view header = line;
      (void)first.Next(line);
      if (!skipBlank(first, line) || !StartsWithDigit(line) || !IsTextLine(header))
        return kRaySetUnrecognised;
    }
    kind = kFormatCsv;
  }
  if (format) *format = kind;
  rays.clear();
  for (LineCursor cursor = first; cursor.Next(line);) {
    const std::size_t i = cursor.index();
    if (IsBlankLine(line)) continue;
    if (!IsTextLine(line)) {
      refuse(i, "not a line of text");
      continue;
    }
    if (kind == kFormatCsv) {
      double v[5];
      if (ParseReals(line, v, 5) != 5) {
        refuse(i, "not five numbers E, x, y, th, ph");
        continue;
      }
      take(i, {v[0], v[1], v[2], v[3], v[4]});
      continue;
    }
    // TRIM: "T", the ion's record number and atomic number, then the energy (eV), the depth and
    // the two lateral positions (angstrom) and the three direction cosines.
    if (line[0] != 'T') {
      refuse(i, "not a transmitted-ion line (it does not start with T)");
      continue;
    }
    double q[10];
    const int count = trimColumns(line, q);
    if (count != 9 && count != 7) {
      refuse(
          i,
          "not the columns of a transmitted-ion line (record, Z, E, depth, y, z, three cosines)");
      continue;
    }
    const double* c = count == 9 ? q + 2 : q;
    const double norm = std::sqrt(c[4] * c[4] + c[5] * c[5] + c[6] * c[6]);
    if (!(c[4] >= 0.5 && c[4] <= 1 && std::fabs(c[5]) <= 1 && std::fabs(c[6]) <= 1 &&
          std::fabs(norm - 1) < 0.01)) {
      refuse(i, "direction cosines that are not a forward unit vector");
      continue;
    }
    take(i, {c[0] * 1e-6, c[2] * 1e-4, c[3] * 1e-4, c[5] / c[4] * 1000, c[6] / c[4] * 1000});
  }
  if (refused) *refused = notes;
  FillStats(rays, stats);
  if (rays.empty()) return notes.empty() ? 0 : kRaySetNoUsableRay;
  return int(rays.size());
}

std::string RefusedLines(const RefusedRayLines& refused) {
  if (refused.empty()) return {};
  std::string text =
      std::to_string(refused.count) + (refused.count == 1 ? " line" : " lines") + " refused: ";
  for (std::size_t k = 0; k < refused.first.size(); ++k)
    text += (k ? "; " : "") + refused.first[k];
  if (refused.count > refused.first.size()) text += "; ...";
  return text;
}

bool TRaySet::FindTwoSlits(int choice) {
  first_ = second_ = nullptr;
  for (int i = 0; i < system_.Count(); ++i) {
    TElement* e = system_.ElementAt(i);
    if (e->Kind() == kKindSlit && e->cen < 9999999 && (!first_ || e->cen < first_->cen)) first_ = e;
  }
  if (!first_) return false;
  if (choice == 0) {
    for (int i = 0; i < system_.Count(); ++i) {
      TElement* e = system_.ElementAt(i);
      if (e != first_ && e->Kind() == kKindSlit && e->cen < 9999999 &&
          (!second_ || e->cen < second_->cen))
        second_ = e;
    }
  } else {
    TElement* e = system_.ElementByNumber(choice);
    if (e && e != first_ && e->Kind() == kKindSlit) second_ = e;
  }
  return second_ != nullptr;
}

bool TRaySet::MakeRay(int mode, int kind, bool volume, int i, int n, RayStart& ray) {
  const double p3 = system_.SourceValue(3), p4 = system_.SourceValue(4);
  const double p5 = system_.SourceValue(5), p6 = system_.SourceValue(6);
  if (mode == kModeStepped) {
    if (kind != kSourceEllipt || !volume || n <= 0) return false;
    const double a = 2 * M_PI * i / n;
    ray.x = std::sin(a) * p3 / 2;
    ray.th = std::sin(a) * p5 / 2;
    ray.y = std::cos(a) * p4 / 2;
    ray.ph = std::cos(a) * p6 / 2;
    return true;
  }
  if (mode != kModeRandom) return false;
  double* coordinate[4] = {&ray.x, &ray.y, &ray.th, &ray.ph};
  const double width[4] = {p3, p4, p5, p6};
  switch (kind) {
  case kSourceRect:
    if (!volume) {
      // On a two-dimensional face of the four-dimensional box: two coordinates free, the others
      // on an edge.
      const int d1 = int(U(0, 4));
      int d2 = 0;
      do {
        d2 = int(U(0, 4));
      } while (d2 == d1);
      for (int k = 0; k < 4; ++k)
        if (k != d1 && k != d2) *coordinate[k] = (U(-1, 1) < 0 ? -width[k] : width[k]) / 2;
      for (int k = 0; k < 4; ++k)
        if (k == d1 || k == d2) *coordinate[k] = U(-0.5, 0.5) * width[k];
    } else {
      for (int k = 0; k < 4; ++k)
        *coordinate[k] = U(-width[k] / 2, width[k] / 2);
    }
    ray.dpp = 0;
    return true;
  case kSourceEllipt: {
    if (!volume) return false;
    double u[4];
    do {
      for (double& v : u)
        v = U(-1, 1);
    } while (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + u[3] * u[3] > 1);
    for (int k = 0; k < 4; ++k)
      *coordinate[k] = u[k] * width[k] / 2;
    ray.dpp = 0;
    return true;
  }
  case kSourceGauss:
    for (int k = 0; k < 4; ++k)
      *coordinate[k] = G(width[k], 0);
    return true;
  case kSourceTwoSlits: {
    if (!first_ || !second_) return false;
    // Tilted slits can bring two points to the same z: such a pair has no direction, and is
    // drawn again (a pair of slits that never separates gives no ray).
    Vector3 p1, p2;
    int attempts = 0;
    do {
      if (++attempts > 1000) return false;
      p1 = first_->SlitRandomPoint();
      p2 = second_->SlitRandomPoint();
    } while (!(std::fabs(p2.z - p1.z) > 1e-12));
    ray.x = p1.x;
    ray.y = p1.y;
    ray.th = (p2.x - p1.x) * 0.001 / (p2.z - p1.z);
    ray.ph = (p2.y - p1.y) * 0.001 / (p2.z - p1.z);
    ray.dpp = 0;
    return true;
  }
  default:
    return false;
  }
}

void TRaySet::ApplyEnergyDistribution(int distribution, RayStart& ray) {
  const double e0 = system_.SourceValue(9);
  if (!(e0 > 0)) return;
  // The fwhm of the energy spread (keV, absolute plus relative part) as dp/p in percent.
  const double w = (system_.SourceValue(7) + 10 * system_.SourceValue(8) * e0) * 50 / (e0 * 1000);
  if (distribution == kEnergyRect)
    ray.dpp = U(-w / 2, w / 2);
  else if (distribution == kEnergyGauss)
    ray.dpp = G(w, 0);
}

bool TRaySet::MakeExternalRay(int i, bool convolute, RayStart& ray) {
  if (i < 0 || i >= int(external.size())) return false;
  const ExternalRay& r = external[std::size_t(i)];
  ray.x = r.x;
  ray.y = r.y;
  if (convolute) {
    const double a = U(0, 2 * M_PI);
    ray.x += U(-0.5, 0.5) * system_.SourceValue(3) * std::sin(a);
    ray.y += U(-0.5, 0.5) * system_.SourceValue(4) * std::cos(a);
  }
  ray.th = r.th;
  ray.ph = r.ph;
  const double e0 = system_.SourceValue(9);
  ray.dpp = e0 > 0 ? (r.E / e0 - 1) * 50 : 0;
  return true;
}

} // namespace pelmora
