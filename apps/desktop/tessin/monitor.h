#pragma once
// Displays: a monitor is named by its display id; two handles are equal when
// they name the same physical display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/screen.h"
#include "tessin/dpi.h"

namespace tessin::monitor {

struct MonitorHandle {
  std::uint32_t display_id = 0;
  bool operator==(const MonitorHandle& o) const;
  std::string name() const;
  double scale_factor() const;
  dpi::PhysicalSize size() const;
  dpi::PhysicalPosition position() const;
  std::optional<appkit::Screen> ns_screen() const;
};

std::vector<MonitorHandle> available_monitors();
MonitorHandle primary_monitor();
std::optional<MonitorHandle> from_point(double x, double y);
// The screen holding a position in window coordinates (top-left origin).
std::optional<appkit::Screen> screen_from_position(const dpi::Position& position);

}  // namespace tessin::monitor
