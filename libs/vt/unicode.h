#pragma once
// Character widths and grapheme cluster breaks (from utf8proc's tables, with a
// fast lookup for the first two planes).
#include <cstdint>

namespace vt {

namespace detail {
// Code points below U+20000: bits 0-1 width, bit 2 Extended_Pictographic.
// Made from utf8proc when the library is built.
extern const uint8_t bmp_properties[0x20000];
int astral_width(char32_t cp);
}  // namespace detail

// Columns a code point takes: 0 (combining marks, format characters, controls),
// 1, or 2 (East Asian Wide and Fullwidth, emoji presentation).
inline int char_width(char32_t cp) {
  return cp < 0x20000 ? detail::bmp_properties[cp] & 3 : detail::astral_width(cp);
}

// Grapheme cluster segmentation, carried from one code point to the next.
class GraphemeBreaker {
 public:
  // True when a cluster boundary lies between the previous code point and `cp`.
  // The first call after reset() always answers true.
  bool breaks_before(char32_t cp);
  void reset() {
    state_ = 0;
    prev_ = 0;
  }
  // Start afresh after `cp`, which began a cluster of its own (printable ASCII).
  void restart(char32_t cp) {
    state_ = 0;
    prev_ = cp;
  }

 private:
  int32_t state_ = 0;
  char32_t prev_ = 0;
};

// True for Extended_Pictographic code points (emoji bases).
bool is_pictographic(char32_t cp);

}  // namespace vt
