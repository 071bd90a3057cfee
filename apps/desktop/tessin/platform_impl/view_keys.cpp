// Key presses, releases and modifier keys of the window view, and its side of
// the input method.
#include <glib.h>

#include "platform/appkit/screen.h"
#include "tessin/platform_impl/app_state.h"
#include "tessin/platform_impl/key_event.h"
#include "tessin/platform_impl/view.h"

namespace tessin::platform_impl::platform::view {

using app_state::AppState;
using keyboard::KeyCode;
using N = keyboard::KeyCodeName;
namespace we = event::window_event;
namespace ke = key_event;

void TessinView::key_down(const appkit::Event& e) {
  bool repeat = e.is_repeat;
  update_potentially_stale_modifiers(e);
  bool interpreted = false;
  // A held key whose first press already inserted text skips the input method.
  if (!(repeat && state_.inserted_text)) {
    state_.marked_text.clear();
    state_.ime_consumed = false;
    input_context_->interpret_key_event(e);
    interpreted = true;
  }
  event::KeyEvent key = ke::create_key_event(e, true, repeat, state_.ime_consumed, std::nullopt);
  bool arrow = key.physical_key.is(N::ArrowDown) || key.physical_key.is(N::ArrowLeft) ||
               key.physical_key.is(N::ArrowRight) || key.physical_key.is(N::ArrowUp);
  if (interpreted && !arrow && state_.composing && !state_.ime_consumed) {
    // The input method ignored this key in the middle of a composition.
    unmark_text();
    state_.composing = false;
  }
  queue(we::KeyboardInput{{}, key, false});
}

void TessinView::key_up(const appkit::Event& e) {
  state_.inserted_text = false;
  update_potentially_stale_modifiers(e);
  queue(we::KeyboardInput{{}, ke::create_key_event(e, false, false, false, std::nullopt), false});
}

void TessinView::flags_changed(const appkit::Event& e) {
  struct Row {
    N key, twin;
    std::uint64_t flag;
    std::uint32_t bit;
    bool left;
  };
  using M = keyboard::ModifiersState;
  static constexpr Row rows[] = {
      {N::ShiftLeft, N::ShiftRight, appkit::kShiftFlag, M::SHIFT, true},
      {N::ShiftRight, N::ShiftLeft, appkit::kShiftFlag, M::SHIFT, false},
      {N::ControlLeft, N::ControlRight, appkit::kControlFlag, M::CONTROL, true},
      {N::ControlRight, N::ControlLeft, appkit::kControlFlag, M::CONTROL, false},
      {N::AltLeft, N::AltRight, appkit::kOptionFlag, M::ALT, true},
      {N::AltRight, N::AltLeft, appkit::kOptionFlag, M::ALT, false},
      {N::SuperLeft, N::SuperRight, appkit::kCommandFlag, M::SUPER, true},
      {N::SuperRight, N::SuperLeft, appkit::kCommandFlag, M::SUPER, false},
  };
  std::uint16_t scan = e.key_code;
  event::KeyEvent base = ke::create_key_event(e, false, false, false, KeyCode(N::SuperLeft));
  std::vector<event::KeyEvent> events;
  events.reserve(4);
  auto& held = state_.held_modifier_keys;
  for (const Row& row : rows) {
    bool flag_set = (e.modifier_flags & row.flag) != 0;
    KeyCode key = ke::keycode_from_scancode(scan);
    bool was_held = held.contains(key);
    bool pressed;
    if (key.is(row.key)) {
      // A change for a key already held is its release, even while its twin
      // keeps the flag set.
      pressed = flag_set && !was_held;
    } else if (key.is(N::KeyA)) {
      // Key code 0: a flag change that names no key. Follow the flag for this
      // row's own key, so a cleared flag releases what is held and a set flag
      // presses the left key only when neither side is held yet.
      key = KeyCode(row.key);
      was_held = held.contains(key);
      pressed = flag_set && (was_held || (row.left && !held.contains(KeyCode(row.twin))));
    } else {
      continue;
    }
    if (pressed == was_held) continue;
    event::KeyEvent k = base;
    k.state = pressed ? event::ElementState::Pressed : event::ElementState::Released;
    k.physical_key = key;
    k.logical_key = ke::code_to_key(key, scan);
    // Each event describes its own key, not the base event's.
    k.location = ke::location_of(key);
    k.platform_specific.key_without_modifiers = ke::code_to_key(key, scan);
    events.push_back(k);
    if (pressed)
      held.insert(KeyCode(row.key));
    else
      held.erase(KeyCode(row.key));
    state_.modifiers.set(row.bit, flag_set);
  }
  for (auto& k : events) queue(we::KeyboardInput{{}, k, false});
  queue(we::ModifiersChanged{state_.modifiers});
}

void TessinView::cancel_operation(const appkit::Event& current) {
  update_potentially_stale_modifiers(current);
  queue(we::KeyboardInput{
      {}, ke::create_key_event(current, true, false, false, KeyCode(N::Period)), false});
}

void TessinView::insert_tab() {
  auto w = state_.window.lock();
  if (w && w->first_responder() == widget_) w->select_next_key_view();
}

void TessinView::insert_back_tab() {
  auto w = state_.window.lock();
  if (w && w->first_responder() == widget_) w->select_previous_key_view();
}

namespace {
bool private_use(gunichar c) {
  return (c >= 0xF700 && c <= 0xF747) || (c >= 0xF802 && c <= 0xF84F) ||
         (c >= 0xF860 && c <= 0xF86B) || (c >= 0xF870 && c <= 0xF8FF) || c == 0xF850 ||
         c == 0xF85C || c == 0xF85D || c == 0xF85F;
}
}  // namespace

void TessinView::insert_text(const std::string& text) {
  std::string kept;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (!private_use(c)) kept.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  state_.inserted_text = true;
  queue(we::ReceivedImeText{kept});
  if (state_.composing) {
    state_.composing = false;
    state_.ime_consumed = true;
  }
}

void TessinView::set_marked_text(const std::string& text) {
  state_.marked_text = text;
  state_.composing = true;
  state_.ime_consumed = true;
}

void TessinView::unmark_text() {
  state_.marked_text.clear();
  input_context_->discard_marked_text();
}

TextRange TessinView::marked_range() const {
  if (state_.marked_text.empty()) return {kNotFound, 0};
  // Length in UTF-16 units, as the platform counts text.
  std::int64_t units = 0;
  for (const char* p = state_.marked_text.c_str(); *p; p = g_utf8_next_char(p))
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  return {0, units};
}

appkit::Rect TessinView::first_rect_for_character_range() const {
  auto w = state_.window.lock();
  if (!w) return {};
  appkit::Rect c = w->content_rect_for_frame_rect(w->frame());
  double h = appkit::display_pixels_high(appkit::main_display_id());
  return {{c.origin.x, h - (c.origin.y + c.size.height)}, {0, 0}};
}

}  // namespace tessin::platform_impl::platform::view
