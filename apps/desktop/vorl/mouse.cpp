/*
 * Builds the script that replays a native mouse button in the page. The event's coordinates become
 * plain decimal text, the script finds the element under that point (the document element if there
 * is none) and dispatches a synthetic event to it. A release also carries a history step, which
 * runs only when no page listener has called preventDefault.
 */
#include "vorl/mouse.h"

#include <cmath>

#include <fmt/format.h>

namespace vorl {

std::string shortest_number(double v) {
  // The finite and size checks come before the cast, so it only sees whole values that fit a long
  // long: 120.0 gives "120", while 120.5 and 1e15 go to the line below.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);  // fmt prints the shortest round-trip form
}

std::string create_js_mouse_event(const MouseButtonEvent& e) {
  std::string x = shortest_number(e.x), y = shortest_number(e.y);
  const char* type = e.press ? "mousedown" : "mouseup";
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string history;
  // A press leaves this empty, so the script's last block does nothing. On release, a button other
  // than 3 goes forward.
  if (!e.press) history = e.button == 3 ? "window.history.back();" : "window.history.forward();";
  return fmt::format(
      "(() => {{ const el = document.elementFromPoint({x},{y}) ?? document.documentElement; "
      "const ev = new MouseEvent('{type}', {{ view: window, button: {button}, buttons: {buttons}, "
      "x: {x}, y: {y}, bubbles: true, detail: {detail}, cancelBubble: false, cancelable: true, "
      "clientX: {x}, clientY: {y}, composed: true, layerX: {x}, layerY: {y}, pageX: {x}, "
      "pageY: {y}, screenX: window.screenX + {x}, screenY: window.screenY + {y}, ctrlKey: {ctrl}, "
      "metaKey: {meta}, shiftKey: {shift}, altKey: {alt} }}); el.dispatchEvent(ev); "
      "if (!ev.defaultPrevented) {{ {history} }} }})()",
      fmt::arg("x", x), fmt::arg("y", y), fmt::arg("type", type), fmt::arg("button", e.button),
      fmt::arg("buttons", e.buttons), fmt::arg("detail", e.click_count), fmt::arg("ctrl", b(e.ctrl)),
      fmt::arg("meta", b(e.meta)), fmt::arg("shift", b(e.shift)), fmt::arg("alt", b(e.alt)),
      fmt::arg("history", history));
}

}  // namespace vorl
