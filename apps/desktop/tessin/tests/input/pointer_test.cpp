// Pointer input and focus changes of real windows, driven with xdotool.
#include <cstdlib>

#include "../shell_fixture.h"

namespace tessin_test {
namespace {

namespace we = ev::window_event;
using tessin::dpi::LogicalPosition;
using tessin::dpi::LogicalSize;

// The view covers x 100 to 500 and y 100 to 400 on screen, which the coordinates in the tests rely
// on. Logs are cleared once the window has the focus, so events from its opening are not counted.
class Pointer : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    tessin::window::WindowAttributes a;
    a.position = LogicalPosition{100, 100};
    a.inner_size = LogicalSize{400, 300};
    w = make(a);
    ASSERT_TRUE(pump_until([&] { return w->ns_window()->is_key_window(); }));
    events().clear();
    all().clear();
  }
  // Does not pump the loop, so each caller must pump before it looks for events.
  void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0); }
  Made w;
};

TEST_F(Pointer, MovesAndClicksInsideTheView) {
  // Ends at 150, 160 on screen, which is 50, 60 inside a view whose corner is at 100, 100.
  xdotool("mousemove 140 150 mousemove_relative 10 10");
  ASSERT_TRUE(pump_until([&] { return !of<we::CursorMoved>(w->id()).empty(); }));
  // Takes the last move, because the stop at 140, 150 may have been reported too.
  EXPECT_EQ(of<we::CursorMoved>(w->id()).back().position, (tessin::dpi::PhysicalPositionF{50, 60}));
  events().clear();
  xdotool("click 1");
  ASSERT_TRUE(pump_until([&] { return of<we::MouseInput>(w->id()).size() == 2; }));
  auto clicks = of<we::MouseInput>(w->id());
  EXPECT_EQ(clicks[0].state, ev::ElementState::Pressed);
  EXPECT_EQ(clicks[0].button.kind, ev::MouseButtonKind::Left);
  EXPECT_EQ(clicks[1].state, ev::ElementState::Released);
  // Each press and release went through the application first, as a device event.
  EXPECT_NE(std::find(all().begin(), all().end(), "DeviceEvent(Button(0, Pressed))"), all().end());
  // Removes the left button's events, so that index 0 below is the press of the middle one.
  events().clear();
  xdotool("click 2");
  ASSERT_TRUE(pump_until([&] { return of<we::MouseInput>(w->id()).size() == 2; }));
  EXPECT_EQ(of<we::MouseInput>(w->id())[0].button.kind, ev::MouseButtonKind::Middle);
}

TEST_F(Pointer, AWheelScrollsByLinesWithTheDeviceEventFirst) {
  xdotool("mousemove 140 150 mousemove_relative 10 10");
  ASSERT_TRUE(pump_until([&] { return !of<we::CursorMoved>(w->id()).empty(); }));
  all().clear();
  // X reports a wheel step up as a click of button 4.
  xdotool("click 4");
  ASSERT_TRUE(pump_until([&] { return !of<we::MouseWheel>(w->id()).empty(); }));
  auto wheel = of<we::MouseWheel>(w->id())[0];
  auto* lines = std::get_if<ev::LineDelta>(&wheel.delta);
  ASSERT_NE(lines, nullptr);
  EXPECT_GT(lines->y, 0);  // up
  auto device = std::find_if(all().begin(), all().end(),
                             [](auto& s) { return s.starts_with("DeviceEvent(MouseWheel"); });
  auto window = std::find_if(all().begin(), all().end(),
                             [](auto& s) { return s.starts_with("WindowEvent(MouseWheel"); });
  ASSERT_NE(device, all().end());
  // The view's event was awaited above, so this compares two recorded positions.
  EXPECT_LT(device, window);
}

TEST_F(Pointer, AMoveOutsideTheViewWithNoButtonHeldReportsNothing) {
  xdotool("mousemove 140 150 mousemove_relative 10 10");
  ASSERT_TRUE(pump_until([&] { return !of<we::CursorMoved>(w->id()).empty(); }));
  xdotool("mousemove 700 700");
  // Waits for the leave before clearing, so that the move that carried the pointer out is not
  // mistaken for a later one.
  ASSERT_TRUE(pump_until([&] { return !of<we::CursorLeft>(w->id()).empty(); }));
  events().clear();
  xdotool("mousemove 710 710");
  // Nothing is expected, so there is no event to wait for; this allows a wrong one time to show
  // up.
  pump_a_little();
  EXPECT_TRUE(of<we::CursorMoved>(w->id()).empty());
}

// The shift state is written straight into the view, with no key pressed, and a second window then
// takes the focus. The first must report the empty modifiers before Focused(false), so that a key
// released elsewhere does not stay held here.
TEST_F(Pointer, LosingTheFocusClearsHeldModifiersFirst) {
  w->ns_view()->state().modifiers.bits = tessin::keyboard::ModifiersState::SHIFT;
  tessin::window::WindowAttributes a;
  a.position = LogicalPosition{600, 100};
  auto other = make(a);
  ASSERT_TRUE(pump_until([&] { return other->ns_window()->is_key_window(); }));
  // Checks the latest focus event, since the window may have reported gaining the focus earlier.
  ASSERT_TRUE(pump_until([&] {
    auto f = of<we::Focused>(w->id());
    return !f.empty() && !f.back().focused;
  }));
  auto seen = names(w->id());
  ASSERT_GE(seen.size(), 2u);
  // Compares the last two events, so anything before the change of focus is ignored but nothing
  // may come between or after them.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"ModifiersChanged(ModifiersState(0x0))", "Focused(false)"}));
  ASSERT_TRUE(pump_until([&] { return !of<we::Focused>(other->id()).empty(); }));
  EXPECT_TRUE(of<we::Focused>(other->id())[0].focused);
}

}  // namespace
}  // namespace tessin_test
