/*
 * Keeps one process-wide set of size limits behind a mutex, filled from the environment on first
 * use unless set_limits has put a value there before.
 */
#include "follow/limits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace follow {
namespace {

std::mutex mu;
std::optional<Limits> in_force;

// The whole text must be a positive decimal number that fits 64 bits: "1000" passes, while "",
// "0", "-1", "10k" and an overflowing value give nothing.
std::optional<std::uint64_t> number(const char* text) {
  if (!text) return std::nullopt;
  std::uint64_t v = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, v);
  if (ec != std::errc{} || at != end || v == 0) return std::nullopt;
  return v;
}

}  // namespace

Limits limits_from(const char* archive, const char* unpacked) {
  Limits l;
  if (auto n = number(archive)) l.archive = *n;
  if (auto n = number(unpacked)) l.unpacked = *n;
  return l;
}

Limits limits() {
  std::lock_guard lock(mu);
  if (!in_force)
    in_force = limits_from(std::getenv("OMBREL_HELPER_MAX_ARCHIVE_BYTES"),
                           std::getenv("OMBREL_HELPER_MAX_UNPACKED_BYTES"));
  return *in_force;
}

void set_limits(Limits l) {
  std::lock_guard lock(mu);
  in_force = l;
}

}  // namespace follow
