#include "base/json.h"

#include <fmt/format.h>

namespace base {
namespace {

template <class J>
Result<J> parse_as(std::string_view text, std::string_view what) {
  // Depth is checked in the callback so a hostile input cannot exhaust the stack.
  bool too_deep = false;
  auto guard = [&](int depth, typename J::parse_event_t event, J&) {
    if ((event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
        depth > kMaxJsonDepth)
      too_deep = true;
    return !too_deep;
  };
  try {
    J value = J::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
    if (too_deep) return fail("{} nests deeper than {} levels.", what, kMaxJsonDepth);
    return value;
  } catch (const typename J::exception& e) {
    if (too_deep) return fail("{} nests deeper than {} levels.", what, kMaxJsonDepth);
    std::string detail = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] parse error at ...".
    if (auto close = detail.find("] "); close != std::string::npos) detail.erase(0, close + 2);
    return fail("{} is not valid JSON: {}", what, detail);
  }
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, std::string_view what) {
  return parse_as<nlohmann::json>(text, what);
}
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, std::string_view what) {
  return parse_as<nlohmann::ordered_json>(text, what);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace base
