// The shell's smaller services: the Dock tile, icons, cursors, monitors and
// the size rules.
#include <cairo.h>

#include "platform/appkit/application.h"
#include "shell_fixture.h"
#include "tessin/cursor.h"
#include "tessin/monitor.h"
#include "tessin/platform_impl/progress_bar.h"

namespace tessin_test {
namespace {

namespace pb = tessin::platform_impl::platform::progress_bar;
using tessin::platform_impl::platform::DockProgress;
using tessin::platform_impl::platform::ProgressState;

class Services : public Shell {};

// The colour the bar drew at (x, 8), as 0xRRGGBB.
std::uint32_t drawn_at(const appkit::ProgressIndicator& bar, int x) {
  // The image is 100 pixels wide, so x reads as a percentage of the bar. cairo starts a new image
  // surface with all bytes zero, which is black here, so a translucent colour comes out blended
  // with black.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 15);
  cairo_t* cr = cairo_create(s);
  pb::draw_progress_bar(cr, bar, {{0, 0}, {100, 15}});
  cairo_destroy(cr);
  // cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(s);
  auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s) +
                                               8 * cairo_image_surface_get_stride(s));
  // The top byte of an RGB24 pixel is unused and is masked off. The pixel is copied before the
  // surface is destroyed, because `row` points into the surface's memory.
  std::uint32_t c = row[x] & 0xFFFFFF;
  cairo_surface_destroy(s);
  return c;
}

TEST_F(Services, TheProgressBarIsMadeOnceAndDrawnInTheColourOfItsState) {
  auto& tile = appkit::Application::shared().dock_tile();
  // A progress of 150 is held to 100, and with no state given the bar is shown in blue.
  pb::set_progress_indicator({150, std::nullopt, std::nullopt});
  ASSERT_TRUE(tile.progress.has_value());
  EXPECT_EQ(tile.progress->value, 100);
  EXPECT_FALSE(tile.progress->hidden);
  EXPECT_EQ(drawn_at(*tile.progress, 95), 0x007AFFu);  // full, blue
  // At 50 the fill ends halfway, so x = 20 lies inside it and x = 80 outside.
  pb::set_progress_indicator({50, ProgressState::Paused, std::nullopt});
  EXPECT_EQ(drawn_at(*tile.progress, 20), 0xFFCC00u);
  EXPECT_EQ(drawn_at(*tile.progress, 80),
            0x171717u);  // past the fill: only the faint white background
  // No progress is given, so the bar keeps its 50 and x = 20 is still filled; only the colour
  // changes.
  pb::set_progress_indicator({std::nullopt, ProgressState::Error, std::nullopt});
  EXPECT_EQ(drawn_at(*tile.progress, 20), 0xFF3B30u);
  pb::set_progress_indicator({10, ProgressState::None, std::nullopt});
  EXPECT_TRUE(tile.progress->hidden);  // the state is applied after the progress
  // A new progress value without a state shows the bar again after None has hidden it.
  pb::set_progress_indicator({20, std::nullopt, std::nullopt});
  EXPECT_FALSE(tile.progress->hidden);
  EXPECT_TRUE(tile.content_view_is_icon);

  tessin::platform_impl::platform::window::UnownedWindow::set_badge_label("3");
  EXPECT_EQ(tile.badge_label, "3");
  tessin::platform_impl::platform::window::UnownedWindow::set_badge_label(std::nullopt);
  EXPECT_FALSE(tile.badge_label.has_value());
}

TEST_F(Services, HidingTheDockIconWithinASecondOfShowingItDoesNothing) {
  // A clock moved by hand tests the limit to the millisecond, without waiting.
  base::ManualClock clock;
  auto& delegate = loop().delegate();
  delegate.set_clock(clock);
  auto& app = appkit::Application::shared();
  loop().window_target().set_dock_visibility(true);
  EXPECT_EQ(app.process_type(), appkit::kForegroundApplication);
  // At 999 ms the hide is ignored. One more millisecond makes exactly 1000, and the hide goes
  // through, so the limit itself is already late enough.
  clock.advance(std::chrono::milliseconds(999));
  loop().window_target().set_dock_visibility(false);
  EXPECT_EQ(app.process_type(), appkit::kForegroundApplication);
  clock.advance(std::chrono::milliseconds(1));
  loop().window_target().set_dock_visibility(false);
  EXPECT_EQ(app.process_type(), appkit::kUIElementApplication);
  // The loop and the application are shared with later tests, so the icon is shown again. The
  // delegate must also stop using `clock`, which is a local and ends with this test.
  loop().window_target().set_dock_visibility(true);
  delegate.set_clock(base::SystemClock::instance());
}

TEST_F(Services, LaunchSettingsAreBorrowedOneAtATime) {
  // This style runs the test binary anew for the death test instead of only forking a process that
  // may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    // The inner block ends this borrow. If it lasted, the first borrow in the death test would
    // already fail, and the test would pass without ever trying two borrows there.
    auto aux = tessin::platform_impl::platform::app_delegate::get_aux_state_mut(loop().delegate());
    EXPECT_TRUE(aux->dock_visibility);
    EXPECT_TRUE(aux->activate_ignoring_other_apps);
    EXPECT_EQ(aux->activation_policy, 0);
  }
  // `a` is still alive when `b` is asked for, and that overlap is what must end the process.
  EXPECT_DEATH(
      {
        auto a =
            tessin::platform_impl::platform::app_delegate::get_aux_state_mut(loop().delegate());
        auto b =
            tessin::platform_impl::platform::app_delegate::get_aux_state_mut(loop().delegate());
      },
      "already borrowed");
}

TEST_F(Services, IconChecksReportTheFirstFailure) {
  using tessin::cursor::BadIcon;
  // Returns the message of the failed check, or "ok"; only the byte count matters, so the pixels
  // are all zero.
  auto bad = [](std::size_t bytes, std::uint32_t w, std::uint32_t h) {
    auto r = tessin::cursor::icon_from_rgba(std::vector<std::uint8_t>(bytes), w, h);
    return std::holds_alternative<BadIcon>(r) ? std::get<BadIcon>(r).display() : std::string("ok");
  };
  EXPECT_EQ(bad(0, 0, 16), "The specified dimensions (0x16) must be greater than zero.");
  // 15 bytes are wrong for 2x2 in two ways, and the divisibility by 4 is reported first.
  EXPECT_EQ(bad(15, 2, 2),
            "The length of the `rgba` argument (15) isn't divisible by 4, making it impossible to "
            "interpret as "
            "32bpp RGBA pixels.");
  // 12 bytes pass the divisibility check but make 12 / 4 = 3 pixels, where 2 * 2 = 4 are needed.
  EXPECT_EQ(bad(12, 2, 2),
            "The specified dimensions (2x2) don't match the number of pixels supplied by the "
            "`rgba` argument (3). "
            "For those dimensions, the expected pixel count is 4.");
  EXPECT_EQ(bad(16, 2, 2), "ok");
  auto r = tessin::cursor::icon_from_rgba({}, 0, 1);
  EXPECT_EQ(std::get<BadIcon>(r).debug(), "DimensionsZero { width: 0, height: 1 }");
}

TEST_F(Services, CursorIconsShareTheirNativeCursors) {
  using tessin::cursor::cursor_for;
  using tessin::cursor::CursorIcon;
  EXPECT_EQ(cursor_for(CursorIcon::Move), cursor_for(CursorIcon::AllScroll));
  EXPECT_EQ(cursor_for(CursorIcon::Move).load(), "move");
  // Default has no cursor name at all, while Arrow asks for the one named "default".
  EXPECT_FALSE(cursor_for(CursorIcon::Default).load().has_value());
  EXPECT_EQ(cursor_for(CursorIcon::Arrow).load(), "default");
  EXPECT_EQ(cursor_for(CursorIcon::Help).load(), "help");
}

TEST_F(Services, MonitorsOfTheDisplay) {
  auto monitors = tessin::monitor::available_monitors();
  ASSERT_FALSE(monitors.empty());
  auto primary = tessin::monitor::primary_monitor();
  EXPECT_EQ(primary, monitors[0]);
  EXPECT_EQ(primary.name(), "Monitor #0");
  auto size = primary.size();
  EXPECT_GT(size.width, 0u);
  // Ten past the right edge of the primary monitor; this expects no second monitor to its right.
  EXPECT_EQ(tessin::monitor::from_point(size.width + 10.0, 0), std::nullopt);
  EXPECT_EQ(tessin::monitor::from_point(0, 0), primary);
  // A position on the right edge belongs to no monitor here.
  EXPECT_FALSE(tessin::monitor::screen_from_position(
                   tessin::dpi::PhysicalPosition{static_cast<std::int32_t>(size.width), 0})
                   .has_value());
  EXPECT_TRUE(
      tessin::monitor::screen_from_position(tessin::dpi::LogicalPosition{10, 10}).has_value());
}

TEST_F(Services, SizeClampingAndRounding) {
  tessin::window::WindowSizeConstraints c;
  // The type of a limit picks its unit: an integer is physical, a floating-point number logical.
  // At scale 2 the width 1000 becomes 2000 and is cut to 1500; the height 100 becomes 200, which
  // is just the minimum of 100.0 * 2.
  c.max_width = std::int32_t{1500};
  c.min_height = 100.0;
  EXPECT_EQ(c.clamp(tessin::dpi::LogicalSize{1000, 100}, 2.0),
            (tessin::dpi::PhysicalSize{1500, 200}));
  // 333 * 1.5 = 499.5 rounds up to 500.
  EXPECT_EQ((tessin::dpi::LogicalSize{333, 300}.to_physical(1.5)),
            (tessin::dpi::PhysicalSize{500, 450}));
  // 400.25 * 1.5 = 600.375 goes down to 600, and 300.5 * 1.5 = 450.75 goes up to 451.
  EXPECT_EQ((tessin::dpi::LogicalSize{400.25, 300.5}.to_physical(1.5)),
            (tessin::dpi::PhysicalSize{600, 451}));
  // Values out of range stop at the nearest end of the target type instead of wrapping.
  EXPECT_EQ(tessin::dpi::round_saturate<std::int32_t>(1e20), 2147483647);
  EXPECT_EQ(tessin::dpi::round_saturate<std::uint32_t>(-3), 0u);
  EXPECT_FALSE(tessin::dpi::validate_scale_factor(0));
  EXPECT_FALSE(tessin::dpi::validate_scale_factor(-1));
  // The smallest positive double: being above zero is not enough for a scale factor.
  EXPECT_FALSE(tessin::dpi::validate_scale_factor(5e-324));
}

}  // namespace
}  // namespace tessin_test
