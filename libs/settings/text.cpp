/*
 * Trims and lower-cases UTF-8 one code point at a time, with base::utf8::next moving the index
 * past each one. The comparison without case works on single bytes instead and folds only A to Z.
 */
#include "settings/text.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace vsl_settings::text {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops before U+200B, the zero width space, which is not White_Space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  // Find the first and one past the last code point that is not white space.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = base::utf8::next(s, i);
    if (!is_space(c)) {
      // A begin equal to the size means nothing was found yet. It is set once while end keeps
      // moving, so inner spaces stay: " a b " gives "a b".
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  return begin == s.size() ? std::string_view() : s.substr(begin, end - begin);
}

std::string lower(std::string_view s) {
  std::string out;
  // Only a first estimate, since a lower-case form can take a different number of bytes.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = base::utf8::next(s, i);
    base::utf8::append(out,
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  // Folding ASCII letters keeps the length, so different sizes can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace vsl_settings::text
