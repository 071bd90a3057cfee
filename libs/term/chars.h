#pragma once
// Character classes and UTF-8 stepping of the terminal library, from
// utf8proc's tables.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vsl_term::chars {

// Unicode white space (the characters with the White_Space property).
bool is_white_space(char32_t cp);
// Letters, marks and numbers: the characters that make up a word.
bool is_word(char32_t cp);
// The code point of the character at `s[i]`, moving `i` past it; -1 for an
// ill-formed byte, which `i` moves past alone.
std::int32_t next(std::string_view s, std::size_t& i);

}  // namespace vsl_term::chars
