/*
 * Compares the origin last recorded for a web view with a given one; the record is copied out
 * first, and text that does not parse matches nothing.
 */
#include "bridge/committed.h"

#include "app/app.h"
#include "base/url.h"
#include "server/reach.h"

namespace bridge {

bool committed_is(const app::App& app, const std::string& label, std::string_view origin) {
  auto stored = app.committed.with([&](const auto& map) -> std::optional<std::string> {
    auto it = map.find(label);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!stored) return true;
  auto parsed = base::Url::parse(*stored);
  return parsed && server::same_origin(*parsed, origin);
}

}  // namespace bridge
