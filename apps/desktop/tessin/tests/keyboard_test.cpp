/*
 * Checks how native key-down and flag-change events turn into tessin key events. The first group
 * passes hand-built events straight to the translation functions and compares the fields of the
 * result. The second makes a hidden window, hands flag changes to its view and reads what the
 * shared event loop recorded, as short strings in order of arrival. There the view remembers which
 * modifier keys are held, so the result of a call depends on the calls before it.
 */
#include <cstdlib>

#include "platform/appkit/event.h"
#include "shell_fixture.h"
#include "tessin/platform_impl/key_event.h"

namespace tessin_test {
namespace {

namespace ke = tessin::platform_impl::platform::key_event;
using tessin::keyboard::Key;
using tessin::keyboard::KeyCode;
using tessin::keyboard::KeyLocation;
using N = tessin::keyboard::KeyCodeName;
using tessin::keyboard::NamedKey;
using tessin::keyboard::PlatformKeyCode;

// The type is key down even for the release case, because create_key_event is told press or
// release by an argument of its own.
appkit::Event key(std::uint16_t code, std::string chars, std::string ignoring,
                  std::uint64_t flags = 0) {
  appkit::Event e;
  e.type = appkit::kKeyDown;
  e.key_code = code;
  e.characters = std::move(chars);
  e.characters_ignoring_modifiers = std::move(ignoring);
  e.modifier_flags = flags;
  return e;
}

// Gives a missing string a visible form, so that "no text" and "empty text" stay different in the
// table.
std::string text(const std::optional<tessin::keyboard::KeyStr>& s) {
  return s ? **s : "<none>";
}

class KeyEvents : public Shell {};

// The rows hold apart several readings of one key. With control and A, the event carries "\x01" as
// characters and "a" without modifiers: the logical key and the text are "a", and \x01 shows only
// in text_with_all_modifiers. With shift, the logical key is "A" but key_without_modifiers is
// still "a".
TEST_F(KeyEvents, BuiltFromThePlatformsKeyEvents) {
  struct Case {
    const char* name;
    appkit::Event e;
    bool press;
    bool in_ime;
    // Code 0x48 occurs twice. Without characters it stays a bare platform code; with the
    // private-use character the physical key becomes F22, while key_without_modifiers keeps the
    // platform code both times.
    KeyCode physical;
    Key logical;
    // `text` is absent on release and while the input method holds the key; `with_all` is filled
    // in both cases.
    std::string text, with_all;
    Key without;
    KeyLocation location;
  } cases[] = {
      {"shift a", key(0x00, "A", "A", appkit::kShiftFlag), true, false, N::KeyA,
       Key::character("A"), "A", "A", Key::character("a"), KeyLocation::Standard},
      {"control a", key(0x00, "\x01", "a", appkit::kControlFlag), true, false, N::KeyA,
       Key::character("a"), "a", "\x01", Key::character("a"), KeyLocation::Standard},
      {"release a", key(0x00, "a", "a"), false, false, N::KeyA, Key::character("a"), "<none>", "a",
       Key::character("a"), KeyLocation::Standard},
      {"numpad enter", key(0x4C, "\x03", "\x03"), true, false, N::NumpadEnter, NamedKey::Enter,
       "\r", "\x03", NamedKey::Enter, KeyLocation::Numpad},
      {"taken by the input method", key(0x00, "a", "a"), true, true, N::KeyA, Key::character("a"),
       "<none>", "a", Key::character("a"), KeyLocation::Standard},
      {"no table entry", key(0x48, "", ""), true, false, PlatformKeyCode::macos(0x48),
       Key(Key::Dead{std::nullopt}), "<none>", "<none>", PlatformKeyCode::macos(0x48),
       KeyLocation::Standard},
      {"private-use F22", key(0x48, "\xEF\x9C\x99", "\xEF\x9C\x99"), true, false, N::F22,
       Key::character("\xEF\x9C\x99"), "\xEF\x9C\x99", "\xEF\x9C\x99", PlatformKeyCode::macos(0x48),
       KeyLocation::Standard},
      {"dead key", key(0x27, "", ""), true, false, N::Quote, Key(Key::Dead{U'\''}), "<none>",
       "<none>", Key::character("'"), KeyLocation::Standard},
      {"space", key(0x31, " ", " "), true, false, N::Space, NamedKey::Space, " ", " ",
       NamedKey::Space, KeyLocation::Standard},
  };
  for (auto& c : cases) {
    auto k = ke::create_key_event(c.e, c.press, false, c.in_ime, std::nullopt);
    // The row's name goes into each message, since a failure inside the loop would not otherwise
    // tell which case it was.
    EXPECT_EQ(k.physical_key, c.physical) << c.name << ": " << k.physical_key.debug();
    EXPECT_EQ(k.logical_key, c.logical) << c.name << ": " << k.logical_key.debug();
    EXPECT_EQ(text(k.text), c.text) << c.name;
    EXPECT_EQ(text(k.platform_specific.text_with_all_modifiers), c.with_all) << c.name;
    EXPECT_EQ(k.platform_specific.key_without_modifiers, c.without)
        << c.name << ": " << k.platform_specific.key_without_modifiers.debug();
    EXPECT_EQ(k.location, c.location) << c.name;
  }
}

TEST_F(KeyEvents, KeyTextIsInterned) {
  auto a = tessin::keyboard::insert_or_get_key_str("a");
  EXPECT_EQ(a, tessin::keyboard::insert_or_get_key_str(std::string("a")));
  EXPECT_EQ(ke::keycode_from_scancode(0x0A), ke::keycode_from_scancode(0x32));  // both Backquote
  EXPECT_TRUE(ke::keycode_from_scancode(0x72).is(N::Insert));
}

// Modifier keys, told by flag changes of the view.
class ModifierKeys : public Shell {
 protected:
  // The base runs first because it empties the shared lists; doing that after the window is made
  // would drop its first events.
  void SetUp() override {
    Shell::SetUp();
    tessin::window::WindowAttributes a;
    a.visible = false;
    w = make(a);
  }
  // Calls the view directly, so the hidden window needs no focus. `f` is the whole set of flags
  // after the change, not the difference.
  void flags(std::uint16_t code, std::uint64_t f) {
    appkit::Event e;
    e.type = appkit::kFlagsChanged;
    e.key_code = code;
    e.modifier_flags = f;
    w->ns_view()->flags_changed(e);
  }
  // Waits for the first event only, then takes what has been recorded and empties the list, so
  // each call reports what came since the last one. If nothing comes within two seconds the result
  // is empty.
  std::vector<std::string> seen() {
    pump_until([&] { return !events().empty(); });
    std::vector<std::string> out;
    for (auto& r : events()) {
      if (auto* k = std::get_if<ev::window_event::KeyboardInput>(&r.event))
        out.push_back(k->event.physical_key.debug() +
                      (k->event.state == ev::ElementState::Pressed ? " down" : " up"));
      if (auto* m = std::get_if<ev::window_event::ModifiersChanged>(&r.event))
        out.push_back(m->modifiers.debug());
    }
    events().clear();
    return out;
  }
  Made w;
};

TEST_F(ModifierKeys, LeftShiftDownAndUp) {
  flags(0x38, appkit::kShiftFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ShiftLeft down", "ModifiersState(SHIFT)"}));
  flags(0x38, 0);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ShiftLeft up", "ModifiersState(0x0)"}));
}

// With both shift keys held, letting go of the right one leaves the shift flag set, so the flag
// alone can't tell press from release. The second, identical call counts as a release because
// ShiftRight is already held.
TEST_F(ModifierKeys, ATwinKeyIsReleasedWhileTheOtherKeepsTheFlag) {
  flags(0x38, appkit::kShiftFlag);
  seen();
  flags(0x3C, appkit::kShiftFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ShiftRight down", "ModifiersState(SHIFT)"}));
  flags(0x3C, appkit::kShiftFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ShiftRight up", "ModifiersState(SHIFT)"}));
}

TEST_F(ModifierKeys, CapsLockChangesNoKeyButStillReportsTheModifiers) {
  flags(0x39, appkit::kCapsLockFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ModifiersState(0x0)"}));
}

TEST_F(ModifierKeys, AFlagChangeWithKeyCodeZeroLeavesNoModifierStuck) {
  flags(0x38, appkit::kShiftFlag);
  // Flags add up: shift is still held when control goes down, so both bits are passed.
  flags(0x3B, appkit::kShiftFlag | appkit::kControlFlag);
  seen();
  // Key code 0 with every flag clear: whatever is held is released.
  flags(0x00, 0);
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"ShiftLeft up", "ControlLeft up", "ModifiersState(0x0)"}));
  EXPECT_TRUE(w->ns_view()->state().held_modifier_keys.empty());
  // With a flag set and nothing held, the left key goes down, once.
  flags(0x00, appkit::kOptionFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"AltLeft down", "ModifiersState(ALT)"}));
  // Unlike a repeated report with a real key code, this one is not taken as a release: AltLeft is
  // held and its flag is set, so only the modifiers are reported.
  flags(0x00, appkit::kOptionFlag);
  EXPECT_EQ(seen(), (std::vector<std::string>{"ModifiersState(ALT)"}));
}

TEST_F(ModifierKeys, EachModifierEventDescribesItsOwnKey) {
  flags(0x3E, appkit::kControlFlag);
  pump_until([&] { return !events().empty(); });
  // std::get throws on another kind of event, so this also requires the key event to come before
  // ModifiersChanged.
  auto k = std::get<ev::window_event::KeyboardInput>(events()[0].event).event;
  EXPECT_TRUE(k.physical_key.is(N::ControlRight));
  EXPECT_EQ(k.logical_key, Key(NamedKey::Control));
  EXPECT_EQ(k.location, KeyLocation::Right);
  EXPECT_EQ(k.platform_specific.key_without_modifiers, Key(NamedKey::Control));
  EXPECT_FALSE(k.platform_specific.text_with_all_modifiers.has_value());
}

}  // namespace
}  // namespace tessin_test
