/*
 * Reads environment variables as checked text or as strict decimals, where bad input gives none
 * and never a partial value.
 */
#include "selftest/env.h"

#include <cstdlib>

#include "base/utf8.h"

namespace selftest {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !base::utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

bool present(const char* name) {
  return std::getenv(name) != nullptr;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the largest value still passes: 18446744073709551615 is
    // accepted, while the same number ending in 6 gives none.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> env_number(const char* name) {
  auto text = env(name);
  if (!text) return std::nullopt;
  return number(*text);
}

}  // namespace selftest
