#pragma once
// Reading the texts that pages hand over: characters of UTF-8, Unicode
// white space trimmed from both ends, cutting to a number of characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace account::text {

// The code points of `text`; an ill-formed byte counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);
// Unicode white space (the White_Space property).
bool is_white(char32_t c);
// C0, DEL and C1.
bool is_control(char32_t c);
// `text` without Unicode white space at either end.
std::string trim(std::string_view text);
// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace account::text
