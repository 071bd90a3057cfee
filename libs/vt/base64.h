#pragma once
// Standard-alphabet Base64, as OSC 52 carries clipboard text.
#include <optional>
#include <string>
#include <string_view>

namespace vt {

std::string base64_encode(std::string_view bytes);
// Padding is optional; white space and any other character make it fail.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vt
