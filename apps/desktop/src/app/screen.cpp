/*
 * Builds the JSON for a screen in two steps: the tag is looked up by the variant's index, then a
 * visitor adds the fields of the alternative held. Both write into one ordered object, so the
 * order of the assignments is the order of the keys in the text.
 */
#include "app/screen.h"

#include <nlohmann/json.hpp>

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// An empty string stays "" and only a missing one becomes null, so the key is present either way.
Json text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

struct Fields {
  Json& out;
  void operator()(const screen::Loading&) const {}
  void operator()(const screen::Server&) const {}
  void operator()(const screen::SignIn& s) const { out["error"] = text(s.error); }
  void operator()(const screen::YourOmbrels& s) const {
    out["email"] = s.email;
    Json list = Json::array();
    // Each inner pair starts with a string, so the braces make an object, not an array of arrays.
    for (const auto& r : s.ombrels) list.push_back(Json{{"name", r.name}, {"address", r.address}});
    out["ombrels"] = std::move(list);
    out["orgs"] = s.orgs.empty() ? Json::array() : Json(s.orgs);
    out["error"] = text(s.error);
  }
  void operator()(const screen::Where& s) const {
    out["address"] = text(s.address);
    out["error"] = text(s.error);
    out["changing"] = s.changing;
    out["adding"] = s.adding;
    out["hosted"] = s.hosted;
  }
  void operator()(const screen::Confirm& s) const {
    out["origin"] = s.origin;
    out["name"] = s.name;
    out["path"] = text(s.path);
    out["adding"] = s.adding;
  }
  void operator()(const screen::Ombrels& s) const { out["remove"] = text(s.remove); }
  void operator()(const screen::Takeover& s) const {
    out["kind"] = s.kind;
    out["system"] = s.system;
    out["error"] = text(s.error);
  }
  void operator()(const screen::Unreachable& s) const {
    out["origin"] = s.origin;
    out["words"] = s.words;
    out["since"] = s.since;
  }
  void operator()(const screen::Update& s) const {
    out["version"] = s.version;
    out["current"] = s.current;
    out["reason"] = s.reason;
    out["failed"] = s.failed;
    out["restarting"] = s.restarting;
  }
};

}  // namespace

const char* tag(const Screen& screen) {
  static constexpr const char* kTags[] = {"loading", "signIn",   "yourOmbrels", "where",  "confirm",
                                          "ombrels", "takeover", "unreachable", "update", "server"};
  // Checks the count only: tags must also stand in the variant's order, as index 3, `Where`, gives
  // "where".
  static_assert(std::size(kTags) == std::variant_size_v<Screen>);
  return kTags[screen.index()];
}

base::JsonText to_json_text(const Screen& screen) {
  Json out = Json::object();
  out["screen"] = tag(screen);
  // Runs after the tag is set, which keeps "screen" first: `Ombrels` without `remove` gives
  // {"screen":"ombrels","remove":null}, and `Loading` just {"screen":"loading"}.
  std::visit(Fields{out}, screen);
  // Invalid UTF-8 from a server's text is replaced rather than thrown on.
  return base::JsonText(out);
}

std::string to_json(const Screen& screen) {
  return to_json_text(screen).text();
}

}  // namespace app
