#pragma once
// Base64 of the standard alphabet, as the side protocols and the shell
// integration carry it.
#include <optional>
#include <string>
#include <string_view>

namespace vsl_term::base64 {

// Strict: white space is removed first; "=" filling must be right or absent;
// any other character refuses the whole text.
std::optional<std::string> decode(std::string_view text);

// Lenient: only alphabet characters count, every other byte is skipped, and
// leftover bits at the end are dropped.
std::string decode_lenient(std::string_view text);

}  // namespace vsl_term::base64
