/*
 * Checks and normalises what the page says about a card: its reference, its rectangle and the
 * holes to leave in it.
 */
#include "card_term/place.h"

#include <algorithm>
#include <cmath>

namespace card_term {

nlohmann::json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

bool valid_place(const Rect& r) {
  // NaN would slip through both comparisons, so finiteness is tested first.
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || v < -100000 || v >= 100000) return false;
  return r.width >= 0 && r.height >= 0;
}

std::optional<std::string> valid_ref(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  // "  AB-1#42 " becomes "ab-1#42". The last non-blank surely exists, because a first one was
  // found.
  std::string ref(text.substr(b, text.find_last_not_of(ws) - b + 1));
  for (auto& c : ref)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Splits at the first "#"; a second one falls into the number and fails the digit test.
  auto hash = ref.find('#');
  if (hash == std::string::npos) return std::nullopt;
  std::string_view key(ref.data(), hash), number(ref.data() + hash + 1, ref.size() - hash - 1);
  auto key_char = [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (key.empty() || key.size() > 40 || key[0] == '-' || !std::ranges::all_of(key, key_char))
    return std::nullopt;
  if (number.empty() || number.size() > 9 || !std::ranges::all_of(number, digit)) return std::nullopt;
  return ref;
}

std::vector<Rect> holes_in(const Rect& clip, const std::vector<Rect>& holes) {
  std::vector<Rect> out;
  std::size_t valid = 0;
  for (const auto& h : holes) {
    if (!valid_place(h)) continue;
    // Counted before cutting, so valid holes outside the clip use up the 16 too.
    if (++valid > 16) break;
    double left = std::max(h.x, clip.x), top = std::max(h.y, clip.y);
    double right = std::min(h.x + h.width, clip.x + clip.width);
    double bottom = std::min(h.y + h.height, clip.y + clip.height);
    // With a clip at x 100, 200 wide, a hole at x 50, 80 wide, is cut to 100..130 and stored as x
    // 0, width 30.
    if (right - left < 1 || bottom - top < 1) continue;
    out.push_back({left - clip.x, top - clip.y, right - left, bottom - top});
  }
  return out;
}

}  // namespace card_term
