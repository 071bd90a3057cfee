#pragma once
// Turning a signed helper archive into a followed copy in root/bin: a folder
// named after the archive's digest that is complete (its ".whole" written
// last, then one rename) or absent. Only plain files and folders are taken,
// and nothing lands outside the copy's folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "follow/copies.h"

namespace follow {

// Blocking: run it on the blocking pool. `build` is the build the server
// names; `toast` the toast program copied beside the helper, when it exists.
base::Result<Copy> unpack(const std::filesystem::path& root, std::string_view archive,
                          std::string_view build,
                          const std::optional<std::filesystem::path>& toast);

// What one kind of archive may unpack to, and the words its refusals carry:
// a helper archive and an app release each have their own.
struct ExtractRules {
  std::uint64_t most_bytes = 0;
  std::string too_large;  // more than `most_bytes` unpacked
  std::string not_plain;  // a link or a special file
};
// The helper archive's rules, with the helper's unpack limit.
ExtractRules helper_rules();

// Writes every plain file and folder of a gzip tar archive below `dest`;
// links, special files and names that reach outside `dest` are refused.
base::Status extract(std::string_view archive, const std::filesystem::path& dest,
                     const ExtractRules& rules);

// Removes a tree, also one whose folders were unpacked without write
// permission for their owner.
void remove_tree(const std::filesystem::path& p);

}  // namespace follow
