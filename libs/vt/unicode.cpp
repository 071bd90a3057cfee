/*
 * Answers width, pictographic and cluster break queries through utf8proc, or through the prebuilt
 * table for pictographs below U+20000.
 */
#include "vt/unicode.h"

#include <utf8proc.h>

namespace vt {

int detail::astral_width(char32_t cp) {
  if (cp > 0x10FFFF) return 0;
  int w = utf8proc_charwidth(int32_t(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

bool is_pictographic(char32_t cp) {
  if (cp < 0x20000) return detail::bmp_properties[cp] & 4;
  if (cp > 0x10FFFF) return false;
  const auto* p = utf8proc_get_property(int32_t(cp));
  return p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
         p->boundclass == UTF8PROC_BOUNDCLASS_E_ZWG;
}

bool GraphemeBreaker::breaks_before(char32_t cp) {
  bool result = true;
  // With prev_ at 0 there is no left neighbour, so the answer stays true and state_ is untouched.
  if (prev_ != 0) result = utf8proc_grapheme_break_stateful(int32_t(prev_), int32_t(cp), &state_);
  prev_ = cp;
  return result;
}

}  // namespace vt
