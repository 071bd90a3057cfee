#pragma once
// The app's version. Its text lives in a section of the program of its own,
// ".ombrel_version", a fixed 32 bytes padded with zero bytes, so a release
// can be stamped with the version it is published as
// (`objcopy --update-section`) without being built again.
#include <cstddef>
#include <string>

namespace config {

inline constexpr std::size_t kVersionBytes = 32;

// The version text as the program carries it.
std::string version();

}  // namespace config
