#pragma once
// Text helpers for valid UTF-8: counting and cutting in characters (Unicode
// scalar values), trimming Unicode white space and lower-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace toast::text {

// Number of characters of valid UTF-8.
std::size_t length(std::string_view s);

// The first `n` characters of `s` (the whole text when it is shorter).
std::string bound(std::string_view s, std::size_t n);

// Whether `c` has the Unicode White_Space property.
bool is_space(char32_t c);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// Whether `s` holds a character that is not white space.
bool has_content(std::string_view s);

// Full Unicode lower-casing.
std::string lower(std::string_view s);

}  // namespace toast::text
