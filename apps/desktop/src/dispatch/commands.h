#pragma once
// The page commands the app answers: for each its name, whether it runs in the
// dispatch call on the event-loop thread or as a task of the async run-time,
// whether it reads the managed app state record, and its named arguments in
// the order they are read. This table is the page-facing protocol; the grants
// derive their permissions from it and the dispatcher finds commands in it, so
// a command cannot exist in one and not the other.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace desktop_main {

enum class Kind : std::uint8_t {
  Sync,   // the body runs inside the dispatch call and answers before it returns
  Async,  // the body runs as a task of the async run-time and answers when it ends
};

// The JSON an argument accepts. The optional forms take null or an absent key
// as none.
enum class Type : std::uint8_t {
  Str,       // a string
  OptStr,    // a string, or none
  Bool,      // true or false
  OptBool,   // true, false, or none
  U16,       // a whole number from 0 to 65535
  U32,       // a whole number from 0 to 4294967295
  OptU32,    // such a number, or none
  I32,       // a whole number from -2147483648 to 2147483647
  OptI32,    // such a number, or none
  U64,       // a whole number from 0 to 18446744073709551615
  OptU64,    // such a number, or none
  Json,      // any JSON value, handed on unchanged
  OptJson,   // any JSON value; null or absent is none
  Chan,      // "__CHANNEL__:" and the number of a channel the page made
  Rect,      // {x, y, width, height}, numbers
  OptRects,  // a list of such rectangles, or none
  Strs,      // a list of strings
  Record,    // a record of the body's own module, read by that module's reader
};

struct Arg {
  constexpr Arg() = default;
  constexpr Arg(std::string_view key, Type type, std::string_view record = {})
      : key(key), type(type), record(record) {}

  std::string_view key;  // one lower-case word, the page's key and the body's parameter
  Type type = Type::Str;
  std::string_view record;  // the record's name, for Type::Record
};

inline constexpr std::size_t kMaxArgs = 6;

struct Command {
  std::string_view name;
  Kind kind = Kind::Sync;
  bool reads_app = false;  // the body takes the managed app state record, read before the arguments
  Arg args[kMaxArgs] = {};

  constexpr std::size_t arity() const {
    std::size_t n = 0;
    while (n < kMaxArgs && !args[n].key.empty()) ++n;
    return n;
  }
  constexpr std::span<const Arg> arguments() const { return {args, arity()}; }
};

namespace notation {
inline constexpr Kind S = Kind::Sync, A = Kind::Async;
inline constexpr bool App = true, NoApp = false;
using enum Type;
}  // namespace notation

// In byte order of the names.
inline constexpr auto kCommands = [] {
  using namespace notation;
  const Command table[] = {
      {"account_ombrels", S, App},
      {"add_computer_start", A, App, {{"name", OptStr}}},
      {"add_computer_wait", A, App},
      {"add_ombrel", S, App},
      {"add_remembered", A, App, {{"address", Str}}},
      {"api_fetch", A, App, {{"ask", Record, "api::Ask"}}},
      {"api_fetch_cancel", S, NoApp, {{"id", U64}}},
      {"app_info", S, App},
      {"back_to_sign_in", S, App},
      {"bar_gone", S, App},
      {"bar_ready", S, App},
      {"caffeine_off", S, App},
      {"caffeine_on", S, App, {{"minutes", OptU32}}},
      {"caffeine_status", S, App},
      {"card_term_hide", A, App},
      {"card_term_show",
       A,
       App,
       {{"card", Str}, {"area", Rect}, {"clip", Rect}, {"holes", OptRects}}},
      {"change_server", S, App},
      {"close_screen", S, App},
      {"confirm_link", S, App, {{"yes", Bool}}},
      {"connect_server", A, App, {{"address", Str}}},
      {"drawer_ask", S, App, {{"what", Str}}},
      {"drawer_order_said", S, App, {{"words", OptStr}}},
      {"drawer_remote", S, App, {{"remote", Json}}},
      {"drawer_set", S, App, {{"open", OptBool}, {"full", OptBool}}},
      {"drawer_state", S, App},
      {"drawer_term_hide", A, App},
      {"drawer_term_show", A, App, {{"area", Rect}, {"clip", Rect}, {"holes", OptRects}}},
      {"drawer_workspace", S, App, {{"workspace", Json}}},
      {"helper_move_now", S, App},
      {"helper_note_seen", S, App},
      {"huddle_claude",
       A,
       App,
       {{"huddle", Str}, {"on", Bool}, {"people", Record, "list of huddle_link::Person"}}},
      {"huddle_line_keep", S, App, {{"huddle", Str}, {"line", Record, "huddle_lines::Line"}}},
      {"huddle_own_lines", A, App, {{"huddle", Str}, {"person", Str}}},
      {"kept_ack", S, App, {{"id", U32}, {"seq", U32}}},
      {"kept_attach", A, App, {{"id", U32}, {"frames", Chan}, {"msgs", Chan}}},
      {"kept_carried", S, App, {{"computer", Str}}},
      {"kept_cell_px", S, App, {{"id", U32}, {"w", U16}, {"h", U16}}},
      {"kept_close", A, App, {{"id", U32}}},
      {"kept_copy", A, App, {{"id", U32}, {"primary", OptBool}}},
      {"kept_detach", S, App, {{"id", U32}}},
      {"kept_focus", S, App, {{"id", U32}, {"on", Bool}}},
      {"kept_layout", S, App, {{"layout", Json}}},
      {"kept_left", A, App, {{"id", U32}, {"keep", Bool}}},
      {"kept_link", A, App, {{"id", U32}, {"col", U16}, {"row", U16}, {"live", Bool}}},
      {"kept_mouse", S, App, {{"id", U32}, {"ev", Record, "card_term::MouseIn"}}},
      {"kept_open", A, App, {{"cols", U16}, {"rows", U16}}},
      {"kept_order", S, App, {{"order", Json}}},
      {"kept_paste", A, App, {{"id", U32}, {"text", OptStr}, {"primary", OptBool}}},
      {"kept_place", A, App},
      {"kept_redraw", S, App, {{"id", U32}}},
      {"kept_remote", S, NoApp},
      {"kept_remote_want", S, App, {{"terminals", Strs}, {"ask", OptJson}}},
      {"kept_resize", S, App, {{"id", U32}, {"cols", U16}, {"rows", U16}}},
      {"kept_scroll", S, App, {{"id", U32}, {"delta", I32}}},
      {"kept_select",
       S,
       App,
       {{"id", U32}, {"op", Str}, {"col", U16}, {"row", U16}, {"right", Bool}}},
      {"kept_velsar", A, App, {{"id", U32}}},
      {"kept_workspace_write", S, App, {{"layout", Json}, {"version", U64}, {"waiting", Bool}}},
      {"kept_write", S, App, {{"id", U32}, {"data", Str}}},
      {"log_page_error", S, App, {{"text", Str}}},
      {"manage_ombrels", S, App},
      {"meters_pin", S, App, {{"pinned", Bool}}},
      {"ombrels", A, App},
      {"open_in_main", S, App, {{"path", Str}}},
      {"open_meters_window", A, App},
      {"open_new_window", A, App, {{"path", Str}}},
      {"open_ombrel", S, App, {{"origin", Str}, {"path", OptStr}}},
      {"open_ombrels", S, App},
      {"own_meters", A, App},
      {"page_tabs", S, App, {{"count", U32}}},
      {"quit_app", S, App},
      {"remote_terminals", A, App, {{"origin", Str}, {"on", OptBool}}},
      {"remove_ombrel", A, App, {{"origin", Str}, {"next", OptStr}}},
      {"report_build", S, App, {{"build", Str}}},
      {"reveal_download", S, App, {{"id", U64}}},
      {"say_ombrels", S, App, {{"email", Str}, {"ombrels", Record, "list of {name, address}"}}},
      {"say_orgs", S, App, {{"orgs", Record, "list of prefs::Org"}}},
      {"screen_state", S, App},
      {"self_test_doc_view",
       A,
       App,
       {{"action", Str}, {"tag", OptStr}, {"message", OptJson}, {"ms", OptU64}, {"pid", OptI32}}},
      {"set_count", S, App, {{"count", U32}}},
      {"show_ombrels", S, App, {{"remove", OptStr}}},
      {"sign_in_ombrel", S, App, {{"with", Str}, {"email", OptStr}}},
      {"take_problems", S, App},
      {"take_to_remember", S, App},
      {"takeover_accept", A, App},
      {"takeover_keep", S, App},
      {"term_ack", S, NoApp, {{"seq", U32}}},
      {"term_attach", S, NoApp, {{"frames", Chan}, {"msgs", Chan}}},
      {"term_cell_px", S, NoApp, {{"w", U16}, {"h", U16}}},
      {"term_copy", A, NoApp, {{"primary", OptBool}}},
      {"term_focus", S, NoApp, {{"on", Bool}}},
      {"term_leave", S, App},
      {"term_link", S, NoApp, {{"col", U16}, {"row", U16}, {"live", Bool}}},
      {"term_mouse", S, NoApp, {{"ev", Record, "card_term::MouseIn"}}},
      {"term_open_link", S, App, {{"url", Str}}},
      {"term_paste", A, App, {{"text", OptStr}, {"primary", OptBool}}},
      {"term_redraw", S, NoApp},
      {"term_resize", S, App, {{"cols", U16}, {"rows", U16}}},
      {"term_scroll", S, NoApp, {{"delta", I32}}},
      {"term_select", S, NoApp, {{"op", Str}, {"col", U16}, {"row", U16}, {"right", Bool}}},
      {"term_settings_get", S, App},
      {"term_settings_set", S, App, {{"patch", Json}}},
      {"term_step_in", S, App},
      {"term_write", S, NoApp, {{"data", Str}}},
      {"tick_ombrels", A, App, {{"origins", Strs}}},
      {"try_again", A, App},
      {"update_later", S, App},
      {"update_restart", S, App},
      {"update_retry", S, App},
      {"update_state", S, App},
      {"voice_cancel", A, App, {{"session", U32}}},
      {"voice_download", A, App, {{"model", Str}}},
      {"voice_download_cancel", S, App},
      {"voice_feed", S, App, {{"session", U32}, {"pcm", Str}}},
      {"voice_feed_start", A, App, {{"rate", U32}}},
      {"voice_lines_hear", S, App, {{"session", U32}, {"on", Bool}}},
      {"voice_lines_start", A, App},
      {"voice_microphones", A, App},
      {"voice_open_settings", S, App, {{"code", Str}}},
      {"voice_set",
       A,
       App,
       {{"on", OptBool},
        {"key", OptStr},
        {"mode", OptStr},
        {"model", OptStr},
        {"mic", OptStr},
        {"language", OptStr}}},
      {"voice_start", A, App},
      {"voice_status", S, App},
      {"voice_stop", A, App, {{"session", U32}}},
      {"which_computer", S, App},
      {"without_account", S, App},
  };
  return std::to_array(table);
}();

inline constexpr std::size_t kMinNameLength = 7, kMaxNameLength = 21;

namespace detail {

// The command indices ordered by name length, then by name, with where each
// length begins, so that a lookup compares only names of the caller's length.
struct ByLength {
  std::array<std::uint8_t, kCommands.size()> order{};
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
};

consteval ByLength by_length() {
  ByLength t;
  for (std::size_t i = 0; i < kCommands.size(); ++i) t.order[i] = static_cast<std::uint8_t>(i);
  std::sort(t.order.begin(), t.order.end(), [](std::uint8_t a, std::uint8_t b) {
    const auto &x = kCommands[a].name, &y = kCommands[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::size_t at = 0;
  for (std::size_t len = 0; len <= kMaxNameLength + 1; ++len) {
    while (at < t.order.size() && kCommands[t.order[at]].name.size() < len) ++at;
    t.start[len] = static_cast<std::uint8_t>(at);
  }
  return t;
}

inline constexpr ByLength kByLength = by_length();

consteval bool well_formed() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto& c = kCommands[i];
    if (c.name.size() < kMinNameLength || c.name.size() > kMaxNameLength) return false;
    if (i > 0 && !(kCommands[i - 1].name < c.name)) return false;  // sorted, no name twice
    for (char ch : c.name)
      if (!(ch == '_' || (ch >= 'a' && ch <= 'z'))) return false;
    for (std::size_t a = c.arity(); a < kMaxArgs; ++a)
      if (!c.args[a].key.empty()) return false;  // no gap in the arguments
    for (const auto& arg : c.arguments()) {
      for (char ch : arg.key)
        if (ch < 'a' || ch > 'z') return false;
      if ((arg.type == Type::Record) == arg.record.empty()) return false;
    }
  }
  return true;
}
static_assert(well_formed());

}  // namespace detail

// The index of the command called `name` in kCommands: byte for byte and
// case-sensitive, without allocating. Other lengths are refused unread.
constexpr std::optional<std::size_t> find(std::string_view name) noexcept {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return std::nullopt;
  const auto& t = detail::kByLength;
  std::size_t lo = t.start[name.size()], hi = t.start[name.size() + 1];
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::string_view candidate = kCommands[t.order[mid]].name;
    int c = std::char_traits<char>::compare(candidate.data(), name.data(), name.size());
    if (c == 0) return t.order[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

}  // namespace desktop_main
