#pragma once
// Compressing a fuzzer's input before a reader of .tar.gz streams sees it, so
// mutations reach the tar layer rather than dying in the gzip check.
#include <string>
#include <string_view>

namespace fuzz {

// `plain` in a gzip wrapper, at level 1 (compressing is not what is fuzzed);
// empty if zlib cannot start.
std::string gzip(std::string_view plain);

}  // namespace fuzz
