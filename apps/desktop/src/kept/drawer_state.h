#pragma once
// What the drawer view's own commands record and the placement answer reads:
// the drawer view's last area and clip, and whether the server's page has
// handed its workspace over in this run.
#include <atomic>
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

// Under their own lock; held only for a copy.
void set_area(const Area& area);
void clear_area();
std::optional<Area> area();

extern std::atomic<bool> LIVE;

}  // namespace kept
