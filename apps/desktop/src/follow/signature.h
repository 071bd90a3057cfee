#pragma once
// The one check of every helper archive's content: its minisign signature by
// the app's update key, prehashed form only.
#include <string_view>

#include "base/result.h"

namespace follow {

// `signature` and `key` are the base64 of a signature file and of a
// public-key file.
base::Status verify(std::string_view data, std::string_view signature, std::string_view key);

}  // namespace follow
