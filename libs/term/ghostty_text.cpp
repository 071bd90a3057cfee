#include "term/ghostty_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vsl_term::ghostty::text {

bool is_white(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, cp);
    out.append(bytes, n);
  }
  return out;
}

std::string trimmed_utf8(std::u32string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_white(text[end - 1])) --end;
  return utf8(text.substr(0, end));
}

std::u32string decode(std::string_view text, char32_t invalid) {
  std::u32string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    if (cp < 0) {
      cp = static_cast<UChar32>(invalid);
      // Skip the continuation bytes of the broken sequence.
      while (i < n && U8_IS_TRAIL(s[i])) ++i;
    }
    out += static_cast<char32_t>(cp);
  }
  return out;
}

}  // namespace vsl_term::ghostty::text
