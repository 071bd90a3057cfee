#include "term/base64.h"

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
  std::string s;
  for (char c : text)
    if (!is_space(c)) s.push_back(c);
  std::size_t pad = 0;
  while (!s.empty() && s.back() == '=' && pad < 2) {
    s.pop_back();
    ++pad;
  }
  if (pad && (s.size() + pad) % 4 != 0) return std::nullopt;
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  Bits bits;
  for (char c : s) {
    int v = value(c);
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
