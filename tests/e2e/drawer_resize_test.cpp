// The drawer's terminal follows the page's drawer box when the window is
// made smaller and larger again: drawn, with the box's size, inside the
// window; on X, and under sway (wayland_drawer_resize).
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <optional>
#include <string>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

// The screen, for the colour of the drawer's terminal: X's root window, or
// the compositor's shot on Wayland.
struct DrawerShot {
  GdkPixbuf* shot = nullptr;
  DrawerShot() {
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
      const fs::path file =
          fs::temp_directory_path() / ("drawer-" + std::to_string(getpid()) + ".png");
      if (sh("grim '" + file.string() + "'"))
        shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
      fs::remove(file);
      return;
    }
    GdkWindow* root = gdk_get_default_root_window();
    shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                      gdk_window_get_height(root));
  }
  ~DrawerShot() {
    if (shot) g_object_unref(shot);
  }
  DrawerShot(const DrawerShot&) = delete;
  DrawerShot& operator=(const DrawerShot&) = delete;
  std::uint32_t at(int x, int y) const {
    if (!shot) return 0;
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  // The bounding box (x, y, width, height) of the pixels of exactly `rgb`.
  std::optional<std::array<int, 4>> box_of(std::uint32_t rgb) const {
    if (!shot) return std::nullopt;
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x)
        if (at(x, y) == rgb) {
          left = std::min(left, x), top = std::min(top, y);
          right = std::max(right, x), bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return std::array<int, 4>{left, top, right - left + 1, bottom - top + 1};
  }
};

class DrawerResize : public EndToEnd {
 protected:
  static bool wayland() { return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); }
  // The window's content on the screen: "X", "Y", "WIDTH", "HEIGHT".
  std::map<std::string, int> place() const {
    if (!wayland()) return geometry(window());
    // sway's container of the app's window, and the window's rectangle in it.
    std::map<std::string, int> g;
    const auto tree = json::parse(sh_out("swaymsg -r -t get_tree"), nullptr, false);
    std::function<void(const json&)> walk = [&](const json& node) {
      if (!node.is_object()) return;
      if (node.value("pid", -1) == app) {
        const auto &rect = node["rect"], &inner = node["window_rect"];
        g = {{"X", rect["x"].get<int>() + inner["x"].get<int>()},
             {"Y", rect["y"].get<int>() + inner["y"].get<int>()},
             {"WIDTH", inner["width"].get<int>()},
             {"HEIGHT", inner["height"].get<int>()}};
      }
      for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key))
          for (const auto& child : node[key]) walk(child);
    };
    walk(tree);
    return g;
  }
  bool resize(int width, int height) const {
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    if (!wayland()) return sh("xdotool windowsize " + window() + " " + size);
    return sh("swaymsg '[pid=" + std::to_string(app) + "] resize set " + size + "' >/dev/null");
  }
};

TEST_F(DrawerResize, TheDrawersTerminalFollowsItsBoxWhenTheWindowIsResized) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  ASSERT_TRUE(reported("boxes"));
  std::map<std::string, int> g;
  ASSERT_TRUE(wait_until([&] { return !(g = place()).empty(); })) << "no main window";
  // The terminal's background, from near the bottom of the drawer as it is
  // laid out in the window's first size (the right half of the page).
  std::this_thread::sleep_for(1s);  // the drawer's first paint
  g = place();
  const std::uint32_t terminal =
      DrawerShot().at(g.at("X") + g.at("WIDTH") * 3 / 4, g.at("Y") + g.at("HEIGHT") - 60);
  struct Size {
    int width, height;
  } sizes[] = {{900, 600}, {700, 480}, {1100, 720}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const auto laid = reports("boxes").size();
    ASSERT_TRUE(resize(s.width, s.height));
    ASSERT_TRUE(reported("boxes", laid + 1)) << "the page was not laid out again";
    // The box inside the page, and the terminal drawn as large as the box,
    // all of it inside the window.
    json page;
    std::optional<std::array<int, 4>> seen;
    const bool follows = wait_until(
        [&] {
          page = reports("boxes").back();
          g = place();
          seen = DrawerShot().box_of(terminal);
          if (!seen || g.empty()) return false;
          const auto [x, y, width, height] = *seen;
          const json& box = page["drawer"];
          // The terminal's colour is all of the view but its tabs' strip.
          const double tall = box["height"].get<double>();
          return std::abs(width - box["width"].get<double>()) <= 1 && height <= tall &&
                 height >= tall - 40 && x + width <= g["X"] + g["WIDTH"] &&
                 y + height <= g["Y"] + g["HEIGHT"];
        },
        10s);
    screenshot("drawer-resized-" + std::to_string(s.width));
    EXPECT_LE(page["drawer"]["y"].get<double>() + page["drawer"]["height"].get<double>(),
              page["height"].get<double>())
        << "the page's box is not inside the page: " << page.dump();
    EXPECT_TRUE(follows) << "window " << g["X"] << "," << g["Y"] << " " << g["WIDTH"] << "x"
                         << g["HEIGHT"] << ", the page's boxes " << page.dump()
                         << "; the terminal is drawn at "
                         << (seen ? json(*seen).dump() : "nowhere");
  }
  stop_app();
}

}  // namespace
