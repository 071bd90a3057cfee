#pragma once
// Text helpers of the library engine: code points to UTF-8 and back, and
// trailing white space.
#include <string>
#include <string_view>

namespace vsl_term::ghostty::text {

// Unicode white space (the characters with the White_Space property).
bool is_white(char32_t cp);
// UTF-8 of code points; invalid ones become U+FFFD.
std::string utf8(std::u32string_view text);
// UTF-8 of code points with trailing white space removed.
std::string trimmed_utf8(std::u32string_view text);
// Code points of UTF-8 text; each invalid sequence becomes `invalid`.
std::u32string decode(std::string_view text, char32_t invalid);

}  // namespace vsl_term::ghostty::text
