// Window places where the compositor places windows itself (Wayland, run by
// tests/wayland/under_sway.sh): sizes apply, a position asked for is kept as
// the window's own and left to the compositor, and nothing fails.
#include <gdk/gdkwayland.h>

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
