#pragma once
// Links of the app's own scheme "ombrel": their query names a server and a
// path inside it, and opening one brings the main window there. A server the
// app does not use yet is asked for its app file first, and the person
// confirms it or corrects the address.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace app_shell {

inline constexpr const char* kScheme = "ombrel";

struct Link {
  std::optional<std::string> origin;  // the "server" query value as an origin
  std::optional<std::string> path;    // the "path" query value when it is inside a server
  friend bool operator==(const Link&, const Link&) = default;
};

// The link's server and path, or none when `text` is not a URL of the scheme.
// Only the query counts; of a key given more than once the last pair counts.
std::optional<Link> read_link(std::string_view text);

// The path the browser comes back to after a sign-in.
bool is_sign_in_callback(std::string_view path);

// Handles a link from the system, the start or a terminal; returns at once.
void open_link(const app::Shared& app, std::string_view link);

}  // namespace app_shell
