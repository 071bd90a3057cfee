/*
 * Holds the drawer's last area and a generation counter behind one mutex, so that storing an area
 * and checking its generation are a single step.
 */
#include "kept/drawer_state.h"

namespace kept {

std::atomic<bool> LIVE{false};

namespace {
std::mutex area_mu;
std::optional<Area> area_value;
std::uint64_t generation = 0;
}  // namespace

nlohmann::json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

void set_area(const Area& a) {
  std::lock_guard lock(area_mu);
  area_value = a;
}

bool set_area_of(const Area& a, std::uint64_t of) {
  std::lock_guard lock(area_mu);
  if (of != generation) return false;
  area_value = a;
  return true;
}

void clear_area() {
  std::lock_guard lock(area_mu);
  area_value.reset();
  // Raised even when no area was stored, since a show may have read the old number and not stored
  // yet.
  ++generation;
}

std::optional<Area> area() {
  std::lock_guard lock(area_mu);
  return area_value;
}

std::uint64_t area_generation() {
  std::lock_guard lock(area_mu);
  return generation;
}

}  // namespace kept
