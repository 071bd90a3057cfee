#pragma once
// A gzip stream made in memory, for the tests and fuzzers that feed readers of
// .tar.gz archives (a fuzzer wraps its input so mutations reach the tar layer
// rather than dying in the gzip check).
#include <string>
#include <string_view>

namespace support {

// `plain` in a gzip wrapper, at level 1 (how well it compresses is never what
// is tested); empty if zlib cannot start.
std::string gzip(std::string_view plain);

}  // namespace support
