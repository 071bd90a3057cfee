/*
 * Checks and forwards the messages between the server's page and the drawer. Each handler first
 * settles who is calling, then checks shape and size, and only then stores or emits anything, so a
 * refused message leaves no trace. Workspace, layouts and carried computers are changed inside
 * `with_saved` and followed by `save`; remote settings go through `set_remote` and `remote`.
 * `LIVE` links the two directions: `drawer_workspace` sets it, and `kept_order` and
 * `kept_workspace_write` refuse until it is set.
 */
#include "kept/messages.h"

#include <algorithm>

#include "kept/drawer.h"
#include "kept/drawer_state.h"
#include "kept/place.h"
#include "kept/saved.h"

namespace kept {

using nlohmann::json;

namespace {

// The limits named for remote, workspace, order, ask and layout are bytes of compact JSON, and a
// message of exactly the limit passes. `kMostWanted` counts terminals and `kMostSaid` counts
// characters.
constexpr std::size_t kRemoteMost = 262144;
constexpr std::size_t kWorkspaceMost = 524288;
constexpr std::size_t kOrderMost = 1024;
constexpr std::size_t kAskMost = 1024;
constexpr std::size_t kLayoutMost = 65536;
constexpr std::size_t kMostWanted = 24;
constexpr std::size_t kMostSaid = 300;

constexpr const char* kNotFirst = "The drawer shows the terminals of the app's first Ombrel.";
constexpr const char* kOnlyDrawer = "Only the drawer may ask this.";
constexpr const char* kNotYet = "The server's page has not handed over the workspace yet.";
constexpr const char* kTooLarge = "That layout is too large.";
constexpr const char* kTooDeep = "That layout nests too deeply to be kept.";

// The server's page of the app's first server.
base::Status from_first_server(const Caller& caller, const app::App& app) {
  auto origin = from_server_page(caller, app);
  if (!origin) return std::unexpected(origin.error());
  // An app without a first server refuses the caller too, with the same words as a page from
  // another server.
  auto first = app.origin();
  if (!first || *first != *origin) return base::fail(kNotFirst);
  return {};
}

base::Status from_drawer(const Caller& caller) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  if (*place != kDrawer) return base::fail(kOnlyDrawer);
  return {};
}

// Gives null for a non-object, an absent key and a JSON null alike, so the shape checks treat an
// explicit null as not given.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() || it->is_null() ? nullptr : &*it;
}

// `token` and `realtime` may be left out, but a `realtime` that is given needs both `url` and
// `key` as strings.
bool remote_shape(const json& r) {
  if (!r.is_object()) return false;
  auto* lines = member(r, "lines");
  if (!lines || !lines->is_array()) return false;
  if (auto* token = member(r, "token"); token && !token->is_string()) return false;
  if (auto* rt = member(r, "realtime")) {
    auto* url = member(*rt, "url");
    if (!url || !url->is_string()) return false;
    auto* key = member(*rt, "key");
    if (!key || !key->is_string()) return false;
  }
  return true;
}

bool workspace_shape(const json& w) {
  if (!w.is_object()) return false;
  auto* version = member(w, "version");
  // A version of 3 passes, while -1 and 3.0 are refused: it must be a whole number of zero or
  // more.
  if (!version || !(version->is_number_unsigned() ||
                    (version->is_number_integer() && version->get<std::int64_t>() >= 0)))
    return false;
  auto* layout = member(w, "layout");
  auto* tabs = layout ? member(*layout, "tabs") : nullptr;
  if (!tabs || !tabs->is_array()) return false;
  for (const char* key : {"terminals", "computers"}) {
    auto* list = member(w, key);
    if (!list || !list->is_array()) return false;
  }
  auto* here = member(w, "here");
  if (!here || !here->is_string()) return false;
  // This length is in bytes, so 64 ASCII letters fit but only 32 two-byte ones.
  auto n = here->get_ref<const std::string&>().size();
  return n >= 1 && n <= 64;
}

// A close needs only a terminal id. An open needs a machine id and one of the two kinds, and its
// repo may be absent or null.
bool order_shape(const json& o) {
  auto* what = member(o, "what");
  if (!what || !what->is_string()) return false;
  if (*what == "close") {
    auto* t = member(o, "terminal");
    return t && is_id(*t);
  }
  if (*what != "open") return false;
  auto* machine = member(o, "machine");
  if (!machine || !is_id(*machine)) return false;
  auto* kind = member(o, "kind");
  if (!kind || (*kind != "shell" && *kind != "claude")) return false;
  auto* repo = member(o, "repo");
  return !repo || is_id(*repo);
}

// The first `most` characters of a text.
std::string first_chars(const std::string& text, std::size_t most) {
  // Steps from lead byte to lead byte, so a UTF-8 sequence is never split. For "aéb" (4 bytes) and
  // `most` 2, `i` goes 0, 1, 3 and the first 3 bytes, "aé", are returned. The text is expected to
  // be valid UTF-8.
  std::size_t chars = 0, i = 0;
  while (i < text.size()) {
    if (chars == most) return text.substr(0, i);
    auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return text;
}

}  // namespace

// Invalid UTF-8 is counted as its replacement character; the library's default handler would throw
// here instead. Other non-ASCII text counts as its own bytes, not as longer escapes.
std::size_t compact_size(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace).size();
}

base::Status drawer_remote(const Caller& caller, app::App& app, const json& remote) {
  if (auto ok = from_first_server(caller, app); !ok) return ok;
  if (!remote_shape(remote)) return base::fail("That is not what the drawer's remote panes need.");
  if (compact_size(remote) > kRemoteMost)
    return base::fail("That is too large for the drawer's remote panes.");
  set_remote(remote);
  // The event carries null rather than the settings; the drawer fetches those through
  // `kept_remote`, which checks the caller again.
  emit(app, kDrawerView, "ombrel:remote", nullptr);
  return {};
}

base::Status drawer_workspace(const Caller& caller, app::App& app, json workspace) {
  if (auto ok = from_first_server(caller, app); !ok) return ok;
  if (!workspace_shape(workspace)) return base::fail("That is not a terminal workspace.");
  if (compact_size(workspace) > kWorkspaceMost) return base::fail("That terminal workspace is too large.");
  if (nesting(workspace) > kMostWorkspaceNesting)
    return base::fail("That terminal workspace nests too deeply to be kept.");
  // Dropped before comparing and saving, so `live` neither makes a workspace look changed nor ends
  // up in the record.
  workspace.erase("live");
  bool changed = with_saved(app, [&](Saved& s) {
    bool differs = !s.workspace || *s.workspace != workspace;
    s.workspace = workspace;
    return differs;
  });
  if (changed) {
    save(app);
    LIVE = true;
  } else if (LIVE.exchange(true)) {
    return {};
  }
  workspace["live"] = true;
  emit(app, kDrawerView, "ombrel:workspace", workspace);
  return {};
}

base::Status drawer_order_said(const Caller& caller, app::App& app, const std::optional<std::string>& words) {
  if (auto ok = from_first_server(caller, app); !ok) return ok;
  json said = words ? json(first_chars(*words, kMostSaid)) : json(nullptr);
  emit(app, kDrawerView, "ombrel:order-said", json{{"words", said}});
  return {};
}

base::Status kept_order(const Caller& caller, app::App& app, const json& order) {
  if (auto ok = from_drawer(caller); !ok) return ok;
  if (!order_shape(order) || compact_size(order) > kOrderMost)
    return base::fail("That is not an order for a terminal.");
  // A saved workspace alone is not enough: the server's page must have handed one over since
  // `LIVE` was last false.
  if (!LIVE) return base::fail(kNotYet);
  emit(app, "main", "ombrel:drawer-order", order);
  return {};
}

base::Result<json> kept_remote(const Caller& caller) {
  if (auto ok = from_drawer(caller); !ok) return std::unexpected(ok.error());
  auto r = remote();
  return r ? *r : json(nullptr);
}

base::Status kept_remote_want(const Caller& caller, app::App& app, const std::vector<std::string>& terminals,
                              const std::optional<json>& ask) {
  if (auto ok = from_drawer(caller); !ok) return ok;
  if (terminals.size() > kMostWanted) return base::fail("Those are not terminals.");
  for (const auto& t : terminals)
    if (!is_id(t)) return base::fail("Those are not terminals.");
  if (ask && compact_size(*ask) > kAskMost) return base::fail("That ask is too large.");
  emit(app, "main", "ombrel:remote-want", json{{"ask", ask ? *ask : json(nullptr)}, {"terminals", terminals}});
  return {};
}

// Adding a computer that is already listed succeeds without writing the record again.
base::Status kept_carried(const Caller& caller, app::App& app, const std::string& computer) {
  if (auto ok = from_drawer(caller); !ok) return ok;
  if (!is_id(computer)) return base::fail("That is not a computer.");
  bool added = with_saved(app, [&](Saved& s) {
    if (std::find(s.carried.begin(), s.carried.end(), computer) != s.carried.end()) return false;
    s.carried.push_back(computer);
    return true;
  });
  if (added) save(app);
  return {};
}

base::Status kept_layout(const Caller& caller, app::App& app, const json& layout) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  if (compact_size(layout) > kLayoutMost) return base::fail(kTooLarge);
  // Taken, it would be dropped at the save, and the layout kept before with it.
  if (nesting(layout) > kMostLayoutNesting) return base::fail(kTooDeep);
  // Keyed by the calling view's place, so one view's layout does not overwrite another's.
  with_saved(app, [&](Saved& s) { s.layouts[*place] = layout; });
  save(app);
  return {};
}

base::Status kept_workspace_write(const Caller& caller, app::App& app, const json& layout,
                                  std::uint64_t version, bool waiting) {
  if (auto ok = from_drawer(caller); !ok) return ok;
  if (!layout.is_null()) {
    // `tabs` must be the only member: `{"tabs":[]}` passes and `{"tabs":[],"x":1}` does not. A
    // null layout skips this check and is passed on as null.
    bool tabs = layout.is_object() && layout.size() == 1 && layout.contains("tabs") && layout["tabs"].is_array();
    if (!tabs) return base::fail("That is not a layout of tabs.");
  }
  if (compact_size(layout) > kLayoutMost) return base::fail(kTooLarge);
  if (!LIVE) return base::fail(kNotYet);
  // Nothing is saved here. The edit goes to the main view with its version, and the record changes
  // only when a workspace comes in through `drawer_workspace`.
  emit(app, "main", "ombrel:workspace-write", json{{"layout", layout}, {"version", version}, {"waiting", waiting}});
  return {};
}

}  // namespace kept
