/*
 * Turns GDK events into the platform's Event values and maps key codes both ways. event_from_gdk
 * fills in time and modifier flags, then branches on the event type. For keys, the virtual key
 * code found through kKeys decides whether the key is a modifier, a key with a fixed character or
 * one whose text comes from its keyval. Two pieces of state outlive a call: the held keys, behind
 * repeats and modifier flags, and the last pointer position, behind motion deltas. The opposite
 * path, translate_key_without_modifiers, goes from a virtual key code back to an X keycode and
 * asks the keymap for its text.
 */
#include "platform/appkit/event.h"

#include <array>
#include <set>

namespace appkit {
namespace {

// Linux input codes (X keycode − 8) to the platform's virtual key codes.
struct KeyPair {
  std::uint16_t evdev, vk;
};
// Searched in both directions with the first match winning, so a value repeated in either column
// would hide the later entry.
constexpr KeyPair kKeys[] = {
    {1, 0x35},   {2, 0x12},   {3, 0x13},   {4, 0x14},   {5, 0x15},   {6, 0x17},   {7, 0x16},
    {8, 0x1A},   {9, 0x1C},   {10, 0x19},  {11, 0x1D},  {12, 0x1B},  {13, 0x18},  {14, 0x33},
    {15, 0x30},  {16, 0x0C},  {17, 0x0D},  {18, 0x0E},  {19, 0x0F},  {20, 0x11},  {21, 0x10},
    {22, 0x20},  {23, 0x22},  {24, 0x1F},  {25, 0x23},  {26, 0x21},  {27, 0x1E},  {28, 0x24},
    {29, 0x3B},  {30, 0x00},  {31, 0x01},  {32, 0x02},  {33, 0x03},  {34, 0x05},  {35, 0x04},
    {36, 0x26},  {37, 0x28},  {38, 0x25},  {39, 0x29},  {40, 0x27},  {41, 0x32},  {42, 0x38},
    {43, 0x2A},  {44, 0x06},  {45, 0x07},  {46, 0x08},  {47, 0x09},  {48, 0x0B},  {49, 0x2D},
    {50, 0x2E},  {51, 0x2B},  {52, 0x2F},  {53, 0x2C},  {54, 0x3C},  {55, 0x43},  {56, 0x3A},
    {57, 0x31},  {58, 0x39},  {59, 0x7A},  {60, 0x78},  {61, 0x63},  {62, 0x76},  {63, 0x60},
    {64, 0x61},  {65, 0x62},  {66, 0x64},  {67, 0x65},  {68, 0x6D},  {69, 0x47},  {71, 0x59},
    {72, 0x5B},  {73, 0x5C},  {74, 0x4E},  {75, 0x56},  {76, 0x57},  {77, 0x58},  {78, 0x45},
    {79, 0x53},  {80, 0x54},  {81, 0x55},  {82, 0x52},  {83, 0x41},  {86, 0x0A},  {87, 0x67},
    {88, 0x6F},  {96, 0x4C},  {97, 0x3E},  {98, 0x4B},  {100, 0x3D}, {102, 0x73}, {103, 0x7E},
    {104, 0x74}, {105, 0x7B}, {106, 0x7C}, {107, 0x77}, {108, 0x7D}, {109, 0x79}, {110, 0x72},
    {111, 0x75}, {113, 0x4A}, {114, 0x49}, {115, 0x48}, {117, 0x51}, {124, 0x5D}, {125, 0x37},
    {126, 0x36}, {127, 0x6E}, {183, 0x69}, {184, 0x6B}, {185, 0x71}, {186, 0x6A}, {187, 0x40},
    {188, 0x4F}, {189, 0x50}, {190, 0x5A},
};

std::string utf8_of(gunichar c) {
  // g_unichar_to_utf8 writes no terminator, so the length comes from its result. Character 0 thus
  // becomes a string of one zero byte, not an empty one.
  char buf[8];
  int n = g_unichar_to_utf8(c, buf);
  return std::string(buf, static_cast<std::size_t>(n));
}

// What the platform's keyboard types for keys without a character of their own.
std::optional<gunichar> function_key_character(std::uint16_t vk) {
  switch (vk) {
    case 0x7E:
      return 0xF700;
    case 0x7D:
      return 0xF701;
    case 0x7B:
      return 0xF702;
    case 0x7C:
      return 0xF703;
    case 0x72:
      return 0xF727;
    case 0x75:
      return 0xF728;
    case 0x73:
      return 0xF729;
    case 0x77:
      return 0xF72B;
    case 0x74:
      return 0xF72C;
    case 0x79:
      return 0xF72D;
    case 0x33:
      return 0x7F;
    case 0x24:
      return 0x0D;
    case 0x4C:
      return 0x03;
    case 0x30:
      return 0x09;
    case 0x35:
      return 0x1B;
    default:
      break;
  }
  // The position makes the character, so the order matters: 0x7A at index 0 gives 0xF704, and 0x63
  // at index 2 gives 0xF706.
  static const std::uint16_t f_keys[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62,
                                         0x64, 0x65, 0x6D, 0x67, 0x6F, 0x69, 0x6B,
                                         0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
  for (std::size_t i = 0; i < std::size(f_keys); i++)
    if (f_keys[i] == vk) return static_cast<gunichar>(0xF704 + i);
  return std::nullopt;
}

// Also serves event_from_gdk as its test for dead keys; a dead key not listed here takes the path
// of ordinary keys.
std::optional<gunichar> dead_key_accent(guint keyval) {
  switch (keyval) {
    case GDK_KEY_dead_grave:
      return '`';
    case GDK_KEY_dead_acute:
      return 0xB4;
    case GDK_KEY_dead_circumflex:
      return '^';
    case GDK_KEY_dead_tilde:
      return '~';
    case GDK_KEY_dead_diaeresis:
      return 0xA8;
    case GDK_KEY_dead_cedilla:
      return 0xB8;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> text_of_keyval(guint keyval) {
  if (auto a = dead_key_accent(keyval)) return utf8_of(*a);
  gunichar c = gdk_keyval_to_unicode(keyval);
  if (c == 0) return std::nullopt;
  return utf8_of(c);
}

std::optional<guint> keyval_for(guint16 x_keycode, GdkModifierType state) {
  // Looks in keyboard group 0, where `state` picks the level: no modifiers gives the key's base
  // symbol, shift the shifted one.
  GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(map, x_keycode, state, 0, &keyval, nullptr, nullptr,
                                           nullptr))
    return std::nullopt;
  return keyval;
}

std::uint64_t flags_of(guint state) {
  std::uint64_t f = 0;
  if (state & GDK_SHIFT_MASK) f |= kShiftFlag;
  if (state & GDK_LOCK_MASK) f |= kCapsLockFlag;
  if (state & GDK_CONTROL_MASK) f |= kControlFlag;
  if (state & GDK_MOD1_MASK) f |= kOptionFlag;
  // The key can show up as the real modifier Mod4 or as the virtual Super bit; either is enough.
  if (state & (GDK_MOD4_MASK | GDK_SUPER_MASK)) f |= kCommandFlag;
  return f;
}

// The modifier flag a modifier key drives, and its twin on the other side.
struct ModifierKey {
  std::uint16_t vk, twin;
  std::uint64_t flag;
};
// Caps Lock has no other side and names itself as twin; event_from_gdk handles it before twins are
// looked at.
constexpr ModifierKey kModifierKeys[] = {
    {0x38, 0x3C, kShiftFlag},   {0x3C, 0x38, kShiftFlag},   {0x3B, 0x3E, kControlFlag},
    {0x3E, 0x3B, kControlFlag}, {0x3A, 0x3D, kOptionFlag},  {0x3D, 0x3A, kOptionFlag},
    {0x37, 0x36, kCommandFlag}, {0x36, 0x37, kCommandFlag}, {0x39, 0x39, kCapsLockFlag},
};

// Virtual key codes of the keys now down, modifiers and others alike. A press adds and a release
// removes, so a skipped key event leaves this wrong for later ones.
std::set<std::uint16_t>& held_keys() {
  static std::set<std::uint16_t> held;
  return held;
}

struct Pointer {
  bool known = false;
  double x = 0, y = 0;
};
Pointer last_pointer;

// Right and middle are numbered differently: GDK's 3 becomes 1 while its 2 stays 2. Buttons 8 and
// 9 follow on as 3 and 4, and others drop by one.
int platform_button(guint gdk_button) {
  switch (gdk_button) {
    case 1:
      return 0;
    case 3:
      return 1;
    case 2:
      return 2;
    case 8:
      return 3;
    case 9:
      return 4;
    default:
      return static_cast<int>(gdk_button) - 1;
  }
}

}  // namespace

std::uint16_t virtual_key_code(guint16 x_keycode) {
  for (auto& k : kKeys)
    if (k.evdev + 8 == x_keycode) return k.vk;
  // Keys the platform's keyboard lacks keep a code outside its table.
  return static_cast<std::uint16_t>(0x80 + x_keycode);
}

guint16 x_keycode_for(std::uint16_t vk) {
  for (auto& k : kKeys)
    if (k.vk == vk) return static_cast<guint16>(k.evdev + 8);
  // Undoes the offset added by virtual_key_code, so 328 gives 200 again. A smaller code that is
  // not in the table has no key.
  if (vk >= 0x80) return static_cast<guint16>(vk - 0x80);
  return 0xFFFF;
}

std::optional<std::string> translate_key_without_modifiers(std::uint16_t vk) {
  guint16 x = x_keycode_for(vk);
  if (x == 0xFFFF) return std::nullopt;
  auto keyval = keyval_for(x, static_cast<GdkModifierType>(0));
  if (!keyval) return std::nullopt;
  return text_of_keyval(*keyval);
}

// Leaves last_pointer alone, so motion deltas carry on across a reset.
void reset_keyboard_history() {
  held_keys().clear();
}

Event event_from_gdk(GdkEvent* e, double content_height) {
  Event ev;
  ev.gdk = e;
  guint32 time = gdk_event_get_time(e);
  // From milliseconds to seconds: 1500 becomes 1.5. An event without a time gives 0.
  ev.timestamp = time / 1000.0;
  GdkModifierType state{};
  gdk_event_get_state(e, &state);
  // GDK reports the modifiers from just before the event, so a modifier key's own press or release
  // is not in them yet; the key branch corrects that.
  ev.modifier_flags = flags_of(state);
  switch (e->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      bool press = e->type == GDK_KEY_PRESS;
      ev.key_code = virtual_key_code(e->key.hardware_keycode);
      const ModifierKey* mod = nullptr;
      for (auto& m : kModifierKeys)
        if (m.vk == ev.key_code) mod = &m;
      auto& held = held_keys();
      if (mod) {
        ev.type = kFlagsChanged;
        if (press)
          held.insert(ev.key_code);
        else
          held.erase(ev.key_code);
        if (mod->flag == kCapsLockFlag) {
          // The reported bit is the lock before this press, so the press flips it. A release keeps
          // the flag as reported.
          if (press) ev.modifier_flags ^= kCapsLockFlag;
        } else if (press || held.contains(mod->twin)) {
          // The flag lasts while either side is down: with both shifts held, releasing 0x38 still
          // finds 0x3C and keeps it, and releasing 0x3C then clears it.
          ev.modifier_flags |= mod->flag;
        } else {
          ev.modifier_flags &= ~mod->flag;
        }
        return ev;
      }
      ev.type = press ? kKeyDown : kKeyUp;
      // Has to be asked before the insert below, which would make every press look like a repeat.
      ev.is_repeat = press && held.contains(ev.key_code);
      if (press)
        held.insert(ev.key_code);
      else
        held.erase(ev.key_code);
      // Goes by key code before the keyval is looked at, so these keys type the same under any
      // modifier: shift with Tab still gives 0x09.
      if (auto f = function_key_character(ev.key_code)) {
        ev.characters = utf8_of(*f);
        ev.characters_ignoring_modifiers = ev.characters;
        return ev;
      }
      if (dead_key_accent(e->key.keyval)) {
        // A dead key types nothing by itself.
        ev.characters = "";
        ev.characters_ignoring_modifiers = "";
        return ev;
      }
      // With control held the platform types the control character.
      gunichar raw = gdk_keyval_to_unicode(e->key.keyval);
      gunichar c = raw;
      if (raw && (state & GDK_CONTROL_MASK)) {
        // Keeps the low five bits, so control with c (0x63) gives 0x03. Characters outside this
        // range, space apart, stay as they are.
        if (raw >= 0x40 && raw < 0x80)
          c = raw & 0x1F;
        else if (raw == ' ')
          c = 0;
      }
      // Tests raw rather than c, so control with space yields one zero byte instead of no text.
      ev.characters = raw ? utf8_of(c) : "";
      // A second lookup with only shift and Caps Lock kept, so control with c still reports "c"
      // here.
      auto shift_only =
          keyval_for(e->key.hardware_keycode,
                     static_cast<GdkModifierType>(state & (GDK_SHIFT_MASK | GDK_LOCK_MASK)));
      ev.characters_ignoring_modifiers = shift_only ? text_of_keyval(*shift_only).value_or("") : "";
      return ev;
    }
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      bool press = e->type == GDK_BUTTON_PRESS;
      ev.button_number = platform_button(e->button.button);
      ev.type = ev.button_number == 0   ? (press ? kLeftMouseDown : kLeftMouseUp)
                : ev.button_number == 1 ? (press ? kRightMouseDown : kRightMouseUp)
                                        : (press ? kOtherMouseDown : kOtherMouseUp);
      // Flips the vertical axis: with a content height of 600, y 20 from the top becomes 580 from
      // the bottom.
      ev.location_in_window = {e->button.x, content_height - e->button.y};
      return ev;
    }
    case GDK_MOTION_NOTIFY: {
      // With several buttons held, left wins over right and right over middle.
      ev.type = (state & GDK_BUTTON1_MASK)   ? kLeftMouseDragged
                : (state & GDK_BUTTON3_MASK) ? kRightMouseDragged
                : (state & GDK_BUTTON2_MASK) ? kOtherMouseDragged
                                             : kMouseMoved;
      ev.location_in_window = {e->motion.x, content_height - e->motion.y};
      // The first motion has nothing to be measured from and keeps zero deltas. Root coordinates
      // stay comparable from one window to another; delta_y grows downwards, unlike
      // location_in_window.
      if (last_pointer.known) {
        ev.delta_x = e->motion.x_root - last_pointer.x;
        ev.delta_y = e->motion.y_root - last_pointer.y;
      }
      last_pointer = {true, e->motion.x_root, e->motion.y_root};
      return ev;
    }
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
      ev.type = e->type == GDK_ENTER_NOTIFY ? kMouseEntered : kMouseExited;
      ev.location_in_window = {e->crossing.x, content_height - e->crossing.y};
      return ev;
    case GDK_SCROLL: {
      ev.type = kScrollWheel;
      ev.location_in_window = {e->scroll.x, content_height - e->scroll.y};
      GdkDevice* dev = gdk_event_get_source_device(e);
      ev.has_precise_scrolling_deltas = dev && gdk_device_get_source(dev) == GDK_SOURCE_TOUCHPAD;
      // Wheel steps count as one unit, with up and left positive.
      switch (e->scroll.direction) {
        case GDK_SCROLL_UP:
          ev.scrolling_delta_y = 1;
          break;
        case GDK_SCROLL_DOWN:
          ev.scrolling_delta_y = -1;
          break;
        case GDK_SCROLL_LEFT:
          ev.scrolling_delta_x = 1;
          break;
        case GDK_SCROLL_RIGHT:
          ev.scrolling_delta_x = -1;
          break;
        case GDK_SCROLL_SMOOTH:
          // GDK's smooth deltas grow to the right and down, so both are negated to match the steps
          // above: a delta_y of 1.5 becomes -1.5.
          ev.scrolling_delta_x = -e->scroll.delta_x;
          ev.scrolling_delta_y = -e->scroll.delta_y;
          // Only touchpad scrolling gets a phase; GDK's stop event ends it.
          if (ev.has_precise_scrolling_deltas)
            ev.phase = e->scroll.is_stop ? kPhaseEnded : kPhaseChanged;
          break;
      }
      return ev;
    }
    // Other events keep type 0, with just the time, flags and GDK event filled in.
    default:
      return ev;
  }
}

}  // namespace appkit
