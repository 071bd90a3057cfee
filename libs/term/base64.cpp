#include "term/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vsl_term::base64 {
namespace {

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Six bits in per character, a byte out whenever eight are there.
struct Bits {
  std::uint32_t bits = 0;
  int count = 0;
  void take(int v, std::string& out) {
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  // Text without white space, the usual case, is read where it stands.
  std::string stripped;
  std::string_view s = text;
  if (std::any_of(text.begin(), text.end(), is_space)) {
    stripped.reserve(text.size());
    for (char c : text)
      if (!is_space(c)) stripped.push_back(c);
    s = stripped;
  }
  std::size_t pad = 0;
  while (!s.empty() && s.back() == '=' && pad < 2) {
    s.remove_suffix(1);
    ++pad;
  }
  if (pad && (s.size() + pad) % 4 != 0) return std::nullopt;
  if (s.size() % 4 == 1) return std::nullopt;
  // Four characters make three bytes; a table lookup per character, as an
  // inline image is megabytes of them.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(value(static_cast<char>(c)));
    return t;
  }();
  auto at = [&](std::size_t i) { return table[static_cast<unsigned char>(s[i])]; };
  std::string out(s.size() / 4 * 3, '\0');
  std::size_t i = 0, o = 0;
  for (; i + 4 <= s.size(); i += 4, o += 3) {
    const int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    out[o] = static_cast<char>(v >> 16);
    out[o + 1] = static_cast<char>(v >> 8);
    out[o + 2] = static_cast<char>(v);
  }
  Bits bits;  // the last two or three characters
  for (; i < s.size(); ++i) {
    const int v = at(i);
    if (v < 0) return std::nullopt;
    bits.take(v, out);
  }
  return out;
}

std::string decode_lenient(std::string_view text) {
  std::string out;
  Bits bits;
  for (char c : text)
    if (int v = value(c); v >= 0) bits.take(v, out);
  return out;
}

}  // namespace vsl_term::base64
