/*
 * Converts between code points and UTF-8, putting a replacement in place of bad input instead of
 * failing.
 */
#include "term/ghostty_text.h"

#include "base/utf8.h"
#include "term/chars.h"

namespace vsl_term::ghostty::text {

bool is_white(char32_t cp) {
  return chars::is_white_space(cp);
}

std::string utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    base::utf8::append(out, cp);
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
  // The loop has no step of its own and relies on chars::next to move `i` forward.
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t cp = chars::next(text, i);
    if (cp >= 0) {
      out += static_cast<char32_t>(cp);
      continue;
    }
    out += invalid;
    // Skip the continuation bytes of the broken sequence.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace vsl_term::ghostty::text
