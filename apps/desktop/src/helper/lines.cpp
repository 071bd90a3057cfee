#include "helper/lines.h"

#include <algorithm>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/utf8.h"

namespace helper {
namespace {

// Kept of a line that is not taken: the logged prefix and the bytes that
// may end a character cut by it.
constexpr std::size_t kKept = kLoggedPrefix + 3;

}  // namespace

std::string logged(std::string_view text, std::size_t length) {
  std::string_view shown = base::utf8::cut(text, kLoggedPrefix);
  // Bytes that are no UTF-8 have no boundaries to keep: they are cut where they stand.
  if (shown.size() + 3 < std::min(text.size(), kLoggedPrefix))
    shown = text.substr(0, kLoggedPrefix);
  std::string out = applog::outside(shown);
  if (shown.size() < length) out += fmt::format("… ({} bytes)", length);
  return out;
}

void Lines::pass_over(std::string_view part) {
  if (skipped_ == 0) {
    skipped_ = pending_.size();
    pending_.resize(std::min(pending_.size(), kKept));
    pending_.shrink_to_fit();  // the line so far is not kept
  }
  if (pending_.size() < kKept) pending_.append(part.substr(0, kKept - pending_.size()));
  skipped_ += part.size();
}

Line Lines::read(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!base::utf8::valid(line))
    return Line{Line::Kind::NotUtf8, line.substr(0, kKept), line.size()};
  return Line{Line::Kind::Text, line, line.size()};
}

}  // namespace helper
