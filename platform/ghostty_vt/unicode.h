#pragma once
// Character and grapheme widths, and grapheme cluster boundaries, as the
// terminal places text.
#include <cstddef>
#include <string_view>

namespace ghostty_vt {

// Columns a code point takes: 0, 1 or 2.
int codepoint_width(char32_t cp);
// Columns a whole grapheme cluster takes: its base's width, made 2 by an
// emoji presentation selector after a pictograph or by a pair of regional
// indicators.
int grapheme_width(std::u32string_view cluster);
// The number of code points of the first grapheme cluster of `text` (0 for
// empty text).
std::size_t grapheme_length(std::u32string_view text);

}  // namespace ghostty_vt
