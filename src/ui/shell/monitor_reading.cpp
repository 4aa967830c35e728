#include "ui/shell/monitor_reading.h"

#include "files/xmlstore.h"

#include <filesystem>

namespace pelmora {

MonitorReading ReadMonitorFile(const std::string& path) {
  MonitorReading r;
  std::error_code ec;
  // The store would make a missing file: the sentry only reads what the program wrote.
  if (!std::filesystem::is_regular_file(path, ec)) return r;
  TDataStoreXml store(path, "PelmoraMonitor", "Section", 0);
  if (!store.loaded()) return r;
  int limits[2] = {0, 0};
  if (store.Bind(true, "Data", nullptr, kXmlInt32, 1, &r.kind, "init|type") != 1) return r;
  if (store.Bind(true, "Data", nullptr, kXmlInt32, 2, limits, "init|lim") != 2) return r;
  r.lower = limits[0];
  r.upper = limits[1];
  if (store.Bind(true, "Data", nullptr, kXmlInt32, 1, &r.position, "pos|pos") != 1)
    r.position = r.lower;
  r.ok = true;
  return r;
}

std::string MonitorKindText(int kind) {
  switch (kind) {
  case 0:
    return "Trace run";
  case 1:
    return "Optimiser run";
  case 2:
    return "Aberration fit";
  default:
    return "Run";
  }
}

std::string MonitorProgressText(const MonitorReading& r) {
  if (!r.ok) return "Waiting for the run";
  // The optimiser's range is a budget of evaluations, the others count rays.
  if (r.kind == 1)
    return "Evaluation " + std::to_string(r.position) + " of at most " + std::to_string(r.upper);
  return "Ray " + std::to_string(r.position) + " of " + std::to_string(r.upper);
}

} // namespace pelmora
