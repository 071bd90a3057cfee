#pragma once
// The checks an app update passes before it is kept: its minisign signature
// by the app's update key, the version its trusted comment names, and the
// floor below which the app never moves.
#include <string_view>

#include "base/result.h"

namespace update {

// `signature` and `key` are the base64 of a minisign signature file and of a
// public-key file; the trusted comment's first tab-separated field that
// starts "version:" must name `wanted`.
base::Status signed_for(std::string_view bytes, std::string_view signature, std::string_view key,
                        std::string_view wanted);

// True when `version` (white space around it ignored) is a semantic version
// below `floor`; a text that does not read is never below.
bool below_app_floor(std::string_view version, std::string_view floor);

}  // namespace update
