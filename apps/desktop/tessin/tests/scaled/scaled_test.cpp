/*
 * Checks, on a display with a scale factor of 2, that the window API speaks in physical pixels
 * while the native frame stays in points. Each test makes a window and compares both sides: 800 by
 * 600 pixels is a frame of 400 by 300.
 */
#include "../shell_fixture.h"
#include "platform/appkit/screen.h"

namespace tessin_test {
namespace {

using tessin::dpi::LogicalPosition;
using tessin::dpi::LogicalSize;
using tessin::dpi::PhysicalPosition;
using tessin::dpi::PhysicalSize;

class Scaled : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    // Skipping in SetUp also keeps the test body from running.
    if (appkit::main_screen()->backing_scale_factor != 2)
      GTEST_SKIP() << "GDK_SCALE=2 is not in effect";
  }
};

TEST_F(Scaled, SizesAndPositionsArePhysicalPixels) {
  tessin::window::WindowAttributes a;
  a.position = LogicalPosition{100, 50};
  auto w = make(a);
  EXPECT_EQ(w->scale_factor(), 2.0);
  EXPECT_EQ(w->ns_window()->frame().size, (appkit::Size{400, 300}));  // 800 × 600 pixels
  EXPECT_EQ(w->inner_size(), (PhysicalSize{800, 600}));
  EXPECT_EQ(w->inner_position(), (PhysicalPosition{200, 100}));
  // The odd height gives 301 / 2 = 150.5 points, so halves must not be rounded away.
  w->set_inner_size(PhysicalSize{500, 301});
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->frame().size == appkit::Size{250, 150.5}; }));
  w->set_outer_position(PhysicalPosition{300, 300});
  ASSERT_TRUE(pump_until([&] {
    auto moves = of<ev::window_event::Moved>(w->id());
    return !moves.empty() && moves.back().position == PhysicalPosition{300, 300};
  }));
  EXPECT_EQ(w->outer_position(), (PhysicalPosition{300, 300}));
}

TEST_F(Scaled, AWindowWithoutASizeIs800x600PixelsAndPositionsArePhysicalWhenGivenSo) {
  tessin::window::WindowAttributes a;
  a.position = PhysicalPosition{200, 100};
  // An integer limit counts physical pixels: the default width of 800 is cut to 700, and the
  // native maximum is 700 / 2 = 350 points.
  a.inner_size_constraints.max_width = std::int32_t{700};
  auto w = make(a);
  EXPECT_EQ(w->inner_size(), (PhysicalSize{700, 600}));
  EXPECT_EQ(w->outer_position(), (PhysicalPosition{200, 100}));
  EXPECT_EQ(w->ns_window()->max_size().width, 350);
}

}  // namespace
}  // namespace tessin_test
