/*
 * Holds one process-wide set of callbacks and answers each question through the matching one, or
 * with a default when it is empty. Every question takes its own copy through `neighbours`, so a
 * replacement by `set_neighbours` takes effect from the next question on.
 */
#include "kept/neighbours.h"

#include <mutex>

#include "clip/clip.h"
#include "settings/normalize.h"

namespace kept {

namespace {
std::mutex mu;
Neighbours& current() {
  static Neighbours value;
  return value;
}
}  // namespace

void set_neighbours(Neighbours n) {
  std::lock_guard lock(mu);
  current() = std::move(n);
}

// Returns a copy so that callbacks run after the lock is released; one that itself calls into this
// module would otherwise deadlock on the non-recursive mutex.
Neighbours neighbours() {
  std::lock_guard lock(mu);
  return current();
}

std::optional<ShownCard> shown_card() {
  auto f = neighbours().shown_card;
  return f ? f() : std::nullopt;
}

base::Result<std::optional<HelperCommand>> helper_program(const app::App& app,
                                                          const std::string& origin) {
  auto f = neighbours().helper_program;
  if (!f) return std::optional<HelperCommand>{};
  return f(app, origin);
}

nlohmann::json plain_app_link(const std::string& screen, std::uint16_t col, std::uint16_t row) {
  auto f = neighbours().plain_app_link;
  return f ? f(screen, col, row) : nlohmann::json(nullptr);
}

// Defaults are used both when no callback is set and when the callback returns nothing.
nlohmann::json terminal_settings() {
  auto f = neighbours().settings;
  if (f)
    if (auto s = f()) return *s;
  return vsl_settings::normalize(nlohmann::json::object());
}

base::Status set_clipboard(const std::string& text) {
  auto f = neighbours().set_clipboard;
  return f ? f(text) : clip::set_text(text);
}

base::Status set_primary(const std::string& text) {
  auto f = neighbours().set_primary;
  return f ? f(text) : clip::set_text(text, clip::Selection::Primary);
}

base::Result<std::string> clipboard_text(bool primary) {
  auto f = neighbours().clipboard_text;
  return f ? f(primary)
           : clip::get_text(primary ? clip::Selection::Primary : clip::Selection::Clipboard);
}

}  // namespace kept
