/*
 * Merges the helper's JSON events into a HelperState and writes that state back out as JSON. apply
 * reads each field through a typed reader that treats a missing or wrongly typed value as absent,
 * then decides per field whether absence keeps the old value or clears it. Both output functions
 * share one template, so their keys and values agree and only the key order differs.
 */
#include "helper/state.h"

#include <limits>

namespace helper {
namespace {

template <class T>
std::optional<T> unsigned_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps signed and unsigned integers apart: parsed 77 is unsigned, while one
  // built from a C++ int is signed. Both are accepted if they fit T; 4294967296 for a 32-bit field
  // is refused, not cut to 0.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

std::optional<std::string> text_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool yes_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_boolean() && it->get<bool>();
}

template <class J>
J write(const HelperState& s) {
  J out = J::object();
  // Empty optionals become null, so every key is present in each written state.
  auto opt = [](const auto& v) -> J { return v ? J(*v) : J(nullptr); };
  out["state"] = s.state;
  out["version"] = opt(s.version);
  out["build"] = opt(s.build);
  if (s.computer) {
    J c = J::object();
    c["id"] = s.computer->id;
    c["name"] = s.computer->name;
    out["computer"] = std::move(c);
  } else {
    out["computer"] = nullptr;
  }
  out["working"] = s.working;
  out["olderThanServer"] = s.older_than_server;
  out["newerThanServer"] = s.newer_than_server;
  out["busyPid"] = opt(s.busy_pid);
  out["detail"] = opt(s.detail);
  return out;
}

}  // namespace

HelperState HelperState::empty(std::string state) {
  HelperState s;
  s.state = std::move(state);
  return s;
}

void apply(HelperState& s, const nlohmann::json& e, bool whole) {
  if (!e.is_object()) return;
  std::optional<prefs::Computer> computer;
  if (auto it = e.find("computer"); it != e.end() && it->is_object()) {
    auto id = text_of(*it, "id"), name = text_of(*it, "name");
    if (id && name) computer = prefs::Computer{*id, *name};
  }
  if (auto v = text_of(e, "state")) s.state = *v;
  if (auto v = text_of(e, "version")) s.version = *v;
  if (auto v = text_of(e, "build")) s.build = *v;
  // An event that lacks the key keeps the known computer. A null, or an object without both texts,
  // clears it, because `computer` is then still empty.
  if (e.contains("computer") || whole) s.computer = computer;
  // Only a hello or a whole state sets talk, to 0 if it names none; a plain state event leaves it
  // alone.
  if (whole || text_of(e, "event") == "hello")
    s.talk = unsigned_of<std::uint64_t>(e, "talk").value_or(0);
  if (auto v = unsigned_of<std::uint32_t>(e, "working")) s.working = *v;
  // Unlike the version or the working count, these four are replaced by each event: leaving one
  // out resets it to false or empty.
  s.older_than_server = yes_of(e, "olderThanServer");
  s.newer_than_server = yes_of(e, "newerThanServer");
  s.busy_pid = unsigned_of<std::uint32_t>(e, "busyPid");
  s.detail = text_of(e, "detail");
}

nlohmann::json to_json(const HelperState& state) {
  return write<nlohmann::json>(state);
}
nlohmann::ordered_json to_ordered_json(const HelperState& state) {
  return write<nlohmann::ordered_json>(state);
}

}  // namespace helper
