/*
 * Takes build stamps apart and compares builds by what it finds. The commit and date readers split
 * the last parentheses into pieces and return the first piece of the right shape, while the count
 * comes from the dotted word before the first space. same_build prefers commits to whole texts,
 * and older asks same_build before it looks at dates. No state is kept between calls.
 */
#include "stamp/stamp.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "stamp/build_facts.h"

namespace stamp {
namespace {

// The pieces inside the stamp's last parentheses, when the stamp ends with them.
std::vector<std::string_view> pieces(std::string_view stamp) {
  std::size_t open = stamp.rfind('(');
  if (open == std::string_view::npos || open + 1 == stamp.size() || !stamp.ends_with(')'))
    return {};
  // The 2 stands for both parentheses. "()" gives an empty `inside`, which comes out below as one
  // empty piece.
  std::string_view inside = stamp.substr(open + 1, stamp.size() - open - 2);
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t cut = inside.find(", ");
    // Without a further separator `cut` is npos and substr takes the whole rest, so the last piece
    // is stored before the return.
    out.push_back(inside.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    inside.remove_prefix(cut + 2);
  }
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool commit_piece(std::string_view p) {
  if (p.size() < 7 || p.size() > 12) return false;
  for (char c : p)
    if (!digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

bool date_piece(std::string_view p) {
  if (p.size() != 10) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (i == 4 || i == 7 ? p[i] != '-' : !digit(p[i])) return false;
  return true;
}

// "+"? digits, fitting in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // from_chars takes no plus sign, so one is dropped here; the digit check then refuses a second,
  // as in "++3".
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> commit_of(std::string_view stamp) {
  for (std::string_view p : pieces(stamp))
    if (commit_piece(p)) return std::string(p.substr(0, 7));
  return std::nullopt;
}

std::optional<std::string> date_of(std::string_view stamp) {
  for (std::string_view p : pieces(stamp))
    if (date_piece(p)) return std::string(p);
  return std::nullopt;
}

std::optional<std::uint64_t> count_of(std::string_view stamp) {
  std::string_view word = stamp.substr(0, stamp.find(' '));
  std::size_t first = word.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = word.find('.', first + 1);
  if (second == std::string_view::npos || word.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  // The first two numbers only have to be valid: "1..3" fails on its empty middle.
  if (!number(word.substr(0, first)) || !number(word.substr(first + 1, second - first - 1)))
    return std::nullopt;
  return number(word.substr(second + 1));
}

bool same_build(std::string_view first, std::string_view second) {
  auto a = commit_of(first), b = commit_of(second);
  if (a && b) return *a == *b;
  return first == second;
}

bool older(std::string_view first, std::string_view second) {
  if (same_build(first, second)) return false;
  auto a = date_of(first);
  if (!a) return true;
  auto b = date_of(second);
  if (!b) return false;
  // Both dates have the same width with the year first, so text order is date order.
  return *a <= *b;
}

std::string app_build(std::string_view version) {
  return fmt::format("{} ({}, {})", version, facts::kDate, facts::kCommit);
}

}  // namespace stamp
