/*
 * Models an event as nested variants of plain structs: the outer one names the loop stage or the
 * source, and NewEvents, WindowEvent and DeviceEvent hold an inner variant with the details. A
 * native event uses NoUserEvent as its user type, and retype moves it into the variant for a
 * closure with its own type T. The debug overloads follow the same nesting.
 */
#pragma once
// The events the window shell delivers to the application's closure.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessin/dpi.h"
#include "tessin/keyboard.h"

namespace tessin::event {

using Instant = std::chrono::steady_clock::time_point;

enum class ElementState : std::uint8_t { Pressed, Released };
// Carries no data, so any two compare equal and cannot tell devices apart.
struct DeviceId {
  bool operator==(const DeviceId&) const = default;
};
using WindowId = std::uintptr_t;

enum class Theme : std::uint8_t { Light = 0, Dark = 1 };

struct KeyEventExtra {
  std::optional<keyboard::KeyStr> text_with_all_modifiers;
  // Alt is just a starting value here, not a sign that Alt was pressed.
  keyboard::Key key_without_modifiers = keyboard::Key(keyboard::NamedKey::Alt);
  bool operator==(const KeyEventExtra&) const = default;
};

// Equality covers all fields, so a repeat differs from an otherwise identical first press. A
// default-built value reads as a press of KeyA with Alt as its logical key, so code that builds an
// event has to set both keys.
struct KeyEvent {
  keyboard::KeyCode physical_key = keyboard::KeyCodeName::KeyA;
  keyboard::Key logical_key = keyboard::Key(keyboard::NamedKey::Alt);
  std::optional<keyboard::KeyStr> text;
  keyboard::KeyLocation location = keyboard::KeyLocation::Standard;
  ElementState state = ElementState::Pressed;
  bool repeat = false;
  KeyEventExtra platform_specific;
  bool operator==(const KeyEvent&) const = default;
};

enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Other };
struct MouseButton {
  MouseButtonKind kind = MouseButtonKind::Left;
  // Printed for Other alone, yet compared for all kinds, so keep it 0 elsewhere: Left with 3 does
  // not equal Left with 0.
  std::uint16_t other = 0;
  bool operator==(const MouseButton&) const = default;
};
enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };
// The alternative held by MouseScrollDelta gives the unit: lines here, pixels in
// PhysicalPositionF.
struct LineDelta {
  float x = 0, y = 0;
  bool operator==(const LineDelta&) const = default;
};
using MouseScrollDelta = std::variant<LineDelta, dpi::PhysicalPositionF>;

// Window events.
namespace window_event {
struct Resized {
  dpi::PhysicalSize size;
};
struct Moved {
  dpi::PhysicalPosition position;
};
struct CloseRequested {};
struct Destroyed {};
struct DroppedFile {
  std::string path;
};
struct HoveredFile {
  std::string path;
};
struct HoveredFileCancelled {};
struct ReceivedImeText {
  std::string text;
};
struct Focused {
  bool focused;
};
struct KeyboardInput {
  DeviceId device_id;
  KeyEvent event;
  bool is_synthetic;
};
struct ModifiersChanged {
  keyboard::ModifiersState modifiers;
};
struct CursorMoved {
  DeviceId device_id;
  dpi::PhysicalPositionF position;
  keyboard::ModifiersState modifiers;
};
struct CursorEntered {
  DeviceId device_id;
};
struct CursorLeft {
  DeviceId device_id;
};
struct MouseWheel {
  DeviceId device_id;
  MouseScrollDelta delta;
  TouchPhase phase;
  keyboard::ModifiersState modifiers;
};
struct MouseInput {
  DeviceId device_id;
  ElementState state;
  MouseButton button;
  keyboard::ModifiersState modifiers;
};
struct TouchpadPressure {
  DeviceId device_id;
  float pressure;
  std::int64_t stage;
};
// `new_inner_size` points at the size the handler may change.
struct ScaleFactorChanged {
  double scale_factor;
  // Not owned. Copies of the event, and the result of retype, share the pointer, so a handler's
  // write reaches the one size behind it. That size must outlive the handling and any debug call.
  dpi::PhysicalSize* new_inner_size;
};
struct ThemeChanged {
  Theme theme;
};
}  // namespace window_event

using WindowEventKind =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::DroppedFile, window_event::HoveredFile,
                 window_event::HoveredFileCancelled, window_event::ReceivedImeText,
                 window_event::Focused, window_event::KeyboardInput, window_event::ModifiersChanged,
                 window_event::CursorMoved, window_event::CursorEntered, window_event::CursorLeft,
                 window_event::MouseWheel, window_event::MouseInput, window_event::TouchpadPressure,
                 window_event::ScaleFactorChanged, window_event::ThemeChanged>;

namespace device_event {
struct Added {};
struct Removed {};
struct MouseMotion {
  double dx, dy;
};
// A separate type from the window event of the same name, without phase or modifiers.
struct MouseWheel {
  MouseScrollDelta delta;
};
struct Motion {
  std::uint32_t axis;
  double value;
};
struct Button {
  std::uint32_t button;
  ElementState state;
};
struct Key {};
struct Text {
  char32_t codepoint;
};
}  // namespace device_event

using DeviceEventKind =
    std::variant<device_event::Added, device_event::Removed, device_event::MouseMotion,
                 device_event::MouseWheel, device_event::Motion, device_event::Button,
                 device_event::Key, device_event::Text>;

// Why a cycle began.
namespace cause {
struct ResumeTimeReached {
  Instant start, requested_resume;
};
struct WaitCancelled {
  Instant start;
  // Empty when no resume time was requested; debug then prints WaitCancelled(None).
  std::optional<Instant> requested_resume;
};
struct Poll {};
struct Init {};
}  // namespace cause
using NewEventsCause =
    std::variant<cause::ResumeTimeReached, cause::WaitCancelled, cause::Poll, cause::Init>;

struct NewEvents {
  NewEventsCause cause;
};
struct WindowEvent {
  WindowId window_id;
  WindowEventKind event;
};
struct DeviceEvent {
  DeviceId device_id;
  DeviceEventKind event;
};
// The one alternative of Event whose type depends on T, which is why retype treats it apart.
template <class T>
struct UserEvent {
  T value;
};
struct MainEventsCleared {};
struct RedrawRequested {
  WindowId window_id;
};
struct RedrawEventsCleared {};
struct LoopDestroyed {};
struct Opened {
  std::vector<std::string> urls;
};
struct Reopen {
  bool has_visible_windows;
};

// The user-event type of native events: a native event never carries one.
struct NoUserEvent {};

template <class T>
using Event = std::variant<NewEvents, WindowEvent, DeviceEvent, UserEvent<T>, MainEventsCleared,
                           RedrawRequested, RedrawEventsCleared, LoopDestroyed, Opened, Reopen>;
using NativeEvent = Event<NoUserEvent>;

// Re-types a native event for a closure with user type T.
template <class T>
Event<T> retype(NativeEvent e) {
  return std::visit(
      [](auto&& v) -> Event<T> {
        using V = std::decay_t<decltype(v)>;
        // A user event of NoUserEvent is no alternative of the result for another T, so the
        // conversion below would not compile for it; a plain if would not do.
        if constexpr (std::is_same_v<V, UserEvent<NoUserEvent>>) {
          std::abort();  // never made
        } else {
          // The other alternatives have the same type in both variants, so the kind is kept and
          // the data moved: Opened with two urls stays Opened, and its vector is not copied.
          return Event<T>(std::move(v));
        }
      },
      std::move(e));
}

// Debug forms (variant names, with their data).
std::string debug(const NativeEvent& e);
// The NativeEvent form calls these for its parts; the cause Init, for example, ends up as
// NewEvents(Init).
std::string debug(const WindowEventKind& e);
std::string debug(const KeyEvent& e);
std::string debug(const NewEventsCause& c);

}  // namespace tessin::event
