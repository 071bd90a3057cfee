#pragma once
// The keeper folder: where each kept session's host listens on `<id>.sock`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "keeper/error.h"

namespace vsl_keeper::dir {

// Creates the folder (and its parents) and makes it a keeper folder: it must
// be a real folder, not a link, owned by this user; group and other access is
// taken away (0700); and the longest socket path in it, `4294967295.sock`,
// must fit a Unix socket address (at most 103 bytes).
Status ensure(const std::filesystem::path& folder);

// `<folder>/<id>.sock`, the id in decimal. No file access.
std::filesystem::path sock_path(const std::filesystem::path& folder, std::uint32_t id);

// True when an entry named `<id>.sock` exists, of any kind (a dangling link counts).
bool has(const std::filesystem::path& folder, std::uint32_t id);

// The session ids whose socket is in the folder, ascending, each once. Only
// names that `sock_path` gives are taken ("7.sock", not "007.sock" or
// "+7.sock"), so every id listed leads back to the entry it came from. A
// folder that cannot be read gives none.
std::vector<std::uint32_t> list(const std::filesystem::path& folder);

// A session id written as `sock_path` writes it: decimal digits without a
// sign or a leading zero, at most 4294967295.
std::optional<std::uint32_t> id_text(std::string_view digits);

// True when the peer of the connected Unix socket runs as this process's user.
bool peer_is_me(int socket);

}  // namespace vsl_keeper::dir
