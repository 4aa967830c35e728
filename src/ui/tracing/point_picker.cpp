/*
 * A two-click state machine. Start resets to point 1 and the first Click stores z. A second Click
 * at a different z returns the ordered range and ends picking; a repeated z keeps waiting for
 * point 2.
 */
#include "ui/tracing/point_picker.h"

#include <algorithm>

namespace pelmora {

void PointPicker::Start() {
  picking_ = true;
  index_ = 0;
}

std::string PointPicker::Request() const {
  return "Click point " + std::to_string(index_ + 1);
}

std::optional<std::pair<double, double>> PointPicker::Click(double z) {
  if (!picking_) return std::nullopt;
  if (index_ == 0) {
    first_ = z;
    index_ = 1;
    return std::nullopt;
  }
  if (z == first_) return std::nullopt;
  picking_ = false;
  return std::pair{std::min(first_, z), std::max(first_, z)};
}

} // namespace pelmora
