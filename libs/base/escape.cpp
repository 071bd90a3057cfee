#include "base/escape.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace base {
namespace {

// The length of the well-formed character at `at` (0 when ill-formed).
std::size_t char_length(std::string_view text, std::size_t at) {
  for (std::size_t len = 2; len <= 4 && at + len <= text.size(); ++len)
    if (utf8::valid(text.substr(at, len))) return len;
  return 0;
}

std::string escape(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += backslash ? "\\\\" : "\\";
          break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte character: C1 controls (C2 80..C2 9F) are
    // escaped by code point, the two Unicode line breaks (E2 80 A8, E2 80 A9)
    // by theirs, everything else is kept.
    const std::size_t n = char_length(text, i);
    const auto next = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (n == 2 && c == 0xC2 && next(1) < 0xA0) {
      out += fmt::format("\\x{:02x}", next(1));
      i += 2;
    } else if (n == 3 && c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string escape_control(std::string_view text) {
  return escape(text, true);
}

std::string one_line(std::string_view text) {
  // Most lines have nothing to escape: they are kept as they are.
  bool plain = true;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      plain = false;
      break;
    }
  }
  return plain ? std::string(text) : escape(text, false);
}

}  // namespace base
