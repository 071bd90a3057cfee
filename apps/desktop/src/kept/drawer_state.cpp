#include "kept/drawer_state.h"

namespace kept {

std::atomic<bool> LIVE{false};

namespace {
std::mutex area_mu;
std::optional<Area> area_value;
}  // namespace

nlohmann::json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

void set_area(const Area& a) {
  std::lock_guard lock(area_mu);
  area_value = a;
}

void clear_area() {
  std::lock_guard lock(area_mu);
  area_value.reset();
}

std::optional<Area> area() {
  std::lock_guard lock(area_mu);
  return area_value;
}

}  // namespace kept
