#pragma once
// Paths that pages and links ask the app to open on a server. A path is only
// ever joined to an origin after this check, so it can never name another host.
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace bridge {

// `text` when it is a path on the same server: not empty, starting with "/"
// but not "//", holding no "\" and no "://", at most 2047 bytes, valid UTF-8
// and free of control characters (C0, DEL and C1); none otherwise.
std::optional<std::string> inside_path(std::string_view text);

// The address of `path` on the server at `origin`, when the path passes
// `inside_path` and the joined address keeps that origin; none otherwise.
std::optional<base::Url> address_at(std::string_view origin, std::string_view path);

// The path and query of a pasted link to join a server (white space around it
// ignored, the fragment dropped), when that passes `inside_path` and is more
// than "/"; none otherwise. The link's origin is the caller's to judge.
std::optional<std::string> invite_path(std::string_view link);

inline constexpr std::size_t kMaxInsidePath = 2047;

}  // namespace bridge
