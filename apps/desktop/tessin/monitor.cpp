/*
 * Answers questions about displays by asking the system afresh on each call, as a handle stores
 * only a display id. Identity goes through the display's UUID, which links a handle to its screen;
 * the screen gives the scale that turns sizes and positions into physical pixels.
 */
#include "tessin/monitor.h"

#include <fmt/format.h>

namespace tessin::monitor {

bool MonitorHandle::operator==(const MonitorHandle& o) const {
  return appkit::display_uuid(display_id) == appkit::display_uuid(o.display_id);
}

std::string MonitorHandle::name() const {
  return fmt::format("Monitor #{}", appkit::display_model_number(display_id));
}

double MonitorHandle::scale_factor() const {
  auto s = ns_screen();
  // Falls back to 1.0 when no current screen matches, so size and position then come out unscaled.
  return s ? s->backing_scale_factor : 1.0;
}

dpi::PhysicalSize MonitorHandle::size() const {
  double s = scale_factor();
  // A width of 1440 at scale 2.0 gives 2880.
  return {dpi::round_saturate<std::uint32_t>(appkit::display_pixels_wide(display_id) * s),
          dpi::round_saturate<std::uint32_t>(appkit::display_pixels_high(display_id) * s)};
}

dpi::PhysicalPosition MonitorHandle::position() const {
  auto b = appkit::display_bounds(display_id);
  double s = scale_factor();
  return {dpi::round_saturate<std::int32_t>(b.origin.x * s),
          dpi::round_saturate<std::int32_t>(b.origin.y * s)};
}

std::optional<appkit::Screen> MonitorHandle::ns_screen() const {
  std::string uuid = appkit::display_uuid(display_id);
  for (auto& s : appkit::screens())
    if (appkit::display_uuid(s.display_id) == uuid) return s;
  return std::nullopt;
}

std::vector<MonitorHandle> available_monitors() {
  std::vector<MonitorHandle> list;
  for (auto id : appkit::active_display_list()) list.push_back({id});
  return list;
}

MonitorHandle primary_monitor() {
  return {appkit::main_display_id()};
}

std::optional<MonitorHandle> from_point(double x, double y) {
  for (auto m : available_monitors()) {
    auto b = appkit::display_bounds(m.display_id);
    // The right and bottom edges are excluded, so a point on the border of two adjoining displays
    // matches just one. Bounds are compared unscaled here.
    if (x >= b.origin.x && x < b.origin.x + b.size.width && y >= b.origin.y &&
        y < b.origin.y + b.size.height)
      return m;
  }
  return std::nullopt;
}

std::optional<appkit::Screen> screen_from_position(const dpi::Position& position) {
  for (auto m : available_monitors()) {
    auto pos = m.position();
    auto size = m.size();
    // Converted anew for each monitor, with that monitor's own scale.
    dpi::PhysicalPosition p = dpi::to_physical(position, m.scale_factor());
    // Summed in 64 bits: an origin of -2880 plus a width of 1440 must give -1440, not a wrapped
    // unsigned value.
    std::int64_t right = std::int64_t(pos.x) + size.width,
                 bottom = std::int64_t(pos.y) + size.height;
    if (pos.x <= p.x && p.x < right && pos.y <= p.y && p.y < bottom) return m.ns_screen();
  }
  return std::nullopt;
}

}  // namespace tessin::monitor
