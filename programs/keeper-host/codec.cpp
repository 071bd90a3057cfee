#include "keeper-host/codec.h"

namespace vsl_keeper_host::codec {
namespace {

const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::uint64_t> uint_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<std::int64_t> int_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

bool bool_of(const nlohmann::json& object, std::string_view key, bool fallback) {
  const auto* v = field(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::string> text_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<vsl_term::input::MouseEvent> mouse_of(const nlohmann::json& request) {
  using vsl_term::input::MouseKind;
  auto kind = text_of(request, "kind");
  auto button = uint_of(request, "button");
  auto col = uint_of(request, "col");
  auto row = uint_of(request, "row");
  if (!kind || !button || !col || !row) return std::nullopt;

  vsl_term::input::MouseEvent e;
  if (*kind == "motion") {
    auto held = uint_of(request, "held");
    e.kind = held ? MouseKind::Drag : MouseKind::Move;
    if (held) e.held = static_cast<std::uint8_t>(*held);
  } else if (*kind == "press") {
    e.kind = MouseKind::Press;
  } else if (*kind == "release") {
    e.kind = MouseKind::Release;
  } else if (*kind == "wheel_up") {
    e.kind = MouseKind::WheelUp;
  } else if (*kind == "wheel_down") {
    e.kind = MouseKind::WheelDown;
  } else {
    return std::nullopt;
  }
  e.button = static_cast<std::uint8_t>(*button);
  e.col = static_cast<std::uint16_t>(*col);
  e.row = static_cast<std::uint16_t>(*row);
  e.shift = bool_of(request, "shift");
  e.alt = bool_of(request, "alt");
  e.ctrl = bool_of(request, "ctrl");
  return e;
}

Json shell_json(const vsl_term::pane::out::Shell& shell) {
  Json j;
  j["t"] = "shell";
  j["integrated"] = shell.integrated;
  j["cwd"] = shell.cwd;
  j["program"] = shell.busy;
  j["prompts"] = shell.prompts;
  // This pane reports its state only once the shell has started.
  j["pending"] = false;
  return j;
}

Json notice_json(const vsl_term::protocols::Notice& n) {
  Json j;
  j["t"] = "notice";
  j["id"] = n.id;
  j["title"] = n.title;
  j["body"] = n.body;
  j["sound"] = n.sound;
  j["icon"] = n.icon;
  j["urgency"] = n.urgency;
  j["occasion"] = n.occasion;
  j["expire_ms"] = n.expire_ms ? Json(*n.expire_ms) : Json(nullptr);
  j["report"] = n.report;
  j["focus"] = n.focus;
  j["close_event"] = n.close_event;
  return j;
}

}  // namespace vsl_keeper_host::codec
