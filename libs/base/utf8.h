#pragma once
// UTF-8 checks, encoding and cutting at character boundaries, and the
// character classes more than one reader of text needs.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a multi-byte character.
std::string_view cut(std::string_view text, std::size_t max_bytes);

// The number of bytes at the end of `text` that begin a character whose
// remaining bytes have not arrived yet (0 to 3). Used where a stream may split
// a character between two reads.
std::size_t incomplete_tail(std::string_view text);

// Decodes the character at `text[i]` and moves `i` past it; an ill-formed or
// cut-off sequence decodes as U+FFFD and moves `i` one byte on.
char32_t next(std::string_view text, std::size_t& i);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view text);

// Appends the UTF-8 bytes of `cp`, a scalar value (no surrogate, at most
// U+10FFFF), to `out`.
void append(std::string& out, char32_t cp);

// `text` in UTF-8.
std::string encode(std::u32string_view text);

// True when `cp` is a letter or a digit by its Unicode general category (L*
// or N*: "é", "日", "٣", "²" and "Ⅻ" are; marks, punctuation, symbols and
// space are not).
bool letter_or_digit(char32_t cp);

}  // namespace base::utf8

namespace base {
// `s` without the ASCII white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim_space(std::string_view s);
}  // namespace base
