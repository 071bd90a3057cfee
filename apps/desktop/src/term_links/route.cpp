/*
 * Trims and parses the link, then picks its destination by scheme; http and https links get a
 * second look, at whether their origin is a known server's. Whatever fails to parse or matches no
 * branch ends as Refused, so a further scheme stays closed until a branch admits it.
 */
#include "term_links/route.h"

#include <algorithm>

#include "base/url.h"
#include "bridge/inside_path.h"

namespace term_links {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Destination web(const base::Url& url, const std::set<std::string>& known) {
  if (!url.has_host() || url.hostname().empty()) return to::Refused{};
  const std::string origin = url.origin();
  // Credentials send even a known origin outside, whole: ServerPage has no member to carry them.
  if (url.has_credentials() || !known.contains(origin)) return to::Outside{url.href()};

  // The page asks for the app view itself; a link names only the page.
  std::optional<std::string> query = url.query();
  if (query) {
    auto pairs = base::form_decode(*query);
    // Names are compared decoded, so "%61pp=x" goes too; encoding the rest again turns "c=d%20e"
    // into "c=d+e".
    std::erase_if(pairs, [](const auto& pair) { return pair.first == "app"; });
    query = pairs.empty() ? std::nullopt : std::optional(base::form_encode(pairs));
  }
  std::string path = url.pathname();
  if (query) path += "?" + *query;
  if (url.fragment()) path += "#" + *url.fragment();
  if (bridge::inside_path(path)) return to::ServerPage{origin, path};
  return to::Outside{origin + path};
}

}  // namespace

Destination route(std::string_view link, const std::set<std::string>& known) {
  auto url = base::Url::parse(trim(link));
  if (!url) return to::Refused{};
  const std::string& scheme = url->scheme();
  if (scheme == "http" || scheme == "https") return web(*url, known);
  if (scheme == "mailto") {
    if (url->pathname().empty()) return to::Refused{};
    return to::Outside{url->href()};
  }
  if (scheme == "ombrel" || scheme == "ombrel-dev") {
    auto app = base::Url::parse("ombrel:" + url->href().substr(scheme.size() + 1));
    if (!app || app->scheme() != "ombrel") return to::Refused{};
    return to::AppLink{app->href()};
  }
  return to::Refused{};
}

}  // namespace term_links
