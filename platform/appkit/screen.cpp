/*
 * Answers questions about displays from GDK's monitor list at each call, with nothing cached. Ids
 * become monitors in monitor_of, which the geometry and screen lookups go through; an id without a
 * monitor yields zero sizes or nullopt. Screens are GDK's top-left rectangles turned over by
 * flip_y, which depends on the main display's height.
 */
#include "platform/appkit/screen.h"

#include <gtk/gtk.h>

namespace appkit {
namespace {

GdkDisplay* display() {
  return gdk_display_get_default();
}

int monitor_count() {
  return display() ? gdk_display_get_n_monitors(display()) : 0;
}

// Ids count from one: with two monitors, 1 and 2 map to indexes 0 and 1, while 0 and 3 give null.
GdkMonitor* monitor_of(DisplayId id) {
  if (id == 0 || static_cast<int>(id) > monitor_count()) return nullptr;
  return gdk_display_get_monitor(display(), static_cast<int>(id) - 1);
}

GdkRectangle geometry_of(DisplayId id) {
  GdkRectangle r{0, 0, 0, 0};
  if (auto* m = monitor_of(id)) gdk_monitor_get_geometry(m, &r);
  return r;
}

}  // namespace

DisplayId main_display_id() {
  int n = monitor_count();
  for (int i = 0; i < n; i++)
    if (gdk_monitor_is_primary(gdk_display_get_monitor(display(), i))) return i + 1;
  return n > 0 ? 1 : 0;
}

std::vector<DisplayId> active_display_list() {
  std::vector<DisplayId> ids;
  for (int i = 0; i < monitor_count(); i++) ids.push_back(static_cast<DisplayId>(i + 1));
  return ids;
}

double display_pixels_high(DisplayId id) {
  return geometry_of(id).height;
}
double display_pixels_wide(DisplayId id) {
  return geometry_of(id).width;
}

Rect display_bounds(DisplayId id) {
  GdkRectangle g = geometry_of(id);
  return {{double(g.x), double(g.y)}, {double(g.width), double(g.height)}};
}

std::string display_uuid(DisplayId id) {
  GdkMonitor* m = monitor_of(id);
  if (!m) return "";
  GdkRectangle g = geometry_of(id);
  const char* maker = gdk_monitor_get_manufacturer(m);
  const char* model = gdk_monitor_get_model(m);
  // The position tells apart two monitors of the same make and model, so the string changes when a
  // display is moved.
  return std::string(maker ? maker : "") + "/" + (model ? model : "") + "@" + std::to_string(g.x) +
         "," + std::to_string(g.y);
}

std::uint32_t display_model_number(DisplayId) {
  return 0;
}

// Its own inverse for a given height: on a main display 1080 high, y 100 with height 300 gives
// 680, and 680 gives 100 again.
double flip_y(double y, double height) {
  return display_pixels_high(main_display_id()) - y - height;
}

std::vector<Screen> screens() {
  std::vector<Screen> list;
  for (DisplayId id : active_display_list()) {
    if (auto s = screen_for_display(id)) list.push_back(*s);
  }
  return list;
}

std::optional<Screen> main_screen() {
  return screen_for_display(main_display_id());
}

std::optional<Screen> screen_for_display(DisplayId id) {
  GdkMonitor* m = monitor_of(id);
  if (!m) return std::nullopt;
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  Screen s;
  s.display_id = id;
  s.frame = {{double(g.x), flip_y(g.y, g.height)}, {double(g.width), double(g.height)}};
  // The work area is flipped with its own top and height: below a 30 high top panel on a 1080 high
  // main display, y 30 and height 1050 give 0.
  s.visible_frame = {{double(w.x), flip_y(w.y, w.height)}, {double(w.width), double(w.height)}};
  s.backing_scale_factor = gdk_monitor_get_scale_factor(m);
  return s;
}

}  // namespace appkit
