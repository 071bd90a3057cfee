#pragma once
// Key events from the platform's key events: the physical key from the
// virtual key code, the logical key and text under the current layout.
#include <cstdint>
#include <optional>

#include "platform/appkit/event.h"
#include "tessin/event.h"
#include "tessin/keyboard.h"

namespace tessin::platform_impl::platform::key_event {

keyboard::KeyCode keycode_from_scancode(std::uint16_t scancode);
// The named key of a physical key, when it has one.
std::optional<keyboard::NamedKey> named_key(const keyboard::KeyCode& code);
keyboard::Key code_to_key(const keyboard::KeyCode& code, std::uint16_t scancode);
keyboard::KeyLocation location_of(const keyboard::KeyCode& code);

event::KeyEvent create_key_event(const appkit::Event& e, bool is_press, bool is_repeat, bool in_ime,
                                 std::optional<keyboard::KeyCode> key_override);

}  // namespace tessin::platform_impl::platform::key_event
