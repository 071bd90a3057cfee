#pragma once
// Connecting to a helper's socket only when this user serves it: the peer's
// credentials must name this user, and the per-user socket folder under /tmp
// (made here when missing) must be this user's own, mode 0700.
#include <filesystem>

#include "base/result.h"

namespace front {

// Makes `folder` (mode 0700) when missing; fails when it is not a folder of
// this user with mode 0700.
base::Status own_socket_folder(const std::filesystem::path& folder);
// Whether `socket` lies in the hashed socket folder /tmp/ombrel-<uid>.
bool in_hashed_folder(const std::filesystem::path& socket);
// A connected stream socket (close-on-exec) whose peer runs as this user.
base::Result<int> connect_own(const std::filesystem::path& socket);

}  // namespace front
