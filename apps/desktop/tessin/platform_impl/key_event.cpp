/*
 * Translates a native key event into the toolkit's key event. The scan code gives the physical key
 * through a fixed table, and the physical key then decides the named key and the location. Keys
 * without a name take their logical key from the text the event carries, with different sources
 * for plain presses, for Control or Option, and for releases. Text is produced only for presses
 * outside an input-method composition.
 */
#include "tessin/platform_impl/key_event.h"

#include <glib.h>

#include <array>

namespace tessin::platform_impl::platform::key_event {
namespace {

using keyboard::Key;
using keyboard::KeyCode;
using N = keyboard::KeyCodeName;
using keyboard::NamedKey;

// Physical positions, independent of the active layout: 0x00 is KeyA even where the layout types
// another letter. Both 0x0A and 0x32 give Backquote, so the table cannot be inverted. Codes
// missing here keep their raw number in keycode_from_scancode.
constexpr std::pair<std::uint16_t, N> kScanCodes[] = {
    {0x00, N::KeyA},
    {0x01, N::KeyS},
    {0x02, N::KeyD},
    {0x03, N::KeyF},
    {0x04, N::KeyH},
    {0x05, N::KeyG},
    {0x06, N::KeyZ},
    {0x07, N::KeyX},
    {0x08, N::KeyC},
    {0x09, N::KeyV},
    {0x0A, N::Backquote},
    {0x0B, N::KeyB},
    {0x0C, N::KeyQ},
    {0x0D, N::KeyW},
    {0x0E, N::KeyE},
    {0x0F, N::KeyR},
    {0x10, N::KeyY},
    {0x11, N::KeyT},
    {0x12, N::Digit1},
    {0x13, N::Digit2},
    {0x14, N::Digit3},
    {0x15, N::Digit4},
    {0x16, N::Digit6},
    {0x17, N::Digit5},
    {0x18, N::Equal},
    {0x19, N::Digit9},
    {0x1A, N::Digit7},
    {0x1B, N::Minus},
    {0x1C, N::Digit8},
    {0x1D, N::Digit0},
    {0x1E, N::BracketRight},
    {0x1F, N::KeyO},
    {0x20, N::KeyU},
    {0x21, N::BracketLeft},
    {0x22, N::KeyI},
    {0x23, N::KeyP},
    {0x24, N::Enter},
    {0x25, N::KeyL},
    {0x26, N::KeyJ},
    {0x27, N::Quote},
    {0x28, N::KeyK},
    {0x29, N::Semicolon},
    {0x2A, N::Backslash},
    {0x2B, N::Comma},
    {0x2C, N::Slash},
    {0x2D, N::KeyN},
    {0x2E, N::KeyM},
    {0x2F, N::Period},
    {0x30, N::Tab},
    {0x31, N::Space},
    {0x32, N::Backquote},
    {0x33, N::Backspace},
    {0x35, N::Escape},
    {0x36, N::SuperRight},
    {0x37, N::SuperLeft},
    {0x38, N::ShiftLeft},
    {0x39, N::CapsLock},
    {0x3A, N::AltLeft},
    {0x3B, N::ControlLeft},
    {0x3C, N::ShiftRight},
    {0x3D, N::AltRight},
    {0x3E, N::ControlRight},
    {0x3F, N::Fn},
    {0x40, N::F17},
    {0x41, N::NumpadDecimal},
    {0x43, N::NumpadMultiply},
    {0x45, N::NumpadAdd},
    {0x47, N::NumLock},
    {0x49, N::AudioVolumeDown},
    {0x4B, N::NumpadDivide},
    {0x4C, N::NumpadEnter},
    {0x4E, N::NumpadSubtract},
    {0x4F, N::F18},
    {0x50, N::F19},
    {0x51, N::NumpadEqual},
    {0x52, N::Numpad0},
    {0x53, N::Numpad1},
    {0x54, N::Numpad2},
    {0x55, N::Numpad3},
    {0x56, N::Numpad4},
    {0x57, N::Numpad5},
    {0x58, N::Numpad6},
    {0x59, N::Numpad7},
    {0x5A, N::F20},
    {0x5B, N::Numpad8},
    {0x5C, N::Numpad9},
    {0x5D, N::IntlYen},
    {0x60, N::F5},
    {0x61, N::F6},
    {0x62, N::F7},
    {0x63, N::F3},
    {0x64, N::F8},
    {0x65, N::F9},
    {0x67, N::F11},
    {0x69, N::F13},
    {0x6A, N::F16},
    {0x6B, N::F14},
    {0x6D, N::F10},
    {0x6F, N::F12},
    {0x71, N::F15},
    {0x72, N::Insert},
    {0x73, N::Home},
    {0x74, N::PageUp},
    {0x75, N::Delete},
    {0x76, N::F4},
    {0x77, N::End},
    {0x78, N::F2},
    {0x79, N::PageDown},
    {0x7A, N::F1},
    {0x7B, N::ArrowLeft},
    {0x7C, N::ArrowRight},
    {0x7D, N::ArrowDown},
    {0x7E, N::ArrowUp},
};

// Covers keys spelled alike in both enums, so the macro can build both names from one word. F5
// gives NamedKey::F5; KeyA gives nothing, which leaves its meaning to the layout.
std::optional<NamedKey> same_name(N n) {
  switch (n) {
#define SAME(x) \
  case N::x:    \
    return NamedKey::x;
    SAME(Backspace)
    SAME(Tab) SAME(Space) SAME(Delete) SAME(End) SAME(Home) SAME(Insert) SAME(PageDown) SAME(PageUp)
        SAME(ArrowDown) SAME(ArrowLeft) SAME(ArrowRight) SAME(ArrowUp) SAME(NumLock) SAME(Escape)
            SAME(AudioVolumeDown) SAME(AudioVolumeUp) SAME(F1) SAME(F2) SAME(F3) SAME(F4) SAME(F5)
                SAME(F6) SAME(F7) SAME(F8) SAME(F9) SAME(F10) SAME(F11) SAME(F12) SAME(F13)
                    SAME(F14) SAME(F15) SAME(F16) SAME(F17) SAME(F18) SAME(F19) SAME(F20)
#undef SAME
                        default : return std::nullopt;
  }
}

// The first UTF-16 unit of a UTF-8 text (characters beyond the BMP give a
// high surrogate, which matches none of the private-use units looked for).
std::uint16_t first_unit(const std::string& s) {
  gunichar c = g_utf8_get_char_validated(s.c_str(), static_cast<gssize>(s.size()));
  // GLib returns -1 for invalid and -2 for incomplete UTF-8. Both become 0, which matches none of
  // the function-key units.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
  return c > 0xFFFF ? 0xD800 : static_cast<std::uint16_t>(c);
}

std::optional<char32_t> first_char(const std::string& s) {
  if (s.empty()) return std::nullopt;
  gunichar c = g_utf8_get_char_validated(s.c_str(), static_cast<gssize>(s.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
  return static_cast<char32_t>(c);
}

// Releases and keys pressed during a composition give no text. Otherwise a key with text of its
// own returns it, and five named keys return a fixed character: Enter gives a carriage return,
// while ArrowUp gives nothing.
std::optional<keyboard::KeyStr> text_rule(const Key& logical, bool is_press, bool in_ime) {
  if (!is_press || in_ime) return std::nullopt;
  if (auto* t = logical.text()) return t;
  auto* n = std::get_if<NamedKey>(&logical.value);
  if (!n) return std::nullopt;
  switch (*n) {
    case NamedKey::Enter:
      return keyboard::insert_or_get_key_str("\r");
    case NamedKey::Tab:
      return keyboard::insert_or_get_key_str("\t");
    case NamedKey::Space:
      return keyboard::insert_or_get_key_str(" ");
    case NamedKey::Backspace:
      return keyboard::insert_or_get_key_str("\x08");
    case NamedKey::Escape:
      return keyboard::insert_or_get_key_str("\x1b");
    default:
      return std::nullopt;
  }
}

}  // namespace

KeyCode keycode_from_scancode(std::uint16_t scancode) {
  for (auto& [code, name] : kScanCodes)
    if (code == scancode) return KeyCode(name);
  // An unlisted code is kept, not dropped: 0x24 becomes Enter, but 0x34 stays a platform code
  // holding 0x34.
  return KeyCode(keyboard::PlatformKeyCode::macos(scancode));
}

// Merges the left and right modifiers, and both Enter keys, into one name. The side or the numpad
// is still available from location_of, which works on the unmerged code.
std::optional<NamedKey> named_key(const KeyCode& code) {
  auto n = code.name();
  if (!n) return std::nullopt;
  switch (*n) {
    case N::AltLeft:
    case N::AltRight:
      return NamedKey::Alt;
    case N::ControlLeft:
    case N::ControlRight:
      return NamedKey::Control;
    case N::ShiftLeft:
    case N::ShiftRight:
      return NamedKey::Shift;
    case N::SuperLeft:
    case N::SuperRight:
      return NamedKey::Super;
    case N::Enter:
    case N::NumpadEnter:
      return NamedKey::Enter;
    default:
      return same_name(*n);
  }
}

// No layout is consulted here, so a letter key such as KeyA comes back as its raw scan code, not
// as a character.
Key code_to_key(const KeyCode& code, std::uint16_t scancode) {
  if (auto n = named_key(code)) return Key(*n);
  return Key(keyboard::PlatformKeyCode::macos(scancode));
}

keyboard::KeyLocation location_of(const KeyCode& code) {
  using L = keyboard::KeyLocation;
  auto n = code.name();
  // Raw platform codes carry no position and count as standard.
  if (!n) return L::Standard;
  switch (*n) {
    case N::AltLeft:
    case N::ControlLeft:
    case N::ShiftLeft:
    case N::SuperLeft:
      return L::Left;
    case N::AltRight:
    case N::ControlRight:
    case N::ShiftRight:
    case N::SuperRight:
      return L::Right;
    case N::NumLock:
    case N::Numpad0:
    case N::Numpad1:
    case N::Numpad2:
    case N::Numpad3:
    case N::Numpad4:
    case N::Numpad5:
    case N::Numpad6:
    case N::Numpad7:
    case N::Numpad8:
    case N::Numpad9:
    case N::NumpadAdd:
    case N::NumpadDecimal:
    case N::NumpadDivide:
    case N::NumpadEnter:
    case N::NumpadEqual:
    case N::NumpadMultiply:
    case N::NumpadSubtract:
      return L::Numpad;
    default:
      return L::Standard;
  }
}

event::KeyEvent create_key_event(const appkit::Event& e, bool is_press, bool is_repeat, bool in_ime,
                                 std::optional<KeyCode> key_override) {
  std::uint16_t scan = e.key_code;
  event::KeyEvent k;
  std::optional<keyboard::KeyStr> with_all;
  // An override replaces the scan-code lookup and also skips the event's characters, so
  // text_with_all_modifiers stays empty.
  if (key_override) {
    k.physical_key = *key_override;
  } else {
    k.physical_key = keycode_from_scancode(scan);
    std::string chars = e.characters.value_or("");
    if (!chars.empty()) {
      // F21 to F24 have no entry in the scan-code table. They are recognised by the private-use
      // character in the event's text: U+F718 gives F21 and U+F71B gives F24.
      if (!k.physical_key.name()) {
        std::uint16_t u = first_unit(chars);
        if (u == 0xF718)
          k.physical_key = N::F21;
        else if (u == 0xF719)
          k.physical_key = N::F22;
        else if (u == 0xF71A)
          k.physical_key = N::F23;
        else if (u == 0xF71B)
          k.physical_key = N::F24;
      }
      with_all = keyboard::insert_or_get_key_str(chars);
    }
  }

  // Three sources in falling order: the named key, the layout's character with no modifiers, and
  // the raw scan code if neither exists.
  Key without = Key(keyboard::PlatformKeyCode::macos(scan));
  if (auto n = named_key(k.physical_key)) {
    without = Key(*n);
  } else if (auto t = appkit::translate_key_without_modifiers(scan); t && !t->empty()) {
    without = Key::character(*t);
  }

  // Control and Option change the characters an event carries, so they must not feed the logical
  // key. On a US layout Option+S carries "ß": that stays in text_with_all_modifiers, while the
  // logical key comes from the characters without modifiers.
  bool ctrl_or_opt = (e.modifier_flags & (appkit::kControlFlag | appkit::kOptionFlag)) != 0;
  // Named keys come first, so Enter or Tab is reported by name and not as the control character
  // the event carries.
  if (auto n = named_key(k.physical_key)) {
    k.logical_key = Key(*n);
    k.text = text_rule(k.logical_key, is_press, in_ime);
  } else if (!ctrl_or_opt && is_press && with_all) {
    k.logical_key = Key(Key::Character{*with_all});
    // During a composition the logical key is still reported, but its text is withheld.
    if (!in_ime) k.text = *with_all;
  } else {
    // Reached with Control or Option held, on release, or when the event carried no characters.
    std::string c = e.characters_ignoring_modifiers.value_or("");
    if (!c.empty()) {
      k.logical_key = Key::character(c);
    } else {
      // No characters at all is treated as a dead key. If the unmodified key has the text "´", the
      // result is Dead with that accent; if it has none, Dead carries no character.
      const std::string* t = without.text();
      k.logical_key = Key(Key::Dead{t && !t->empty() ? first_char(*t) : std::nullopt});
    }
    k.text = text_rule(k.logical_key, is_press, in_ime);
  }
  k.location = location_of(k.physical_key);
  k.state = is_press ? event::ElementState::Pressed : event::ElementState::Released;
  k.repeat = is_repeat;
  k.platform_specific.text_with_all_modifiers = with_all;
  k.platform_specific.key_without_modifiers = without;
  return k;
}

}  // namespace tessin::platform_impl::platform::key_event
