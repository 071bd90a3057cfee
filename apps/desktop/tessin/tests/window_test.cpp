/*
 * Drives windows on a live X server and checks their geometry, style, threading, cursor and theme.
 * A test makes a window, calls its setters, and reads the outcome from the native window, the GTK
 * widget or the recorded events. Some setters act before they return, while others are queued and
 * show only after turns of the loop, so checks on the latter go through pump_until. Native frames
 * have their origin at the bottom left with y growing upward, whereas the window API counts
 * positions from the top.
 */
#include <gtk/gtk.h>

#include <thread>

#include "platform/appkit/application.h"
#include "platform/appkit/main_queue.h"
#include "platform/appkit/screen.h"
#include "shell_fixture.h"

namespace tessin_test {
namespace {

using tessin::dpi::LogicalPosition;
using tessin::dpi::LogicalSize;
using tessin::dpi::PhysicalPosition;
using tessin::dpi::PhysicalSize;
using tessin::window::WindowAttributes;

class Window : public Shell {};

appkit::Rect screen_frame() {
  return appkit::main_screen()->frame;
}

TEST_F(Window, DefaultsGiveA800x600CentredTitledWindow) {
  auto w = make();
  EXPECT_EQ(w->inner_size(), (PhysicalSize{800, 600}));
  // 15 is the four AppKit style bits together: titled 1, closable 2, miniaturizable 4 and
  // resizable 8.
  EXPECT_EQ(w->ns_window()->style_mask(), 15u);
  appkit::Rect f = w->ns_window()->frame();
  // Centring rounds down to whole points when the space left over is odd.
  EXPECT_EQ(f.origin.x, std::floor((screen_frame().size.width - 800) / 2));
  EXPECT_EQ(w->title(), "tessin window");
  EXPECT_TRUE(gtk_window_get_decorated(w->ns_window()->gtk()));
  // The window really is on the X server, where the shell put it.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->ns_window()->gtk())); }));
  int x = 0, y = 0;
  // The X server places the window in its own time, so the position is polled until x matches; y
  // is read in the same call.
  ASSERT_TRUE(pump_until([&] {
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(w->ns_window()->gtk())), &x, &y);
    return x == static_cast<int>(f.origin.x);
  }));
  // X counts y from the top, so the frame's upper edge, max_y, is taken from the screen height.
  EXPECT_EQ(y, static_cast<int>(screen_frame().size.height - f.max_y()));
}

TEST_F(Window, PositionIsTheTopLeftOfTheContentFromTheTopOfTheMainDisplay) {
  WindowAttributes a;
  a.position = LogicalPosition{100, 50};
  a.inner_size = LogicalSize{400, 300};
  auto w = make(a);
  double H = appkit::display_pixels_high(appkit::main_display_id());
  // The content's top is 50 below the top of the display and it is 300 high, so its bottom edge,
  // the frame's origin, is at H - 350.
  EXPECT_EQ(w->ns_window()->frame().origin, (appkit::Point{100, H - 50 - 300}));
  EXPECT_EQ(w->inner_position(), (PhysicalPosition{100, 50}));
  EXPECT_EQ(w->outer_size(), (PhysicalSize{400, 300}));
}

TEST_F(Window, StyleMaskAndLevelFromTheAttributes) {
  struct Case {
    const char* name;
    // Each row starts from default attributes and changes only what it names, so a mask of 15 and
    // a level of 0 mean "unaffected".
    std::function<void(WindowAttributes&, tessin::window::MacWindowAttributes&)> set;
    // Without decorations bits 1 and 2 go, leaving 4 + 8 = 12. Full screen keeps all four bits
    // although decorations are off. Not resizable gives 15 - 8 = 7.
    std::uint64_t mask;
    long level;
  } cases[] = {
      {"undecorated", [](auto& a, auto&) { a.decorations = false; }, 12, 0},
      {"undecorated full-size",
       [](auto& a, auto& m) {
         a.decorations = false;
         m.fullsize_content_view = true;
       },
       12 | 32768, 0},
      {"undecorated in full screen",
       [](auto& a, auto&) {
         a.decorations = false;
         a.fullscreen = tessin::window::Fullscreen{};
       },
       15, 0},
      {"not resizable", [](auto& a, auto&) { a.resizable = false; }, 7, 0},
      {"title bar hidden", [](auto&, auto& m) { m.titlebar_hidden = true; }, 12, 0},
      {"top and bottom",
       [](auto& a, auto&) {
         // With both flags set, bottom wins: the level is -1, not the 5 of a window on top.
         a.always_on_top = true;
         a.always_on_bottom = true;
       },
       15, -1},
      {"on top", [](auto& a, auto&) { a.always_on_top = true; }, 15, 5},
  };
  for (auto& c : cases) {
    WindowAttributes a;
    a.visible = false;
    tessin::window::MacWindowAttributes m;
    c.set(a, m);
    auto w = make(a, m);
    EXPECT_EQ(w->ns_window()->style_mask(), c.mask) << c.name;
    EXPECT_EQ(w->ns_window()->level(), c.level) << c.name;
  }
}

TEST_F(Window, BackgroundColourAndMinimumWidth) {
  WindowAttributes a;
  a.visible = false;
  a.background_color = std::array<std::uint8_t, 4>{255, 0, 0, 128};
  a.inner_size = LogicalSize{100, 100};
  a.inner_size_constraints.min_width = 200.0;
  auto w = make(a);
  EXPECT_EQ(w->ns_window()->background_color(), (appkit::Color{1.0, 0, 0, 128 / 255.0}));
  // The initial clamp already widens the window; the minimum is set too.
  EXPECT_EQ(w->inner_size().width, 200u);
  EXPECT_EQ(w->ns_window()->min_size().width, 200);
  w->set_background_color(std::nullopt);
  EXPECT_EQ(w->ns_window()->background_color(), std::nullopt);
}

TEST_F(Window, ResizableAndDecorationsRewriteTheStyleMask) {
  WindowAttributes a;
  a.visible = false;
  auto w = make(a);
  // The 4 bit is left out here, to follow which bits later calls keep and which they rewrite.
  w->set_style_mask_sync(1 | 2 | 8 | 32);
  w->set_resizable(false);
  EXPECT_EQ(w->ns_window()->style_mask(), 1u | 2u);  // bit 32 is not a known style bit
  EXPECT_FALSE(gtk_window_get_resizable(w->ns_window()->gtk()));

  w->set_resizable(true);
  w->set_decorations(false);
  EXPECT_EQ(w->ns_window()->style_mask(), 1u | 2u | 8u);  // async: not yet
  // Removing the decorations takes away 1 and 2 only; the resizable bit, 8, stays.
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->style_mask() == 8u; }));
  EXPECT_FALSE(gtk_window_get_decorated(w->ns_window()->gtk()));
  // Turning decorations back on gives 1 + 2 + 4 = 7, so it also brings in the 4 bit that was
  // missing. The 8 stays off, because the window has just been made not resizable.
  w->set_resizable(false);
  w->set_decorations(true);
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->style_mask() == 7u; }));
  w->set_style_mask_sync(15);
  w->set_decorations(true);  // unchanged: nothing queued
  pump_a_little();
  EXPECT_EQ(w->ns_window()->style_mask(), 15u);
  // Takes effect without a turn of the loop: 15 - 2 = 13.
  w->set_closable(false);
  EXPECT_EQ(w->ns_window()->style_mask(), 13u);
  EXPECT_FALSE(gtk_window_get_deletable(w->ns_window()->gtk()));
}

TEST_F(Window, MaximizeAnUntitledWindowFillsTheVisibleFrameAndRestores) {
  WindowAttributes a;
  a.decorations = false;
  a.visible = false;
  auto w = make(a);
  w->set_maximized(true);
  EXPECT_FALSE(w->is_zoomed());  // queued
  ASSERT_TRUE(pump_until([&] { return w->is_zoomed(); }));
  EXPECT_EQ(w->ns_window()->frame(), appkit::main_screen()->visible_frame);
  // Restoring brings back the size from before the zoom, the default 800 by 600.
  w->set_maximized(false);
  ASSERT_TRUE(pump_until([&] { return !w->is_zoomed(); }));
  EXPECT_EQ(w->ns_window()->frame().size, (appkit::Size{800, 600}));
}

TEST_F(Window, MinimizeTwiceIsOneChange) {
  auto w = make();
  w->set_minimized(true);
  w->set_minimized(true);
  EXPECT_TRUE(w->ns_window()->is_miniaturized());
  w->set_focus();  // a minimised window does not take the focus
  // One restore is enough after two minimise calls, as they are not counted.
  w->set_minimized(false);
  EXPECT_FALSE(w->ns_window()->is_miniaturized());
}

TEST_F(Window, TheCloseButtonOnlyAsksAndMovesAndResizesAreReported) {
  auto w = make();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->ns_window()->gtk())); }));
  // Asking twice shows that the window is still there, and still answers, after the first request.
  for (int i = 0; i < 2; i++) {
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // The event owns a reference to its window and gdk_event_free releases it, so one is added
    // here; without it the window would lose a reference it still needs.
    del->any.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w->ns_window()->gtk()))));
    gtk_main_do_event(del);
    gdk_event_free(del);
  }
  ASSERT_TRUE(
      pump_until([&] { return of<ev::window_event::CloseRequested>(w->id()).size() == 2; }));
  EXPECT_FALSE(w->ns_window()->is_closed());

  // The first report of a position is always a move.
  appkit::Rect f = w->ns_window()->frame();
  // A shift of one point gets that first move out of the way, so it can't turn up among the events
  // of the resizes below.
  w->ns_window()->set_frame({{f.origin.x + 1, f.origin.y}, f.size}, true);
  ASSERT_TRUE(pump_until([&] { return !of<ev::window_event::Moved>(w->id()).empty(); }));
  events().clear();
  // A resize from the right edge keeps the top-left corner: no move.
  f = w->ns_window()->frame();
  // With y growing upward, lowering the origin by 50 and adding 50 to the height leaves the top
  // edge in place. The size goes from 800x600 to 820x650.
  w->ns_window()->set_frame(
      {{f.origin.x, f.origin.y - 50}, {f.size.width + 20, f.size.height + 50}}, true);
  ASSERT_TRUE(pump_until([&] { return !events().empty(); }));
  // The whole list is compared, so a stray Moved would fail the test.
  EXPECT_EQ(names(w->id()), (std::vector<std::string>{"Resized(820x650)"}));
  events().clear();
  // One from the left edge moves it too, after the resize.
  f = w->ns_window()->frame();
  // Ten to the left and ten wider: the right edge stays, the left one moves, and the width becomes
  // 830.
  w->ns_window()->set_frame({{f.origin.x - 10, f.origin.y}, {f.size.width + 10, f.size.height}},
                            true);
  ASSERT_TRUE(pump_until([&] { return !events().empty(); }));
  auto seen = names(w->id());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Resized(830x650)");
  // Only the kind of event is checked, because the coordinates depend on the size of the screen.
  EXPECT_EQ(seen[1].substr(0, 6), "Moved(");
}

TEST_F(Window, AWindowMovedFromOutsideReportsItsNewPosition) {
  WindowAttributes a;
  a.position = LogicalPosition{10, 10};
  auto w = make(a);
  GtkWidget* gw = GTK_WIDGET(w->ns_window()->gtk());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gw); }));
  // Lets the events of showing the window arrive before the list is emptied, so that the Moved
  // awaited below comes from the move made outside.
  pump_a_little();
  events().clear();
  std::string xid = std::to_string(w->ns_window()->x_window_id());
  // xdotool is a separate X client, so the window learns of this move only from the server. It
  // must be installed, or the command fails and the test ends here.
  ASSERT_EQ(std::system(("xdotool windowmove " + xid + " 120 80").c_str()), 0);
  ASSERT_TRUE(pump_until([&] { return !of<ev::window_event::Moved>(w->id()).empty(); }));
  EXPECT_EQ(of<ev::window_event::Moved>(w->id()).back().position, (PhysicalPosition{120, 80}));
  EXPECT_EQ(w->outer_position(), (PhysicalPosition{120, 80}));
}

TEST_F(Window, OperationsFromOtherThreadsAreCarriedToTheMainThread) {
  auto w = make();
  std::atomic<bool> hidden_on_return{false};
  std::atomic<bool> done{false};
  // The hide waits for the main thread, so this thread has to keep pumping until `done` is set;
  // joining first would leave both threads waiting for each other.
  std::thread t([&] {
    w->set_title("from a thread");  // async
    w->set_visible(false);          // sync: done when it returns
    // Read directly after the call returns, to show that the hide was finished by then and not
    // just queued.
    hidden_on_return = !gtk_widget_get_visible(GTK_WIDGET(w->ns_window()->gtk()));
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  t.join();
  EXPECT_TRUE(hidden_on_return);
  EXPECT_EQ(w->title(), "from a thread");  // queued before the sync hide, so run before it
}

TEST_F(Window, AsyncWorkWaitsForTheLoopAndSyncWorkOnTheMainThreadDoesNot) {
  WindowAttributes a;
  a.visible = false;
  auto w = make(a);
  // Queued even though the caller is on the main thread, so the old title is still there on the
  // next line.
  w->set_title("later");
  EXPECT_EQ(w->title(), "tessin window");
  w->set_visible(true);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->ns_window()->gtk())));
  ASSERT_TRUE(pump_until([&] { return w->title() == "later"; }));
}

TEST_F(Window, TrafficLightInsetSurvivesANewContentView) {
  auto w = make();
  GtkWidget* other = gtk_label_new("web view stand-in");
  w->set_content_view(other);
  // Set after the content view was replaced: the inset is kept in the state of ns_view, which is
  // still there beside the new content.
  w->set_traffic_light_inset(LogicalPosition{20, 12});
  EXPECT_EQ(w->content_view(), other);
  ASSERT_TRUE(w->ns_view()->state().traffic_light_inset.has_value());
  EXPECT_EQ(w->ns_view()->state().traffic_light_inset->x, 20);
  // The queued title serves as a marker: once it shows, the loop has had its turn.
  w->set_title("placed");
  ASSERT_TRUE(pump_until([&] { return w->title() == "placed"; }));
  // This button is second in the row, so its x is the inset of 20 plus a step of 20 from the first
  // button.
  EXPECT_EQ(w->ns_window()->standard_window_button(appkit::kMiniaturizeButton)->frame.origin.x, 40);
}

TEST_F(Window, CursorVisibilityAndIcon) {
  auto w = make();
  // A GTK widget has no GDK window to carry a cursor until it is realized.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_realized(w->ns_view()->widget()); }));
  EXPECT_EQ(w->ns_window()->cursor_name(), "");  // never set: no cursor of its own
  w->set_cursor_icon(tessin::cursor::CursorIcon::Hand);
  EXPECT_EQ(w->ns_window()->cursor_name(), "pointer");
  // Hiding puts "none" in place but the chosen icon is remembered, so showing the cursor again
  // gives "pointer" and not the default.
  w->set_cursor_visible(false);
  EXPECT_EQ(w->ns_window()->cursor_name(), "none");
  w->set_cursor_visible(true);
  EXPECT_EQ(w->ns_window()->cursor_name(), "pointer");
}

TEST_F(Window, ThemeFollowsTheApplicationAndChangesAreReportedOnce) {
  auto w = make();
  // With no theme of its own, the window takes the application's, which is light at this point.
  w->set_theme(std::nullopt);
  EXPECT_EQ(w->theme(), ev::Theme::Light);
  appkit::Application::shared().set_system_dark(true);
  ASSERT_TRUE(pump_until([&] { return !of<ev::window_event::ThemeChanged>(w->id()).empty(); }));
  EXPECT_EQ(of<ev::window_event::ThemeChanged>(w->id())[0].theme, ev::Theme::Dark);
  appkit::Application::shared().set_system_dark(true);  // no change: nothing more
  // Gives a second report time to arrive; without the wait, the count of 1 would prove nothing.
  pump_a_little();
  EXPECT_EQ(of<ev::window_event::ThemeChanged>(w->id()).size(), 1u);
  // The setting belongs to the application shared by all tests, so it is put back to light.
  appkit::Application::shared().set_system_dark(false);
}

}  // namespace
}  // namespace tessin_test
