#pragma once
// What the sentry reads from the monitor file of a run: its kind, its progress range and the
// position reached.

#include <string>

namespace pelmora {

struct MonitorReading {
  bool ok = false; ///< the file was there and held its range
  int kind = 0;    ///< 0 trace run, 1 optimiser run, 2 aberration fit
  int lower = 0, upper = 0;
  int position = 0;
};

/// Reads the monitor file without creating or changing it; not ok when it is missing or holds
/// no range yet.
[[nodiscard]] MonitorReading ReadMonitorFile(const std::string& path);
/// "Trace run", "Optimiser run", "Aberration fit" (or "Run").
[[nodiscard]] std::string MonitorKindText(int kind);
/// What the sentry shows under its bar: "Ray 120 of 1000", "Evaluation 37", "Ray 3 of 25".
[[nodiscard]] std::string MonitorProgressText(const MonitorReading& r);

} // namespace pelmora
