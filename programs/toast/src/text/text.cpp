/*
 * Works on bytes and decodes only where it must. Cutting and trimming step through the text with
 * base::utf8::next, which moves an index past one character, so no cut falls inside one.
 * Lower-casing is left to ICU.
 */
#include "text/text.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "base/utf8.h"

namespace toast::text {

// Counts the bytes that are not continuation bytes (10xxxxxx): "é" is C3 A9, and only C3 counts.
std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string bound(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) base::utf8::next(s, i);
  return std::string(s.substr(0, i));
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_space(base::utf8::next(s, i))) break;
    begin = i;
  }
  // `end` moves only past characters that are not white space, so inner spaces stay: " a b " gives
  // begin 1, end 4. All white space gives an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!is_space(base::utf8::next(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

bool has_content(std::string_view s) { return !trim(s).empty(); }

std::string lower(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(s);
  std::string out(s.size() + 16, '\0');
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &status);
    // ICU reports the length it needs, so the second round has room.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(s);
}

}  // namespace toast::text
