#pragma once
// Where a link clicked in a terminal goes: the app's own link handling, a
// page of one of the person's servers inside the app, the system's default
// handler, or nowhere.
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace term_links {

namespace to {
struct AppLink {
  std::string link;  // with the scheme "ombrel"
  bool operator==(const AppLink&) const = default;
};
struct ServerPage {
  std::string origin;
  std::string path;  // path, "?" query, "#" fragment
  bool operator==(const ServerPage&) const = default;
};
struct Outside {
  std::string url;  // as the parser serialises it
  bool operator==(const Outside&) const = default;
};
struct Refused {
  bool operator==(const Refused&) const = default;
};
}  // namespace to

using Destination = std::variant<to::AppLink, to::ServerPage, to::Outside, to::Refused>;

inline constexpr const char* kRefused = "Only web, mail and Ombrel links open from a terminal.";

// `known` holds the origins of the person's servers in ASCII serialisation.
Destination route(std::string_view link, const std::set<std::string>& known);

}  // namespace term_links
