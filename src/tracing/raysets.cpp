#include "tracing/raysets.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "model/system.h"
#include "numerics/kernels.h"
#include "util/numtext.h"
#include "util/random.h"

namespace pelmora {
namespace {

constexpr std::size_t kMaxRaySetBytes = std::size_t(512) << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

} // namespace

const char* RaySetMessage(int result) {
  switch (result) {
  case kRaySetNotFound:
    return "File not found";
  case kRaySetEmpty:
    return "Empty file";
  case kRaySetUnrecognised:
    return "Unrecognised format";
  case 0:
    return "Unknown error";
  default:
    return "";
  }
}

int ReadRaySet(const std::string& path, std::vector<ExternalRay>& rays, RaySetStats& stats,
               int* format) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return kRaySetNotFound;
  if (std::filesystem::file_size(path, ec) > kMaxRaySetBytes) return kRaySetUnrecognised;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  bool trimWords = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("TRANSMIT") != std::string::npos || line.find("TRIM") != std::string::npos)
      trimWords = true;
    lines.push_back(std::move(line));
  }
  // A file of empty lines only counts as empty.
  bool anyText = false;
  for (const std::string& l : lines)
    if (l.find_first_not_of(" \t") != std::string::npos) anyText = true;
  if (lines.empty() || !anyText) return kRaySetEmpty;
  int kind = 0;
  if (trimWords) {
    kind = kFormatTrim;
  } else {
    for (const std::string& l : lines) {
      if (l.empty()) continue;
      const std::size_t first = l.find_first_not_of(" \t");
      kind = (first != std::string::npos && IsDigit(l[first])) ? kFormatCsv : 0;
      break;
    }
    if (kind == 0) return kRaySetUnrecognised;
  }
  if (format) *format = kind;
  rays.clear();
  if (kind == kFormatCsv) {
    for (const std::string& l : lines) {
      double v[5];
      if (ParseReals(l, v, 5) == 5) rays.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
  } else {
    std::size_t start = 0;
    while (start < lines.size() && (lines[start].empty() || lines[start][0] != 'T')) ++start;
    if (start == lines.size()) return kRaySetUnrecognised;
    for (std::size_t i = start; i < lines.size(); ++i) {
      // Everything before the first point is the record and atom number.
      const std::size_t dot = lines[i].find('.');
      if (dot == std::string::npos) continue;
      double q[7];
      if (ParseReals(std::string_view(lines[i]).substr(dot), q, 7) != 7 || q[4] == 0) continue;
      rays.push_back({q[0] * 1e-6, q[2] * 1e-4, q[3] * 1e-4, q[5] / q[4] * 1000, q[6] / q[4] * 1000});
    }
  }
  FillStats(rays, stats);
  return int(rays.size());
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
      if (e != first_ && e->Kind() == kKindSlit && e->cen < 9999999 && (!second_ || e->cen < second_->cen))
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
      int d2;
      do {
        d2 = int(U(0, 4));
      } while (d2 == d1);
      for (int k = 0; k < 4; ++k)
        if (k != d1 && k != d2) *coordinate[k] = (U(-1, 1) < 0 ? -width[k] : width[k]) / 2;
      for (int k = 0; k < 4; ++k)
        if (k == d1 || k == d2) *coordinate[k] = U(-0.5, 0.5) * width[k];
    } else {
      for (int k = 0; k < 4; ++k) *coordinate[k] = U(-width[k] / 2, width[k] / 2);
    }
    ray.dpp = 0;
    return true;
  case kSourceEllipt: {
    if (!volume) return false;
    double u[4];
    do {
      for (double& v : u) v = U(-1, 1);
    } while (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + u[3] * u[3] > 1);
    for (int k = 0; k < 4; ++k) *coordinate[k] = u[k] * width[k] / 2;
    ray.dpp = 0;
    return true;
  }
  case kSourceGauss:
    for (int k = 0; k < 4; ++k) *coordinate[k] = G(width[k], 0);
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
