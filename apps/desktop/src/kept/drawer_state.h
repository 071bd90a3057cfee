#pragma once
// What the drawer view's own commands record and the placement answer reads:
// the drawer view's last area and clip, and whether the server's page has
// handed its workspace over in this run.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace kept {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
nlohmann::json rect_json(const Rect& r);

struct Area {
  Rect area, clip;
  std::vector<Rect> holes;
};

// Under their own lock; held only for a copy. Each clear begins a new
// generation of the place: a show that passed its page check just before its
// page went (an answer screen loading in its stead) stores nothing, and a
// show already on its way to the loop's thread lays nothing over what came.
void set_area(const Area& area);
// Stores `area` only while the generation is still `generation`.
bool set_area_of(const Area& area, std::uint64_t generation);
void clear_area();
std::optional<Area> area();
std::uint64_t area_generation();

extern std::atomic<bool> LIVE;

}  // namespace kept
