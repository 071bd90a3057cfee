// Key presses: real ones typed into the focused window with xdotool, and
// synthesised GDK key events for what the input method does with them. Each
// test runs on an X server of its own, so no other window takes the focus.
#include <cstdlib>

#include "../shell_fixture.h"
#include "platform/appkit/event.h"

namespace tessin_test {
namespace {

using N = tessin::keyboard::KeyCodeName;
namespace we = ev::window_event;

class KeyPresses : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    w = make();
    ASSERT_TRUE(pump_until([&] { return w->ns_window()->is_key_window(); }));
    ASSERT_TRUE(gtk_widget_has_focus(w->ns_view()->widget()));
    appkit::reset_keyboard_history();
    events().clear();
  }
  // One line per event: text, key presses and releases with their text.
  std::vector<std::string> typed(const std::string& xdotool_args, std::size_t key_events) {
    EXPECT_EQ(std::system(("xdotool key " + xdotool_args).c_str()), 0);
    pump_until([&] { return of<we::KeyboardInput>(w->id()).size() >= key_events; });
    std::vector<std::string> out;
    for (auto& r : events()) {
      if (auto* t = std::get_if<we::ReceivedImeText>(&r.event)) out.push_back("ime " + t->text);
      if (auto* k = std::get_if<we::KeyboardInput>(&r.event)) {
        auto& e = k->event;
        std::string line =
            e.physical_key.debug() + (e.state == ev::ElementState::Pressed ? " down" : " up");
        if (e.repeat) line += " repeat";
        if (e.text) line += " text " + **e.text;
        out.push_back(line);
      }
    }
    events().clear();
    return out;
  }
  GdkEvent* synth(guint keyval, guint16 hw, guint state = 0) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w->ns_view()->widget())));
    e->key.keyval = keyval;
    e->key.hardware_keycode = hw;
    e->key.state = state;
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    return e;
  }
  void press(guint keyval, guint16 hw, guint state = 0) {
    GdkEvent* e = synth(keyval, hw, state);
    w->ns_view()->key_down(appkit::event_from_gdk(e, 0));
    gdk_event_free(e);
  }
  Made w;
};

TEST_F(KeyPresses, APlainKeyTypesItsTextOnce) {
  EXPECT_EQ(typed("a", 2), (std::vector<std::string>{"ime a", "KeyA down text a", "KeyA up"}));
}

TEST_F(KeyPresses, ShiftAndControl) {
  // xdotool lets go of the keys in the order it pressed them.
  EXPECT_EQ(typed("shift+a", 4),
            (std::vector<std::string>{"ShiftLeft down", "ime A", "KeyA down text A", "ShiftLeft up",
                                      "KeyA up"}));
  EXPECT_EQ(typed("ctrl+a", 4), (std::vector<std::string>{"ControlLeft down", "KeyA down text a",
                                                          "ControlLeft up", "KeyA up"}));
}

TEST_F(KeyPresses, TheModifierKeysThemselvesAreReported) {
  ASSERT_EQ(std::system("xdotool key shift"), 0);
  ASSERT_TRUE(pump_until([&] { return of<we::KeyboardInput>(w->id()).size() >= 2; }));
  auto keys = of<we::KeyboardInput>(w->id());
  EXPECT_TRUE(keys[0].event.physical_key.is(N::ShiftLeft));
  EXPECT_EQ(keys[0].event.state, ev::ElementState::Pressed);
  EXPECT_EQ(keys[1].event.state, ev::ElementState::Released);
  auto mods = of<we::ModifiersChanged>(w->id());
  ASSERT_GE(mods.size(), 2u);
  EXPECT_EQ(mods.front().modifiers.bits, tessin::keyboard::ModifiersState::SHIFT);
  EXPECT_TRUE(mods.back().modifiers.empty());
}

TEST_F(KeyPresses, NumpadEnterAndArrows) {
  EXPECT_EQ(typed("KP_Enter", 2),
            (std::vector<std::string>{"NumpadEnter down text \r", "NumpadEnter up"}));
  auto arrow = typed("Left", 2);
  EXPECT_EQ(arrow, (std::vector<std::string>{"ArrowLeft down", "ArrowLeft up"}));
}

TEST_F(KeyPresses, AHeldKeyInsertsItsTextOnlyOnce) {
  // The X server makes no second press of a held key for XTEST, so the
  // repeats are synthesised: a press of a key that is down is a repeat.
  for (int i = 0; i < 3; i++) press(GDK_KEY_a, 38);
  ASSERT_TRUE(pump_until([&] { return of<we::KeyboardInput>(w->id()).size() == 3; }));
  auto keys = of<we::KeyboardInput>(w->id());
  EXPECT_FALSE(keys[0].event.repeat);
  EXPECT_TRUE(keys[1].event.repeat);
  EXPECT_TRUE(keys[2].event.repeat);
  EXPECT_EQ(**keys[2].event.text, "a");
  EXPECT_EQ(of<we::ReceivedImeText>(w->id()).size(), 1u);
}

TEST_F(KeyPresses, ADeadKeyComposesWithTheNextKey) {
  press(GDK_KEY_dead_acute, 48);
  auto& state = w->ns_view()->state();
  EXPECT_TRUE(state.composing);
  EXPECT_TRUE(w->ns_view()->has_marked_text());
  press(GDK_KEY_e, 26);
  EXPECT_FALSE(state.composing);
  ASSERT_TRUE(pump_until([&] { return of<we::KeyboardInput>(w->id()).size() == 2; }));
  auto keys = of<we::KeyboardInput>(w->id());
  EXPECT_FALSE(keys[0].event.text.has_value());
  EXPECT_FALSE(keys[1].event.text.has_value());
  auto texts = of<we::ReceivedImeText>(w->id());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "\xC3\xA9");  // é
}

TEST_F(KeyPresses, AKeyTheInputMethodIgnoresDropsTheCompositionUnlessItIsAnArrow) {
  auto* view = w->ns_view().get();
  view->set_marked_text("x");
  press(GDK_KEY_Left, 113);  // an arrow keeps it
  EXPECT_TRUE(view->state().composing);
  press(GDK_KEY_a, 38, GDK_CONTROL_MASK);  // control-a: not for the input method
  EXPECT_FALSE(view->state().composing);
  EXPECT_FALSE(view->has_marked_text());
  ASSERT_TRUE(pump_until([&] { return of<we::KeyboardInput>(w->id()).size() == 2; }));
  EXPECT_EQ(**of<we::KeyboardInput>(w->id())[1].event.text, "a");
}

TEST_F(KeyPresses, TextInputClientAnswers) {
  auto* view = w->ns_view().get();
  EXPECT_EQ(view->marked_range(), (tessin::platform_impl::platform::view::TextRange{
                                      tessin::platform_impl::platform::view::kNotFound, 0}));
  view->set_marked_text("");
  EXPECT_TRUE(view->state().composing);  // composing, with nothing marked
  EXPECT_FALSE(view->has_marked_text());
  view->set_marked_text("abc");
  EXPECT_EQ(view->marked_range().length, 3);
  view->insert_text("\xEF\x9C\x80");  // U+F700 only
  ASSERT_TRUE(pump_until([&] { return !of<we::ReceivedImeText>(w->id()).empty(); }));
  EXPECT_EQ(of<we::ReceivedImeText>(w->id())[0].text, "");
  EXPECT_TRUE(view->has_marked_text());  // kept until the next key press
  EXPECT_EQ(view->selected_range().location, tessin::platform_impl::platform::view::kNotFound);
}

}  // namespace
}  // namespace tessin_test
