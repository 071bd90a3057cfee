/*
 * Carries out a page's commands on one kept shell by turning each into a small JSON request for
 * its host. Input, sizes and other one-way requests are queued on the outbox of the view's
 * connection, while copying and link lookup need an answer and so call the connection itself.
 * Sizes may arrive before the view is attached, so they are then parked in a shared table under
 * the view and the shell id. Numbers and words from the page are checked, clamped or mapped here
 * before they go to the host.
 */
#include "kept/view_commands.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "kept/neighbours.h"
#include "kept/place.h"
#include "kept/terms.h"
#include "term/stamp.h"

namespace kept {

using nlohmann::json;

namespace {

// A whole number of the record's field that fits T; anything else is refused
// as the reader's other mismatches are.
template <class T>
T whole(const json& j, const char* key) {
  const json& v = j.at(key);
  // Json built from a signed C++ int stays signed even when positive, so both kinds are accepted.
  // A value of -1 is refused here, before the unsigned read could wrap it to a huge number. For an
  // 8-bit field 255 passes and 256 throws.
  bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
    throw json::type_error::create(302, std::string(key) + " is not a whole number of the right size", &v);
  return static_cast<T>(v.get<std::uint64_t>());
}

}  // namespace

// The kind, col and row must be present, or this throws. The other fields are optional, and a null
// counts the same as a missing one.
void from_json(const json& j, MouseIn& m) {
  j.at("kind").get_to(m.kind);
  auto given = [&](const char* key) { return j.contains(key) && !j[key].is_null(); };
  m.button = given("button") ? whole<std::uint8_t>(j, "button") : 0;
  // Cleared first, so a reused record does not keep an old button. An absent value stays distinct
  // from button 0.
  m.held.reset();
  if (given("held")) m.held = whole<std::uint8_t>(j, "held");
  m.col = whole<std::uint16_t>(j, "col");
  m.row = whole<std::uint16_t>(j, "row");
  auto flag = [&](const char* key) { return given(key) ? j[key].get<bool>() : false; };
  m.shift = flag("shift");
  m.alt = flag("alt");
  m.ctrl = flag("ctrl");
}

namespace {

std::uint16_t clamp16(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) {
  return std::clamp(v, lo, hi);
}

enum class Part { Size, Cell };

// A size for the host: sent on the view's connection when it is attached,
// else kept until it attaches.
base::Status size_to_host(const Caller& c, const app::App& app, std::uint32_t id, Part part,
                          std::uint16_t a, std::uint16_t b, const json& request) {
  // Ownership is settled before either table is touched, so a page cannot park a size for a shell
  // that is not its own.
  auto place = place_of(c);
  if (!place) return std::unexpected(place.error());
  if (auto mine = owned(app, *place, id); !mine) return mine;
  auto outbox = terms_and_early([&](Terms& t, Earlies& e) -> std::shared_ptr<Outbox> {
    auto it = t.find(id);
    if (it != t.end() && it->second.view == c.webview) return it->second.outbox;
    // Reached when the shell has no connection or another view holds it. A newer size replaces the
    // parked one, and the two parts are stored apart, so a resize does not wipe a cell size.
    auto& early = e[{c.webview, id}];
    (part == Part::Size ? early.size : early.cell) = Size{a, b};
    return nullptr;
  });
  if (!outbox) return {};
  if (auto sent = outbox->send(request); !sent) return sent;
  if (part == Part::Size)
    terms([&](Terms& t) {
      // Remembered only after the send succeeded, for kept_focus to send again. The entry is
      // looked up afresh because it may have gone since the first look.
      if (auto it = t.find(id); it != t.end()) it->second.size = Size{a, b};
    });
  return {};
}

}  // namespace

base::Status kept_write(const Caller& c, app::App& app, std::uint32_t id, const std::string& data) {
  vsl_term::stamp::at("app-write");
  auto found = attached_of(c, app, id);
  if (!found) return std::unexpected(found.error());
  return found->outbox->input(data);
}

base::Status kept_resize(const Caller& c, app::App& app, std::uint32_t id, std::uint16_t cols,
                         std::uint16_t rows) {
  // Clamping comes first, so the request and the remembered size agree: 5 columns become 10, and
  // 900 become 500.
  cols = clamp16(cols, 10, 500);
  rows = clamp16(rows, 4, 300);
  return size_to_host(c, app, id, Part::Size, cols, rows,
                      json{{"t", "resize"}, {"cols", cols}, {"rows", rows}});
}

base::Status kept_cell_px(const Caller& c, app::App& app, std::uint32_t id, std::uint16_t w,
                          std::uint16_t h) {
  w = clamp16(w, 1, 200);
  h = clamp16(h, 1, 400);
  return size_to_host(c, app, id, Part::Cell, w, h, json{{"t", "cell_px"}, {"w", w}, {"h", h}});
}

base::Status kept_mouse(const Caller& c, app::App& app, std::uint32_t id, const MouseIn& ev) {
  // Pairs of the page's word and the host's word; "move", for example, goes out as "motion". A
  // kind not listed leaves the pointer null and is refused.
  static const std::pair<const char*, const char*> kinds[] = {
      {"press", "press"}, {"release", "release"}, {"move", "motion"},
      {"wheelup", "wheel_up"}, {"wheeldown", "wheel_down"}};
  const char* sent = nullptr;
  for (const auto& [page, host] : kinds)
    if (ev.kind == page) sent = host;
  if (!sent) return base::fail("Not a mouse report.");
  json request{{"t", "mouse"},     {"kind", sent},         {"button", ev.button},
               {"held", ev.held ? json(*ev.held) : json(nullptr)},
               {"col", ev.col},    {"row", ev.row},        {"shift", ev.shift},
               {"alt", ev.alt},    {"ctrl", ev.ctrl}};
  return send(c, app, id, request);
}

base::Status kept_scroll(const Caller& c, app::App& app, std::uint32_t id, std::int32_t delta) {
  // The bound applies in both directions and keeps the sign: -25000 is sent as -10000.
  return send(c, app, id, json{{"t", "scroll"}, {"delta", std::clamp(delta, -10000, 10000)}});
}

base::Status kept_select(const Caller& c, app::App& app, std::uint32_t id, const std::string& op,
                         std::uint16_t col, std::uint16_t row, bool right) {
  // Any op other than "clear" and "extend" starts a selection, and the op itself picks the unit:
  // "word" and "line" select by those, anything else by cell.
  json request;
  if (op == "clear")
    request = {{"t", "select"}, {"op", "clear"}};
  else if (op == "extend")
    request = {{"t", "select"}, {"op", "extend"}, {"col", col}, {"row", row}, {"right", right}};
  else
    request = {{"t", "select"}, {"op", "start"}, {"col", col}, {"row", row}, {"right", right},
               {"kind", op == "word" ? "word" : op == "line" ? "line" : "cell"}};
  return send(c, app, id, request);
}

base::Result<bool> kept_copy(const Caller& c, app::App& app, std::uint32_t id,
                             const std::optional<bool>& primary) {
  auto found = attached_of(c, app, id);
  if (!found) return std::unexpected(found.error());
  // The selection operations the page sent before go through the outbox;
  // the copy asks on the connection itself, so it waits for them. A host
  // that does not read is not asked at all.
  if (!found->outbox->written(std::chrono::seconds(1)) && found->outbox->stuck())
    return base::fail(kStuckWords);
  // A wait that merely ran out does not stop the copy; only a stuck outbox does.
  auto answer = found->conn->call(json{{"t", "selection"}});
  if (!answer) return base::fail(answer.error().text);
  // With nothing selected the answer is false rather than an error, and the clipboard keeps what
  // it held.
  if (!answer->is_string() || answer->get_ref<const std::string&>().empty()) return false;
  const auto& text = answer->get_ref<const std::string&>();
  if (auto put = primary.value_or(false) ? set_primary(text) : set_clipboard(text); !put) {
    app.log("kept: shell " + std::to_string(id) + ": copy: " + put.error());
    return std::unexpected(put.error());
  }
  return true;
}

base::Status kept_paste(const Caller& c, app::App& app, std::uint32_t id,
                        const std::optional<std::string>& text,
                        const std::optional<bool>& primary) {
  // Text given by the page is used even when empty; the clipboard is read only when none was
  // given.
  if (text) return send(c, app, id, json{{"t", "paste"}, {"text", *text}});
  // Checked before the clipboard is read, so a view that is not attached gets its error without
  // that read.
  if (auto found = attached_of(c, app, id); !found) return std::unexpected(found.error());
  auto read = clipboard_text(primary.value_or(false));
  if (!read) {
    app.log("kept: shell " + std::to_string(id) + ": paste: " + read.error());
    return std::unexpected(read.error());
  }
  return send(c, app, id, json{{"t", "paste"}, {"text", std::move(*read)}});
}

base::Result<json> kept_link(const Caller& c, app::App& app, std::uint32_t id, std::uint16_t col,
                             std::uint16_t row, bool live) {
  auto conn = conn_of(c, app, id);
  if (!conn) return std::unexpected(conn.error());
  auto answer = (*conn)->call(json{{"t", "link"}, {"col", col}, {"row", row}});
  if (!answer) return base::fail(answer.error().text);
  auto small = [&](const char* key) {
    return answer->is_object() && answer->contains(key) && (*answer)[key].is_number_unsigned() &&
           (*answer)[key].get<std::uint64_t>() <= 65535;
  };
  // The url counts only with a row and a non-empty column span that fit 16 bits: x0 3 with x1 3 is
  // turned down. A malformed answer is treated like no link, not as an error.
  if (answer->is_object() && answer->contains("url") && (*answer)["url"].is_string() &&
      small("row") && small("x0") && small("x1") &&
      (*answer)["x0"].get<std::uint64_t>() < (*answer)["x1"].get<std::uint64_t>())
    return json{{"url", (*answer)["url"]}, {"row", (*answer)["row"]}, {"x0", (*answer)["x0"]},
                {"x1", (*answer)["x1"]}};
  if (!live) return json(nullptr);
  // The host knew no link at this cell, so the screen's text is fetched and searched at the same
  // column and row.
  auto text = (*conn)->call(json{{"t", "text"}, {"lines", 0}});
  if (!text) return base::fail(text.error().text);
  if (!text->is_object() || !text->contains("screen") || !(*text)["screen"].is_string())
    return json(nullptr);
  return plain_app_link((*text)["screen"].get<std::string>(), col, row);
}

void kept_focus(const Caller& c, app::App& app, std::uint32_t id, bool on) {
  (void)send(c, app, id, json{{"t", "focus"}, {"on", on}});
  if (!on) return;
  // Empty both when the shell has no entry and when no size was remembered yet; in either case
  // only the focus request goes out.
  auto size = terms([&](Terms& t) -> std::optional<Size> {
    auto it = t.find(id);
    return it == t.end() ? std::nullopt : it->second.size;
  });
  if (size) (void)send(c, app, id, json{{"t", "resize"}, {"cols", size->first}, {"rows", size->second}});
}

base::Status kept_redraw(const Caller& c, app::App& app, std::uint32_t id) {
  return send(c, app, id, json{{"t", "redraw"}});
}

void kept_ack(const Caller& c, app::App& app, std::uint32_t id, std::uint32_t seq) {
  vsl_term::stamp::at("app-ack");
  (void)send(c, app, id, json{{"t", "ack"}, {"seq", seq}});
}

}  // namespace kept
