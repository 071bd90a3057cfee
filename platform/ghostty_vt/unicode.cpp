/*
 * Measures text on top of the vt library: grapheme_length finds where a cluster ends, and
 * grapheme_width sizes such a cluster from its first code point.
 */
#include "platform/ghostty_vt/unicode.h"

#include "vt/unicode.h"

namespace ghostty_vt {

int codepoint_width(char32_t cp) {
  return vt::char_width(cp);  // 0 past U+10FFFF too
}

int grapheme_width(std::u32string_view cluster) {
  if (cluster.empty()) return 0;
  auto is_ri = [](char32_t v) { return v >= 0x1F1E6 && v <= 0x1F1FF; };
  const char32_t base = cluster.front();
  int width = codepoint_width(base);
  for (char32_t cp : cluster.substr(1)) {
    if (cp == 0xFE0F && vt::is_pictographic(base)) width = 2;
    if (is_ri(cp) && is_ri(base)) width = 2;
  }
  return width;
}

std::size_t grapheme_length(std::u32string_view text) {
  if (text.empty()) return 0;
  vt::GraphemeBreaker breaker;
  // The answer is dropped, but the breaker has to take in the first code point before it can judge
  // text[1].
  breaker.breaks_before(text.front());
  std::size_t n = 1;
  while (n < text.size() && !breaker.breaks_before(text[n])) ++n;
  return n;
}

}  // namespace ghostty_vt
