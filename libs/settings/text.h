#pragma once
// Text rules of the settings file: Unicode white space, trimming and case
// folding, as the companion terminal app applies them to the same file.
#include <string>
#include <string_view>

namespace vsl_settings::text {

// True for the code points with the Unicode White_Space property.
bool is_space(char32_t c);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// `s` with every code point mapped to its lower-case form (simple mapping).
std::string lower(std::string_view s);

// True when `a` and `b` are equal once ASCII letters are folded.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace vsl_settings::text
