/*
 * Drives windows into and out of native and simple full screen and checks what is recorded at once
 * against what happens later. A request changes the shared state straight away, while the toggle,
 * the transition and the style mask follow as the loop is pumped, so the tests wait with
 * pump_until before they look at the window. In the style masks 1 is titled, 2 closable, 4
 * miniaturizable and 8 resizable, so an ordinary window has 15.
 */
#include "platform/appkit/screen.h"
#include "shell_fixture.h"

namespace tessin_test {
namespace {

using tessin::window::Fullscreen;
using tessin::window::WindowAttributes;

class FullScreen : public Shell {
 protected:
  // Both halves are needed: the window's own flag tells which side it is on, and the shared flag
  // tells whether the transition has been completed in the bookkeeping.
  bool entered(const Made& w) {
    return w->ns_window()->in_full_screen() && !w->shared_state()->lock()->in_fullscreen_transition;
  }
  bool left(const Made& w) {
    return !w->ns_window()->in_full_screen() &&
           !w->shared_state()->lock()->in_fullscreen_transition;
  }
};

TEST_F(FullScreen, EnteringIsRecordedAtOnceAndTheWindowFillsItsScreenLater) {
  auto w = make();
  appkit::Rect before = w->ns_window()->frame();
  w->set_fullscreen(Fullscreen{});
  EXPECT_TRUE(w->fullscreen().has_value());
  EXPECT_EQ(w->ns_window()->full_screen_toggles(), 0);  // sent from the main queue
  w->set_fullscreen(Fullscreen{});                      // the same request: nothing more
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  EXPECT_EQ(w->ns_window()->full_screen_toggles(), 1);
  EXPECT_EQ(w->ns_window()->frame(), appkit::main_screen()->frame);
  // Awaited separately, since the event may be delivered after the frame has already changed.
  ASSERT_TRUE(pump_until([&] { return !of<ev::window_event::Resized>(w->id()).empty(); }));

  w->set_fullscreen(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return left(w); }));
  EXPECT_FALSE(w->fullscreen().has_value());
  EXPECT_EQ(w->ns_window()->frame(), before);
  // Also awaited, because the mask can come back later than the frame.
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->style_mask() == 15u; }));
}

// The window's view becomes its first responder again after changes of style
// (leaving full screen among them); the keyboard's focus inside the view (a
// web view there) stays put.
TEST_F(FullScreen, TheFocusInsideTheWindowsViewStaysWhenTheViewIsMadeFirstResponder) {
  auto w = make();
  GtkWidget* inside = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(w->ns_window()->content_view()), inside);
  gtk_widget_show(inside);
  gtk_widget_grab_focus(inside);
  GtkWindow* gtk = w->ns_window()->gtk();
  // Makes sure the focus really starts in the entry; otherwise the comparisons below would prove
  // nothing.
  ASSERT_EQ(gtk_window_get_focus(gtk), inside);
  w->set_fullscreen(Fullscreen{});
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  EXPECT_EQ(gtk_window_get_focus(gtk), inside);
  w->set_fullscreen(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return left(w) && w->ns_window()->style_mask() == 15u; }));
  EXPECT_EQ(gtk_window_get_focus(gtk), inside);
  // Asks directly for what a style change does. The GTK focus and the first responder are
  // separate: the entry keeps the first while the content view becomes the second.
  w->ns_window()->make_first_responder(w->ns_window()->content_view());
  EXPECT_EQ(gtk_window_get_focus(gtk), inside);
  EXPECT_EQ(w->ns_window()->first_responder(), w->ns_window()->content_view());
}

TEST_F(FullScreen, OnlyTheLastRequestDuringATransitionIsApplied) {
  auto w = make();
  w->set_fullscreen(Fullscreen{});
  // The requests below must arrive during the transition, so this waits for its start and not for
  // its end.
  ASSERT_TRUE(pump_until([&] { return w->shared_state()->lock()->in_fullscreen_transition; }));
  w->set_fullscreen(std::nullopt);  // leave...
  w->set_fullscreen(Fullscreen{});  // ...then enter again: equal to the state entered
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  // Gives a wrongly kept request time to act: a leave would make the toggle count 2 or more.
  pump_a_little();
  EXPECT_TRUE(entered(w));
  EXPECT_EQ(w->ns_window()->full_screen_toggles(), 1);
}

// Without decorations the mask is 4 + 8 = 12, and set_resizable(false) takes away 8. Full screen
// needs a titled, resizable window, hence 1 + 8 = 9 while inside. On leaving it is 4, not the 12
// it began with, so the change made before entering is kept.
TEST_F(FullScreen, AnUntitledWindowEntersTitledAndGetsItsMaskBack) {
  WindowAttributes a;
  a.decorations = false;
  auto w = make(a);
  ASSERT_EQ(w->ns_window()->style_mask(), 12u);
  w->set_resizable(false);
  w->set_fullscreen(Fullscreen{});
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  // Masked with 15 because the full mask may carry further bits while in full screen.
  EXPECT_EQ(w->ns_window()->style_mask() & 15u, 9u);
  w->set_fullscreen(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return left(w) && w->ns_window()->style_mask() == 4u; }));
}

TEST_F(FullScreen, AZoomedWindowIsZoomedAgainAfterLeaving) {
  auto w = make();
  w->set_maximized(true);
  ASSERT_TRUE(pump_until([&] { return w->is_zoomed(); }));
  w->set_fullscreen(Fullscreen{});
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  // The zoom must stay recorded during full screen, as leaving relies on it to zoom the window
  // again.
  EXPECT_TRUE(w->shared_state()->lock()->maximized);
  w->set_fullscreen(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return left(w) && w->is_zoomed(); }));
}

TEST_F(FullScreen, NativeAndSimpleFullScreenExcludeEachOther) {
  auto w = make();
  appkit::Rect before = w->ns_window()->frame();
  w->set_simple_fullscreen(true);
  // The repeated call must not save the window's state again, or the frame compared below would be
  // the full-screen one.
  w->set_simple_fullscreen(true);
  EXPECT_TRUE(w->shared_state()->lock()->is_simple_fullscreen);
  EXPECT_EQ(w->ns_window()->style_mask() & 13u, 0u);  // not titled, miniaturizable or resizable
  EXPECT_FALSE(w->ns_window()->is_movable());
  EXPECT_EQ(appkit::Application::shared().presentation_options(), 5u);
  w->set_fullscreen(Fullscreen{});  // ignored
  EXPECT_FALSE(w->fullscreen().has_value());
  w->set_simple_fullscreen(false);
  EXPECT_EQ(w->ns_window()->frame(), before);  // the content rectangle, back as the frame
  // These options belong to the application, not to the window, so leaving has to put them back.
  EXPECT_EQ(appkit::Application::shared().presentation_options(), 0u);
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->style_mask() == 15u; }));

  w->set_fullscreen(Fullscreen{});
  // Refused even though the native transition has not been pumped yet, because the request above
  // was recorded at once.
  w->set_simple_fullscreen(true);  // ignored while native full screen is on
  EXPECT_FALSE(w->shared_state()->lock()->is_simple_fullscreen);
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
}

// Entry is recorded as soon as it is requested, so a failure has two things to undo: that record
// and the request that was waiting for the transition to end.
TEST_F(FullScreen, AFailedEntryDropsThePendingRequestAndRestoresTheWindow) {
  auto w = make();
  w->ns_window()->fail_next_full_screen_entry();
  w->set_fullscreen(Fullscreen{});
  ASSERT_TRUE(pump_until([&] { return w->shared_state()->lock()->in_fullscreen_transition; }));
  w->set_fullscreen(std::nullopt);  // waits, then is dropped with the failure
  ASSERT_TRUE(pump_until([&] { return !w->shared_state()->lock()->in_fullscreen_transition; }));
  EXPECT_FALSE(w->shared_state()->lock()->target_fullscreen.has_value());
  EXPECT_FALSE(w->fullscreen().has_value());  // restored
  EXPECT_FALSE(w->ns_window()->in_full_screen());
}

TEST_F(FullScreen, SettingResizableInFullScreenLeavesTheMaskAlone) {
  auto w = make();
  w->set_fullscreen(Fullscreen{});
  ASSERT_TRUE(pump_until([&] { return entered(w); }));
  std::uint64_t mask = w->ns_window()->style_mask();
  w->set_resizable(false);
  w->set_decorations(false);
  EXPECT_EQ(w->ns_window()->style_mask(), mask);
  w->set_fullscreen(std::nullopt);
  // Only the resizable change reaches the mask: 15 - 8 = 7, with the titled bit still set although
  // decorations were turned off in full screen.
  ASSERT_TRUE(pump_until([&] { return left(w) && w->ns_window()->style_mask() == 7u; }));
  w->set_decorations(false);  // only the flag changed before: the same value does nothing
  pump_a_little();
  EXPECT_EQ(w->ns_window()->style_mask(), 7u);
}

}  // namespace
}  // namespace tessin_test
