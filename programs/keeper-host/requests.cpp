// Requests from clients become pane operations; pane events become the
// messages broadcast to the viewers and the state a later viewer is replayed.
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "keeper-host/config.h"
#include "keeper-host/ending.h"
#include "keeper-host/host.h"
#include "keeper/wire.h"
#include "vt/base64.h"

namespace vsl_keeper_host::host {
namespace {

using vsl_term::pane::Pane;
using vsl_term::pane::PaneState;
namespace out = vsl_term::pane::out;

// The returned texts are the reply to a "state" request, so changing one changes what clients
// compare against. The return after the switch covers a value outside the listed enumerators.
const char* state_name(PaneState s) {
  switch (s) {
    case PaneState::Starting: return "Starting";
    case PaneState::Running: return "Running";
    case PaneState::Closing: return "Closing";
    case PaneState::Closed: return "Closed";
  }
  return "Closed";
}

// No value becomes JSON null, so a client can tell "nothing known" from a text that happens to be
// empty.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json opt(const std::optional<std::int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The dump is compact, on one line. With the library's default error handler it would throw on the
// first byte that is not UTF-8, and a program could then break a broadcast by setting a bad title.
Message encode(const Json& value) {
  // Titles, links, folders, notices and clipboard text come from the
  // program's output: bytes that are not UTF-8 go out as U+FFFD.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return std::make_shared<const std::string>(vsl_keeper::wire::encode(vsl_keeper::wire::kJson, text));
}

// An empty optional means the request had no usable "t"; a JSON null means it was accepted but has
// no value to report. An unknown "t" falls through the whole chain and gets that same null, so a
// client cannot tell it from a command that was carried out.
std::optional<Json> handle_request(Host& host, const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  auto t_field = r.find("t");
  if (t_field == r.end() || !t_field->is_string()) return std::nullopt;
  const std::string& t = t_field->get_ref<const std::string&>();
  // The pane is dereferenced unchecked, so requests may only be handled once `host.pane` is set.
  const Pane& pane = *host.pane;
  using codec::low_bits;
  using vsl_term::engine::SelectionKind;
  using vsl_term::engine::Side;

  if (t == "ack") {
    pane.ack(low_bits<std::uint32_t>(r, "seq"));
  } else if (t == "resize") {
    // The bounds are applied after the narrowing to 16 bits, so they check the very number the
    // pane is given.
    pane.resize(config::bound_cols(low_bits<std::uint16_t>(r, "cols")),
                config::bound_rows(low_bits<std::uint16_t>(r, "rows")));
  } else if (t == "cell_px") {
    pane.set_cell_px(low_bits<std::uint16_t>(r, "w"), low_bits<std::uint16_t>(r, "h"));
  } else if (t == "focus") {
    pane.set_focused(codec::bool_of(r, "on"));
  } else if (t == "cursor") {
    pane.set_default_cursor(low_bits<std::uint8_t>(r, "shape"));
  } else if (t == "scroll") {
    // Without a readable delta the scroll is by 0. The cast keeps 32 bits: 4294967299, which is
    // 2^32 + 3, scrolls by 3.
    pane.scroll(static_cast<std::int32_t>(codec::int_of(r, "delta").value_or(0)));
  } else if (t == "redraw") {
    pane.redraw();
  } else if (t == "mouse") {
    // An event that cannot be read never reaches the pane and is answered with false.
    auto e = codec::mouse_of(r);
    return Json(e ? pane.mouse(*e) : false);
  } else if (t == "select") {
    auto op = codec::text_of(r, "op").value_or("");
    auto col = low_bits<std::uint16_t>(r, "col");
    auto row = low_bits<std::uint16_t>(r, "row");
    Side side = codec::bool_of(r, "right") ? Side::Right : Side::Left;
    // Only "start" and "extend" are matched by name; a missing or unknown op clears the selection.
    // In the same way, a missing or unknown kind starts a Simple selection.
    if (op == "start") {
      auto kind = codec::text_of(r, "kind").value_or("");
      pane.select_start(col, row, side,
                        kind == "word"   ? SelectionKind::Word
                        : kind == "line" ? SelectionKind::Lines
                                         : SelectionKind::Simple);
    } else if (op == "extend") {
      pane.select_extend(col, row, side);
    } else {
      pane.select_clear();
    }
  } else if (t == "selection") {
    return opt(pane.selection_text());
  } else if (t == "paste") {
    pane.paste(codec::text_of(r, "text").value_or(""));
  } else if (t == "reply") {
    // Text of 3 characters such as "QUI" is dropped here, while its padded form "QUI=" is decoded
    // and passed on. The client gets null either way, so a dropped reply is not reported.
    auto data = codec::text_of(r, "data");
    // Padding is required on the wire; the decoder also takes unpadded text.
    if (data && data->size() % 4 == 0)
      if (auto bytes = vt::base64_decode(*data)) pane.reply(*bytes);
  } else if (t == "link") {
    auto link = pane.link_at(low_bits<std::uint16_t>(r, "col"), low_bits<std::uint16_t>(r, "row"));
    if (!link) return Json(nullptr);
    Json j;
    j["url"] = link->url;
    j["row"] = link->row;
    j["x0"] = link->x0;
    j["x1"] = link->x1;
    j["osc8"] = link->osc8;
    return j;
  } else if (t == "text") {
    Json j;
    j["screen"] = pane.screen_text();
    // A missing or zero count gives an empty "tail" without asking the pane for its history.
    auto lines = codec::uint_of(r, "lines").value_or(0);
    j["tail"] = lines > 0 ? Json(pane.history_tail(static_cast<std::size_t>(lines))) : Json::array();
    return j;
  } else if (t == "cwd") {
    return opt(pane.cwd());
  } else if (t == "program") {
    Json j;
    j["name"] = opt(pane.program_name());
    j["pid"] = opt(pane.program_pid());
    j["cwd"] = opt(pane.live_cwd());
    return j;
  } else if (t == "alt_screen") {
    return Json(pane.alt_screen());
  } else if (t == "is_busy") {
    return Json(pane.is_busy());
  } else if (t == "state") {
    return Json(state_name(pane.state()));
  } else if (t == "stats") {
    // Each counter is loaded on its own while the pane may go on counting, so the numbers are not
    // one consistent snapshot. The wire names differ from the field names (`read_nanos` goes out
    // as "feed_ns"), so renaming a field must not change the key.
    const auto& c = pane.counters();
    Json j;
    j["bytes_in"] = c.read_bytes.load();
    j["feed_ns"] = c.read_nanos.load();
    j["frames"] = c.frames.load();
    j["frame_bytes"] = c.frame_bytes.load();
    j["snapshot_ns"] = c.build_nanos.load();
    j["writes"] = c.writes.load();
    return j;
  } else if (t == "submit") {
    return codec::submit_json(pane.submit(codec::text_of(r, "line").value_or("")));
  } else if (t == "try_submit") {
    return codec::submit_json(pane.try_submit(codec::text_of(r, "line").value_or("")));
  } else if (t == "queue_len") {
    return Json(pane.queue_len());
  } else if (t == "flush_queue") {
    auto left = pane.flush_queue();
    return left ? Json(*left) : Json(nullptr);
  } else if (t == "clear_queue") {
    return Json(pane.clear_queue());
  } else if (t == "palette") {
    // The colours are set through a free function, not on the pane. The redraw follows only when
    // the palette could be read and `set_active` returned true.
    if (auto p = codec::palette_of(r); p && vsl_term::palette::keeper::set_active(*p)) pane.redraw();
  } else if (t == "close") {
    // This only tells the pane to close. The host itself ends from the Exit event in
    // `on_pane_output`.
    pane.close();
  }
  return Json(nullptr);
}

// The replay state is updated and the message queued under one hold of the clients lock. A viewer
// registered under that lock therefore finds an event either in its replay or in its queue, not in
// neither and not in both.
void on_pane_output(const std::shared_ptr<Host>& host, vsl_term::pane::Out event) {
  std::unique_lock lock(host->clients_mu);
  // "exit" is the last message a viewer gets; the pane sends its last frame
  // before it, and a late shell report of the foreground probe goes nowhere.
  if (host->exit) return;
  // `broadcast` needs the clients lock, so this may only be called before the unlock further down.
  auto send = [&](const Json& j) { broadcast(host->clients, encode(j)); };

  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, out::Frame>) {
          // The view borrows the event's bytes. The encoded frame is built once and shared by all
          // queues; it is not cached in the host, unlike titles or images.
          std::string_view bytes(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
          broadcast(host->clients, std::make_shared<const std::string>(
                                       vsl_keeper::wire::encode(vsl_keeper::wire::kScreen, bytes)));
        } else if constexpr (std::is_same_v<E, out::Title>) {
          host->title = e.text;
          send(Json{{"t", "title"}, {"title", e.text}});
        } else if constexpr (std::is_same_v<E, out::Bell>) {
          send(Json{{"t", "bell"}});
        } else if constexpr (std::is_same_v<E, out::Clip>) {
          send(Json{{"t", "clip"}, {"text", e.text}});
        } else if constexpr (std::is_same_v<E, out::Shell>) {
          host->shell = codec::shell_json(e);
          send(*host->shell);
        } else if constexpr (std::is_same_v<E, out::Done>) {
          send(Json{{"t", "done"}, {"exit", e.code ? Json(*e.code) : Json(nullptr)}, {"command", e.command}});
        } else if constexpr (std::is_same_v<E, out::Notice>) {
          send(codec::notice_json(e.notice));
        } else if constexpr (std::is_same_v<E, out::NoticeClose>) {
          send(Json{{"t", "notice_close"}, {"id", e.id}});
        } else if constexpr (std::is_same_v<E, out::NoticeAlive>) {
          send(Json{{"t", "notice_alive"}, {"id", e.id}});
        } else if constexpr (std::is_same_v<E, out::Progress>) {
          host->progress = Json{{"t", "progress"}, {"state", e.state}, {"percent", e.percent}};
          send(*host->progress);
        } else if constexpr (std::is_same_v<E, out::Typeahead>) {
          send(Json{{"t", "typeahead"}, {"text", e.text}});
        } else if constexpr (std::is_same_v<E, out::Image>) {
          // The cache and the viewers' queues share this one encoded string. An image sent again
          // under the same number replaces the cached one.
          Message m = encode(codec::image_json(e.image));
          host->images[e.image.id] = m;
          broadcast(host->clients, m);
        } else if constexpr (std::is_same_v<E, out::ImageDrop>) {
          // Numbers that are not cached are simply skipped. A dropped image still waiting in a
          // queue stays alive through the queue's own reference until it is written.
          for (auto id : e.ids) host->images.erase(id);
          send(Json{{"t", "imgdrop"}, {"ids", e.ids}});
        } else if constexpr (std::is_same_v<E, out::Placements>) {
          host->placements = codec::placements_json(e.list);
          send(*host->placements);
        } else if constexpr (std::is_same_v<E, out::Exit>) {
          // This fills the outer optional even when the program left no code, so `if (host->exit)`
          // means "ended" and the inner optional says whether a code is known.
          host->exit = e.code;
          send(Json{{"t", "exit"}, {"code", e.code ? Json(*e.code) : Json(nullptr)}});
        }
      },
      event);

  // From here on only the Exit event is handled, and the early return at the top lets that happen
  // once.
  if (!std::holds_alternative<out::Exit>(event)) return;
  auto code = std::get<out::Exit>(event).code;
  // The clients lock is released before the session lock is taken, so the two are not nested here.
  // It also must not be held into `teardown`, which never returns and gives the writers time to
  // finish.
  lock.unlock();
  ending::say(code ? fmt::format("its shell ended with exit code {}", *code) : "its shell ended");
  std::string sock;
  {
    std::lock_guard session(host->session_mu);
    if (auto it = host->session.find("sock"); it != host->session.end() && it->is_string())
      sock = it->get<std::string>();
  }
  try {
    // A thread of its own lets the pane's sink return while `teardown` waits. The path is captured
    // by value because this function may be gone by then. If no thread can be started, `teardown`
    // runs right here and the caller does not get control back.
    std::thread([sock] { teardown(sock); }).detach();
  } catch (const std::system_error&) {
    teardown(sock);
  }
}

Json session_state_json(Host& host) {
  // Unlike `handle_request`, this allows for a pane that is not set yet. The pane is asked before
  // either lock is taken, so no host lock is held during that call.
  auto cwd = host.pane ? host.pane->cwd() : std::nullopt;
  Json s;
  {
    std::lock_guard lock(host.session_mu);
    // The live values go into a copy, so the stored session object stays as it was. The session
    // lock is released before the clients lock is taken.
    s = host.session;
  }
  s["cwd"] = opt(cwd);
  std::lock_guard lock(host.clients_mu);
  std::size_t viewers = 0;
  // Request-only connections are not counted: two viewers and one such connection give 2.
  for (const auto& c : host.clients) viewers += c.viewer ? 1 : 0;
  s["viewers"] = viewers;
  s["title"] = opt(host.title);
  // "exited" is null while the program runs, {"code":null} when it ended without a known code, and
  // for example {"code":0} when the code is known.
  if (host.exit)
    s["exited"] = Json{{"code", *host.exit ? Json(**host.exit) : Json(nullptr)}};
  else
    s["exited"] = nullptr;
  return s;
}

}  // namespace vsl_keeper_host::host
