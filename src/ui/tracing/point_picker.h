#pragma once
// The point picker: two z positions clicked on the beam-envelope plot become its z range. It
// asks for point 1, then point 2; two clicks at different z end it with the range, Cancel (or
// the plot window closing) ends it with nothing changed.

#include <optional>
#include <string>
#include <utility>

namespace pelmora {

class PointPicker {
public:
  /// Starts asking for point 1 (again, when already picking).
  void Start();
  /// Ends the picking without a range.
  void Cancel() { picking_ = false; }
  [[nodiscard]] bool picking() const { return picking_; }
  /// "Click point 1" or "Click point 2".
  [[nodiscard]] std::string Request() const;
  /// A click at z (m): after the second, the range from the smaller to the larger z and the
  /// picking ends. A second click at the first one's z is no range: point 2 is asked for again.
  std::optional<std::pair<double, double>> Click(double z);

private:
  bool picking_ = false;
  int index_ = 0;
  double first_ = 0;
};

} // namespace pelmora
