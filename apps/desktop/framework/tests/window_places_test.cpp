// Window places where the compositor places windows itself (Wayland, run by
// tests/wayland/under_sway.sh): sizes apply, a position asked for is kept as
// the window's own and left to the compositor, nothing fails, and a window
// too tall for the output is fitted onto it.
#include <gdk/gdkwayland.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "framework/native.h"

namespace framework_test {
namespace {

class WindowPlaces : public AppTest {};

TEST_F(WindowPlaces, SizesApplyAndPositionsAreLeftToTheCompositor) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
    GTEST_SKIP() << "only where the compositor places windows";
  framework::WindowOptions options{.label = "main",
                                   .title = "Places",
                                   .size = {600, 400},
                                   .position = framework::Point{100, 50},
                                   .client_title_bar = true};
  ASSERT_TRUE(app_->create_window(options, page("main")));
  ASSERT_TRUE(saw("main", "labels main/main"));
  auto window = app_->window("main");
  auto where = [&] { return window->outer_position().value_or(framework::PhysicalPoint{}); };
  EXPECT_EQ(where().x, 100);
  EXPECT_EQ(where().y, 50);
  ASSERT_TRUE(window->set_size({700, 450}));
  ASSERT_TRUE(pump_until([&] {
    auto inner = window->inner_size();
    return inner && inner->width == 700 && inner->height == 450;
  }));
  ASSERT_TRUE(window->set_position({300, 200}));
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(where().x, 300);
  EXPECT_EQ(where().y, 200);
  EXPECT_TRUE(pump_until([&] { return eval("main", "window.innerWidth") == "700"; }));
}

}  // namespace
}  // namespace framework_test

namespace framework_test {
namespace {

// The container sway keeps for the window titled `title` (its rectangle
// with the compositor's title bar and borders), and the output's.
struct SwayRects {
  nlohmann::json window, output;
};

SwayRects sway_rects(const std::string& title) {
  SwayRects found;
  FILE* out = popen("swaymsg -r -t get_tree", "r");
  if (!out) return found;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  pclose(out);
  auto tree = nlohmann::json::parse(text, nullptr, false);
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (!node.is_object()) return;
    if (node.value("type", "") == "output" && node.value("name", "") != "__i3")
      found.output = node["rect"];
    if (node.value("name", "") == title && node.contains("pid")) found.window = node["rect"];
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const auto& child : node[key]) walk(child);
  };
  walk(tree);
  return found;
}

// Under a compositor that draws the title bars (sway prefers to), GTK draws
// none of its own, and a window taller than the output (the main window's
// default is) is fitted into it with the compositor's title bar.
TEST_F(WindowPlaces, TheCompositorsTitleBarAndAWindowTallerThanTheOutputFitOnIt) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
    GTEST_SKIP() << "only where the compositor places windows";
  framework::WindowOptions options{.label = "main",
                                   .title = "Tall window",
                                   .size = {1200, 860},
                                   .min_size = framework::Size{480, 360},
                                   .client_title_bar = true};
  ASSERT_TRUE(app_->create_window(options, page("main")));
  ASSERT_TRUE(saw("main", "labels main/main"));
  GtkWindow* gtk = framework::native::window(*app_, "main");
  EXPECT_EQ(gtk_window_get_titlebar(gtk), nullptr);
  EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(gtk)), "csd"));
  SwayRects rects;
  auto fits = [&] {
    rects = sway_rects("Tall window");
    if (rects.window.is_null() || rects.output.is_null()) return false;
    auto& w = rects.window;
    auto& o = rects.output;
    return w["y"].get<int>() >= o["y"].get<int>() && w["x"].get<int>() >= o["x"].get<int>() &&
           w["y"].get<int>() + w["height"].get<int>() <=
               o["y"].get<int>() + o["height"].get<int>() &&
           w["x"].get<int>() + w["width"].get<int>() <= o["x"].get<int>() + o["width"].get<int>();
  };
  EXPECT_TRUE(pump_until(fits, 20s))
      << "window " << rects.window.dump() << " on output " << rects.output.dump();
  pump_until([] { return false; }, 500ms);
  auto folder = std::filesystem::path(std::getenv("OMBREL_BUILD_DIR") ?: ".") / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(
      std::system(("grim '" + (folder / "wayland-window-controls.png").string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace framework_test
