/*
 * Words the question put to the person before a server may run agents here, with the server's own
 * name for itself reduced to plain characters.
 */
#include "bridge/enrol.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "settings/text.h"

namespace bridge {

namespace {

constexpr std::string_view kKept = " -_.,&()!#+'";
constexpr std::size_t kMaxName = 60;

}  // namespace

std::string clean_name(std::string_view name) {
  // Kept characters, white space as blanks, and no run of blanks.
  std::u32string kept;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = base::utf8::next(name, i);
    // Line breaks become blanks too, so a name cannot add lines of its own to the question.
    if (vsl_settings::text::is_space(c)) c = U' ';
    bool keep = base::utf8::letter_or_digit(c) ||
                (c < 0x80 && kKept.find(static_cast<char>(c)) != kKept.npos);
    if (!keep) continue;
    // Looks at the last kept character, so "a * b" becomes "a b": the star is dropped and the
    // second blank with it.
    if (c == U' ' && (kept.empty() || kept.back() == U' ')) continue;
    kept.push_back(c);
  }
  if (!kept.empty() && kept.back() == U' ') kept.pop_back();
  // The cut can leave a blank at the end, as with 59 letters, a blank and more text; the last trim
  // removes it.
  if (kept.size() > kMaxName) kept.resize(kMaxName);
  std::string out = base::utf8::encode(kept);
  return std::string(vsl_settings::text::trim(out));
}

std::optional<std::string> enrol_question(std::string_view origin, std::string_view hosted,
                                          std::string_view name) {
  if (origin == hosted) return std::nullopt;
  std::string cleaned = clean_name(name);
  std::string suffix = cleaned.empty() ? "" : fmt::format("\nIt calls itself: {}\n", cleaned);
  return fmt::format(
      "Let this Ombrel run agents on this computer?\n\n{}\n{}\nIt can then start agents here "
      "that work as you.",
      origin, suffix);
}

}  // namespace bridge
