/*
 * Classifies code points by their Unicode general category and steps through UTF-8 one character
 * at a time. Stepping reports ill-formed input as -1 rather than stopping, so a caller's loop
 * always advances.
 */
#include "term/chars.h"

#include <utf8proc.h>

namespace vsl_term::chars {

bool is_white_space(char32_t cp) {
  // White_Space is the separators plus the controls tab to carriage return
  // and NEL.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  // The controls tested above have the category Cc, which this switch does not accept.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool is_word(char32_t cp) {
  // Punctuation is outside these categories, so an underscore does not count as part of a word.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Callers keep `i` below `s.size()`; even a failed step moves it on.
std::int32_t next(std::string_view s, std::size_t& i) {
  utf8proc_int32_t cp;
  auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                               static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (used <= 0) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(used);
  return cp;
}

}  // namespace vsl_term::chars
