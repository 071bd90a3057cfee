/*
 * Reads UTF-8 without rejecting any input: decode turns a position into a code point and a byte
 * length, and code_points, trim and first_chars advance by that length. An ill-formed byte counts
 * as one character of one byte, so each walk moves forward and stops at the end of the text. The
 * functions keep no state.
 */
#include "account/text.h"

namespace account::text {

namespace {

// The code point at `i` and the bytes it takes; U+FFFD for one ill-formed byte.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return {lead, 1};
  // 0x80 to 0xC1 cannot start a character: they are continuation bytes or would begin an overlong
  // form.
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (len == 0 || lead > 0xF4 || i + len > s.size()) return {0xFFFD, 1};
  // Keeps the lead's payload bits: 0xC3 with mask 0x1F gives 3, and a following 0xA9 makes (3 <<
  // 6) | 0x29 = 0xE9.
  char32_t c = lead & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses values spelled with more bytes than they need, surrogates, and anything above
  // U+10FFFF.
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
  return {c, len};
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = decode(text, i);
    out.push_back(c);
    i += n;
  }
  return out;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    auto [c, n] = decode(text, begin);
    if (!is_white(c)) break;
    begin += n;
  }
  // Walk forward to find the end of the last character that is not white.
  std::size_t last = begin;
  for (std::size_t i = begin; i < end;) {
    auto [c, n] = decode(text, i);
    i += n;
    // White space inside the text moves i but not last, so it is kept only if something not white
    // follows.
    if (!is_white(c)) last = i;
  }
  return std::string(text.substr(begin, last - begin));
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) i += decode(text, i).second;
  return std::string(text.substr(0, i));
}

}  // namespace account::text
