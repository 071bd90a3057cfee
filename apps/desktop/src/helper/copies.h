#pragma once
// Copies of the shipped helper under `bin` in a server's home. A copy is made
// whole in a hidden folder named after this process, marked complete by its
// ".whole" file, and moved into place in one rename, so a folder under `bin`
// with ".whole" is always complete.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "helper/shipped.h"

namespace helper {

// The ".whole" text of a copy of `shipped`: "ombrel {}\ntostary {}\n" with
// the two programs' byte sizes.
std::string whole_marker(const Shipped& shipped);

// The folder of a complete copy of `shipped` under `root`/bin, reusing one
// whose marker matches and making one otherwise; a copy in use keeps its
// folder and the new one takes the second name "<name>-<a>-<b>".
base::Result<std::filesystem::path> install_copy(const std::filesystem::path& root,
                                                 const Shipped& shipped);

// Copies the tree `from` into `to` (made when missing); links are copied as
// the files they point to. The first error ends the copy.
base::Status copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a process of this user has `folder` in its command line (by
// `pgrep`, found on the search path); yes too when `pgrep` cannot run.
bool in_use(const std::filesystem::path& folder);

}  // namespace helper
