/*
 * Keeps the process's settings store together with the function that sends events, and answers the
 * pages' commands from that pair. Managing a store swaps both under one mutex and starts a watch;
 * the commands copy the pair out under the same mutex and use the copies, so loading, saving and
 * sending run with it released. A page's change and one found by the watch end in the same step,
 * which sets the cursors before it sends the event.
 */
#include "term_settings/term_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "kept/terms.h"
#include "settings/meta.h"
#include "settings/normalize.h"
#include "card_term/commands.h"
#include "card_term/run.h"
#include "card_term/slot.h"
#include "term_links/open.h"

namespace term_settings {

namespace {

using nlohmann::json;

// The mutex guards both members, which are replaced together, so a reader never gets the store of
// one manage call with the sender of another.
struct Managed {
  std::mutex mu;
  std::shared_ptr<vsl_settings::Store> store;
  Emit emit;
};
Managed& managed() {
  static Managed m;
  return m;
}

// The copied pointer keeps the store alive for the caller even if manage replaces it meanwhile.
std::pair<std::shared_ptr<vsl_settings::Store>, Emit> current() {
  auto& m = managed();
  std::lock_guard lock(m.mu);
  return {m.store, m.emit};
}

// How many bytes one inline image of a terminal page may take, inflated or as
// pixels (four bytes each): OMBREL_TERM_IMAGE_MAX_BYTES, a whole number above
// 0, else 256 MiB.
std::uint64_t image_max_bytes() {
  constexpr std::uint64_t kDefault = 256u << 20;
  const char* text = std::getenv("OMBREL_TERM_IMAGE_MAX_BYTES");
  if (!text) return kDefault;
  std::uint64_t v = 0;
  const char* end = text + std::strlen(text);
  // from_chars skips no spaces and takes no sign for an unsigned number, so "-5" and "" fail at
  // once. "12x" reads 12 but stops before the end, which the next check catches.
  auto [at, ec] = std::from_chars(text, end, v);
  // The page reads it as a number of its own, exact up to 2^53.
  if (ec != std::errc{} || at != end || v == 0 || v > (std::uint64_t{1} << 53)) return kDefault;
  return v;
}

// The cursor to every terminal the app shows, then the news to every page.
void changed(const json& settings, const Emit& emit) {
  const auto cursor = vsl_settings::cursor_code(settings);
  card_term::set_cursor(cursor);
  kept::set_cursor(cursor);
  if (emit) {
    // The settings are already stored by now, so a failing send must not turn a saved change into
    // an error or escape into the watch.
    try {
      emit(kEvent, nullptr);
    } catch (const std::exception&) {
    }
  }
}

// The drawer's terminal view, or the card's while a card is shown.
base::Status from_terminal_view(const desktop_main::Caller& caller) {
  // The caller's page is checked first, so a page with no right to ask is not told whether a card
  // is shown.
  if (auto ok = term_links::terminal_page(caller); !ok) return ok;
  if (caller.webview == "card-term" && !card_term::shown_card()) return base::fail("{}", card_term::kNoCard);
  return {};
}

std::string trimmed(const std::string& s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The limit counts bytes before trimming, and the type test must come first because get_ref throws
// on anything but a string.
bool word(const json& v) {
  return v.is_string() && v.get_ref<const std::string&>().size() <= 400 &&
         !trimmed(v.get<std::string>()).empty();
}

// The JSON library keeps 18446744073709551615 as unsigned, beyond what a signed 64-bit number
// holds, so it is refused; "1e1" is read as floating point and refused too. Negative numbers pass.
bool whole_number(const json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

bool profile(const json& p) {
  if (!p.is_object() || p.empty() || !p.contains("name")) return false;
  for (const auto& [key, value] : p.items()) {
    if (key != "name" && key != "shell" && key != "cwd") return false;
    if (!value.is_string() || value.get_ref<const std::string&>().size() > 4096) return false;
  }
  return true;
}

// all_of is true for an empty array, hence the separate test for one.
bool profiles(const json& v) {
  return v.is_array() && !v.empty() && std::ranges::all_of(v, profile);
}

// Whether the value of `key` is one a page may set; none for a key it may not change.
std::optional<bool> accepted(const std::string& key, const json& value) {
  if (key == "cursor" || key == "font_face" || key == "active_profile") return word(value);
  if (key == "font_size_px") return whole_number(value);
  if (key == "profiles") return profiles(value);
  return std::nullopt;
}

}  // namespace

std::optional<json> settings() {
  auto [store, emit] = current();
  if (!store) return std::nullopt;
  return store->load();
}

json view(const json& settings) {
  json out = json::object();
  for (const char* key : {"font_face", "font_size_px", "cursor", "profiles", "active_profile"})
    if (auto it = settings.find(key); it != settings.end()) out[key] = *it;
  out["default_font_face"] = vsl_settings::kDefaultFont;
  return out;
}

vsl_settings::Watch manage(std::shared_ptr<vsl_settings::Store> store, Emit emit,
                           std::chrono::milliseconds interval) {
  {
    auto& m = managed();
    std::lock_guard lock(m.mu);
    m.store = store;
    m.emit = emit;
  }
  card_term::use_settings(store);
  if (!store) return {};
  // The callback holds its own copy of the sender, so a later manage call does not redirect a
  // watch that is still running.
  return store->watch_every(interval, [emit](const json& settings) { changed(settings, emit); });
}

void install(const std::shared_ptr<app::App>& app) {
  auto watch = manage(vsl_settings::Store::shared(),
                      [app](const std::string& event, const json& payload) { app->emit(event, payload); });
  // The handle is a local and the watch lives only as long as it, so without this the watch would
  // end on return.
  watch.forever();
}

base::Result<json> term_settings_get(const desktop_main::Caller& caller, app::App&) {
  if (auto ok = from_terminal_view(caller); !ok) return std::unexpected(ok.error());
  auto [store, emit] = current();
  json settings = store ? store->load() : vsl_settings::normalize(json::object());
  json all = vsl_settings::meta();
  json meta = json::object();
  for (const char* key : {"path", "fonts", "cursors", "font_min", "font_max", "font_default"})
    meta[key] = all[key];
  meta["image_max_bytes"] = image_max_bytes();
  return json{{"settings", view(settings)}, {"meta", meta}};
}

base::Result<json> term_settings_set(const desktop_main::Caller& caller, app::App&,
                                     const json& patch) {
  if (auto ok = from_terminal_view(caller); !ok) return std::unexpected(ok.error());
  if (!patch.is_object()) return base::fail("That is not a change of settings.");
  // Nothing is saved until each member has passed, so one bad member refuses the whole patch.
  // Members come in key order: {"zzz": 1, "cursor": 5} is refused for cursor.
  json change = json::object();
  for (const auto& [key, value] : patch.items()) {
    auto ok = accepted(key, value);
    if (!ok) return base::fail("Ombrel does not change {}.", key);
    if (!*ok) return base::fail("That is not a value for {}.", key);
    change[key] = value;
  }
  auto [store, emit] = current();
  if (!store) return base::fail("The terminal's settings are not open in this app.");
  auto settings = store->update(change);
  if (!settings) return base::fail("The settings could not be saved: {}", settings.error());
  changed(*settings, emit);
  // The answer shows what was stored, not what was asked: a font size of 99 comes back as 36.
  return view(*settings);
}

}  // namespace term_settings
