/*
 * Turns the terminal page's JSON mouse report into a MouseIn, throwing on a missing required key,
 * a wrong type or a number that would not fit.
 */
#include "card_term/mouse_in.h"

#include <limits>

namespace card_term {

namespace {

// Null comes back just for an absent optional key. A key holding JSON null is returned as a value,
// so callers test for both. The pointer is into `j`.
const nlohmann::json* field(const nlohmann::json& j, const char* key, bool required) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "expected a map", &j);
  auto it = j.find(key);
  if (it == j.end()) {
    if (required)
      throw nlohmann::json::other_error::create(501, std::string("missing field `") + key + "`", &j);
    return nullptr;
  }
  return &*it;
}

template <class T>
T number(const nlohmann::json& v, const char* key) {
  // Non-negative integers pass whether stored signed or unsigned; -1 and 5.0 do not. The range
  // check precedes the cast, so 256 for an 8-bit field throws instead of becoming 0.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
    throw nlohmann::json::type_error::create(
        302, std::string("invalid value for `") + key + "`: " + v.dump(), &v);
  return static_cast<T>(v.get<std::uint64_t>());
}

}  // namespace

void from_json(const nlohmann::json& j, MouseIn& m) {
  m.kind = field(j, "kind", true)->get<std::string>();
  m.col = number<std::uint16_t>(*field(j, "col", true), "col");
  m.row = number<std::uint16_t>(*field(j, "row", true), "row");
  // An optional key that is absent or null leaves the member's present value.
  if (auto* v = field(j, "button", false); v && !v->is_null()) m.button = number<std::uint8_t>(*v, "button");
  if (auto* v = field(j, "held", false); v && !v->is_null()) m.held = number<std::uint8_t>(*v, "held");
  if (auto* v = field(j, "shift", false); v && !v->is_null()) m.shift = v->get<bool>();
  if (auto* v = field(j, "alt", false); v && !v->is_null()) m.alt = v->get<bool>();
  if (auto* v = field(j, "ctrl", false); v && !v->is_null()) m.ctrl = v->get<bool>();
}

}  // namespace card_term
