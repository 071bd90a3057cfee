/*
 * Writes events as text, the variant's name first and then its data. The NativeEvent form is the
 * outermost: it visits the variant and hands window events and causes down to the other debug
 * overloads, which lean on the small helpers at the top. The text is a summary: device and window
 * ids, scroll phases, instants and the modifiers of pointer events are left out, so different
 * events can print alike.
 */
#include "tessin/event.h"

#include <fmt/format.h>

namespace tessin::event {
namespace {

// Joins several lambdas into one callable by inheriting from them and pulling in their call
// operators, so that std::visit picks a handler by the type held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, since those types have no names to
// write out.
template <class... F>
Overload(F...) -> Overload<F...>;

std::string state_name(ElementState s) {
  return s == ElementState::Pressed ? "Pressed" : "Released";
}

std::string opt_str(const std::optional<keyboard::KeyStr>& s) {
  // The first star opens the optional, the second the KeyStr inside. An absent text prints None, a
  // present one prints Some with a quoted, escaped string.
  return s ? fmt::format("Some({:?})", **s) : "None";
}

std::string delta_debug(const MouseScrollDelta& d) {
  if (auto* l = std::get_if<LineDelta>(&d)) return fmt::format("LineDelta({}, {})", l->x, l->y);
  auto& p = std::get<dpi::PhysicalPositionF>(d);
  return fmt::format("PixelDelta(PhysicalPosition {{ x: {}, y: {} }})", p.x, p.y);
}

std::string button_debug(const MouseButton& b) {
  switch (b.kind) {
    case MouseButtonKind::Left:
      return "Left";
    case MouseButtonKind::Right:
      return "Right";
    case MouseButtonKind::Middle:
      return "Middle";
    case MouseButtonKind::Other:
      return fmt::format("Other({})", b.other);
  }
  // Reached just for a value outside the four kinds, and gives the function a result on that path
  // too.
  return "";
}

}  // namespace

std::string debug(const KeyEvent& e) {
  // Doubled braces print as single ones. The field names are plain text, so the arguments must
  // stay in the order of the placeholders.
  return fmt::format(
      "KeyEvent {{ physical_key: {}, logical_key: {}, text: {}, location: {}, state: {}, repeat: "
      "{}, "
      "platform_specific: KeyEventExtra {{ text_with_all_modifiers: {}, key_without_modifiers: {} "
      "}} }}",
      e.physical_key.debug(), e.logical_key.debug(), opt_str(e.text), keyboard::name_of(e.location),
      state_name(e.state), e.repeat, opt_str(e.platform_specific.text_with_all_modifiers),
      e.platform_specific.key_without_modifiers.debug());
}

std::string debug(const WindowEventKind& e) {
  using namespace window_event;
  // There is no catch-all, so a window event without a handler fails to compile. The handlers must
  // also agree on one return type, which is why the fixed names are wrapped in std::string.
  return std::visit(
      Overload{
          [](const Resized& r) {
            return fmt::format("Resized({}x{})", r.size.width, r.size.height);
          },
          [](const Moved& m) { return fmt::format("Moved({}, {})", m.position.x, m.position.y); },
          [](const CloseRequested&) { return std::string("CloseRequested"); },
          [](const Destroyed&) { return std::string("Destroyed"); },
          [](const DroppedFile& f) { return fmt::format("DroppedFile({:?})", f.path); },
          [](const HoveredFile& f) { return fmt::format("HoveredFile({:?})", f.path); },
          [](const HoveredFileCancelled&) { return std::string("HoveredFileCancelled"); },
          [](const ReceivedImeText& t) { return fmt::format("ReceivedImeText({:?})", t.text); },
          [](const Focused& f) { return fmt::format("Focused({})", f.focused); },
          [](const KeyboardInput& k) {
            // The inner call resolves to the KeyEvent overload, so its braces nest inside these.
            return fmt::format("KeyboardInput {{ event: {}, is_synthetic: {} }}", debug(k.event),
                               k.is_synthetic);
          },
          [](const ModifiersChanged& m) { return "ModifiersChanged(" + m.modifiers.debug() + ")"; },
          [](const CursorMoved& c) {
            return fmt::format("CursorMoved({}, {})", c.position.x, c.position.y);
          },
          [](const CursorEntered&) { return std::string("CursorEntered"); },
          [](const CursorLeft&) { return std::string("CursorLeft"); },
          [](const MouseWheel& w) { return "MouseWheel(" + delta_debug(w.delta) + ")"; },
          [](const MouseInput& m) {
            return fmt::format("MouseInput({}, {})", state_name(m.state), button_debug(m.button));
          },
          [](const TouchpadPressure& p) {
            return fmt::format("TouchpadPressure({}, {})", p.pressure, p.stage);
          },
          [](const ScaleFactorChanged& s) {
            // Reads through the pointer, so the size must still be alive. The text shows the size
            // at the time of the call, with any change a handler has made by then.
            return fmt::format("ScaleFactorChanged({}, {}x{})", s.scale_factor,
                               s.new_inner_size->width, s.new_inner_size->height);
          },
          [](const ThemeChanged& t) {
            return std::string(t.theme == Theme::Dark ? "ThemeChanged(Dark)"
                                                      : "ThemeChanged(Light)");
          },
      },
      e);
}

std::string debug(const NewEventsCause& c) {
  return std::visit(
      Overload{
          [](const cause::ResumeTimeReached&) { return std::string("ResumeTimeReached"); },
          [](const cause::WaitCancelled& w) {
            // Tells whether a resume time was requested, not which one.
            return std::string(w.requested_resume ? "WaitCancelled(Some)" : "WaitCancelled(None)");
          },
          [](const cause::Poll&) { return std::string("Poll"); },
          [](const cause::Init&) { return std::string("Init"); },
      },
      c);
}

std::string debug(const NativeEvent& e) {
  return std::visit(
      Overload{
          [](const NewEvents& n) { return "NewEvents(" + debug(n.cause) + ")"; },
          [](const WindowEvent& w) { return "WindowEvent(" + debug(w.event) + ")"; },
          [](const DeviceEvent& d) {
            // A second visit opens the inner variant. Its last handler is generic and loses to the
            // exact ones, so it takes Added, Removed, Key and Text, which print a bare
            // DeviceEvent.
            return std::visit(
                Overload{[](const device_event::MouseMotion& m) {
                           return fmt::format("DeviceEvent(MouseMotion({}, {}))", m.dx, m.dy);
                         },
                         [](const device_event::Motion& m) {
                           return fmt::format("DeviceEvent(Motion({}, {}))", m.axis, m.value);
                         },
                         [](const device_event::Button& b) {
                           return fmt::format("DeviceEvent(Button({}, {}))", b.button,
                                              state_name(b.state));
                         },
                         [](const device_event::MouseWheel& w) {
                           return "DeviceEvent(MouseWheel(" + delta_debug(w.delta) + "))";
                         },
                         [](const auto&) { return std::string("DeviceEvent"); }},
                d.event);
          },
          [](const UserEvent<NoUserEvent>&) { return std::string("UserEvent"); },
          [](const MainEventsCleared&) { return std::string("MainEventsCleared"); },
          [](const RedrawRequested&) { return std::string("RedrawRequested"); },
          [](const RedrawEventsCleared&) { return std::string("RedrawEventsCleared"); },
          [](const LoopDestroyed&) { return std::string("LoopDestroyed"); },
          [](const Opened& o) { return fmt::format("Opened({})", o.urls.size()); },
          [](const Reopen& r) { return fmt::format("Reopen({})", r.has_visible_windows); },
      },
      e);
}

}  // namespace tessin::event
