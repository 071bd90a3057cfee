#pragma once
// What a window is made from: the portable attributes and the platform ones.
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessin/dpi.h"
#include "tessin/event.h"
#include "tessin/monitor.h"

namespace tessin::window {

using event::Theme;

// Borderless full screen on a monitor (none: the window's current one).
struct Fullscreen {
  std::optional<monitor::MonitorHandle> monitor;
  bool operator==(const Fullscreen& o) const {
    if (monitor.has_value() != o.monitor.has_value()) return false;
    return !monitor || *monitor == *o.monitor;
  }
};

struct WindowSizeConstraints {
  std::optional<dpi::PixelUnit> min_width, min_height, max_width, max_height;
  // The desired size clamped into the constraints, in physical pixels.
  dpi::PhysicalSize clamp(const dpi::Size& desired, double scale_factor) const;
};

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct WindowAttributes {
  std::string title = "tessin window";
  std::optional<Icon> window_icon;
  std::optional<dpi::Size> inner_size;
  WindowSizeConstraints inner_size_constraints;
  std::optional<dpi::Position> position;
  std::optional<Fullscreen> fullscreen;
  bool resizable = true, minimizable = true, maximizable = true, closable = true;
  bool maximized = false;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  // A decorated window gets its title bar, buttons and resize edges where
  // they come from on the desktop (the window manager, or GTK where the
  // desktop wants windows to draw them), and draws them itself where nothing
  // else would (see appkit::Window::nothing_decorates).
  bool client_title_bar = false;
  bool always_on_top = false, always_on_bottom = false;
  bool focused = true;
  bool focusable = true;
  bool content_protection = false;
  bool visible_on_all_workspaces = false;
  std::optional<std::array<std::uint8_t, 4>> background_color;
  std::optional<Theme> preferred_theme;
};

struct MacWindowAttributes {
  void* parent_window = nullptr;  // an appkit::Window
  std::optional<std::pair<double, double>> resize_increments;
  std::optional<std::string> tabbing_identifier;
  std::optional<dpi::Position> traffic_light_inset;
  bool movable_by_window_background = false;
  bool titlebar_transparent = false;
  bool title_hidden = false;
  bool titlebar_hidden = false;
  bool titlebar_buttons_hidden = false;
  bool fullsize_content_view = false;
  bool disallow_hidpi = false;
  bool has_shadow = true;
  bool automatic_tabbing = true;
};

enum class UserAttentionType : std::uint8_t { Critical, Informational };

struct NotSupportedError {
  std::string debug() const { return "NotSupportedError"; }
};

}  // namespace tessin::window
