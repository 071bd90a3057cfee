#include "kept/terms.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "clip/clip.h"
#include "kept/folder.h"
#include "kept/neighbours.h"
#include "kept/on_blocking.h"
#include "kept/place.h"
#include "kept/theme.h"
#include "settings/normalize.h"
#include "term/stamp.h"

namespace kept {

using nlohmann::json;
using vsl_keeper::client::Conn;

namespace detail {
Terms& terms_map() {
  static Terms m;
  return m;
}
Earlies& early_map() {
  static Earlies m;
  return m;
}
std::mutex& terms_mu() {
  static std::mutex m;
  return m;
}
std::mutex& early_mu() {
  static std::mutex m;
  return m;
}
}  // namespace detail

namespace {

std::atomic<std::uint64_t> RUN{0};

struct ClosingSet {
  std::mutex mu;
  std::set<std::uint32_t> ids;
};
ClosingSet& closing() {
  static ClosingSet c;
  return c;
}

// Whether `id` was being closed by the app; it is no longer afterwards.
bool closing_take(std::uint32_t id) {
  auto& c = closing();
  std::lock_guard lock(c.mu);
  return c.ids.erase(id) > 0;
}

struct Handler {
  std::weak_ptr<const app::App> app;
  std::uint32_t id;
  std::uint64_t run;
};

void copy_to_clipboard(std::uint32_t id, std::string text) {
  try {
    std::thread([id, text = std::move(text)] {
      if (auto done = set_clipboard(text); !done)
        std::fprintf(stderr, "kept: shell %u: a program's copy: %s\n", id, done.error().c_str());
    }).detach();
  } catch (...) {
    // No thread for the copy: it is given up.
  }
}

void on_event(const Handler& h, vsl_keeper::client::Event event) {
  std::shared_ptr<Outlet> out;
  std::shared_ptr<Outbox> outbox;
  bool current = terms([&](Terms& t) {
    auto it = t.find(h.id);
    if (it == t.end() || it->second.run != h.run) return false;
    out = it->second.out;
    outbox = it->second.outbox;
    return true;
  });

  if (auto* j = std::get_if<vsl_keeper::client::Json>(&event)) {
    const json& m = j->message;
    std::string t = m.contains("t") && m["t"].is_string() ? m["t"].get<std::string>() : "";
    if (t == "exit" && !closing_take(h.id))
      if (auto app = h.app.lock())
        app->log(ended_line(h.id, ByItself{m.contains("code") ? m["code"] : json(nullptr)}));
    if (!current) return;
    if (t == "clip_ask") return;
    if (t == "clip") {
      if (auto text = clip::program_copy(m)) copy_to_clipboard(h.id, std::move(*text));
      return;
    }
    // What the person typed while a command ran, which the shell took out
    // of its input for an input bar. The app starts its shells with their
    // prompt kept, so they leave such keys alone; a shell started otherwise
    // still reports them, and since the app's views have no input bar they
    // go back to it rather than being lost, though cleaned of line ends and
    // control keys and after any the view sent since.
    if (t == "typeahead" && m.contains("text") && m["text"].is_string())
      (void)outbox->input(m["text"].get<std::string>());
    if (t == "title") {
      std::optional<std::string> title;
      if (m.contains("title") && m["title"].is_string()) title = m["title"].get<std::string>();
      terms([&](Terms& all) {
        auto it = all.find(h.id);
        if (it != all.end() && it->second.run == h.run) it->second.title = title;
      });
    }
    out->message(m);
    return;
  }
  if (!current) return;
  if (auto* f = std::get_if<vsl_keeper::client::Frame>(&event)) {
    vsl_term::stamp::at("app-frame-in");
    // A refused frame leaves the page without its changes, and the host
    // makes each next frame against what it last sent: it is asked for a
    // whole one, as the page asks after a reload. Should that one be
    // refused too, it is asked again; the host's pacing (one frame in
    // flight while none is acknowledged) bounds how often.
    if (!out->frame(f->bytes)) {
      (void)outbox->send(json{{"t", "redraw"}});
      return;
    }
    vsl_term::stamp::at("app-frame-out");
    terms([&](Terms& t) {
      auto it = t.find(h.id);
      if (it != t.end() && it->second.run == h.run) ++it->second.sent;
    });
    return;
  }
  // Closed: the view goes, and the page hears that its shell is gone.
  std::optional<Term> gone;
  terms([&](Terms& t) {
    auto it = t.find(h.id);
    if (it != t.end() && it->second.run == h.run) {
      gone = std::move(it->second);
      t.erase(it);
    }
  });
  gone.reset();
  out->message(json{{"t", "gone"}});
}

}  // namespace

std::string exit_code_words(const json& code) {
  if (code.is_number_unsigned() || (code.is_number_integer() && code.get<std::int64_t>() >= 0))
    return fmt::format("exit code {}", code.dump());
  return "no exit code";
}

std::string ended_line(std::uint32_t id, const Closed& e) {
  return fmt::format("kept: shell {} closed by Ombrel: {}; ended by {}", id, e.why, e.by);
}
std::string ended_line(std::uint32_t id, const ByItself& e) {
  return fmt::format(
      "kept: shell {} ended by itself or from outside ({}); Ombrel's terminals did not close it",
      id, exit_code_words(e.code));
}
std::string ended_line(std::uint32_t id, const FoundEnded& e) {
  return fmt::format("kept: shell {} found ended, not closed by Ombrel's terminals: {}; forgotten ({})",
                     id, e.what, e.why);
}

void closing_add(std::uint32_t id) {
  auto& c = closing();
  std::lock_guard lock(c.mu);
  if (c.ids.size() >= 65) c.ids.clear();
  c.ids.insert(id);
}

base::Result<Attached> attached_of(const desktop_main::Caller& caller, const app::App& app,
                                   std::uint32_t id) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  if (auto mine = owned(app, *place, id); !mine) return std::unexpected(mine.error());
  auto found = terms([&](Terms& t) -> std::optional<Attached> {
    auto it = t.find(id);
    if (it == t.end() || it->second.view != caller.webview) return std::nullopt;
    return Attached{it->second.conn, it->second.outbox};
  });
  if (!found) return base::fail("That terminal is not attached.");
  return *found;
}

base::Result<std::shared_ptr<Conn>> conn_of(const desktop_main::Caller& caller,
                                            const app::App& app, std::uint32_t id) {
  auto found = attached_of(caller, app, id);
  if (!found) return std::unexpected(found.error());
  if (found->outbox->stuck()) return base::fail(kStuckWords);
  return found->conn;
}

base::Status send(const desktop_main::Caller& caller, const app::App& app, std::uint32_t id,
                  const json& message) {
  auto found = attached_of(caller, app, id);
  if (!found) return std::unexpected(found.error());
  return found->outbox->send(message);
}

void detach_one(const std::string& label, std::uint32_t id) {
  std::optional<Term> removed;
  terms_and_early([&](Terms& t, Earlies& e) {
    e.erase({label, id});
    auto it = t.find(id);
    if (it != t.end() && it->second.view == label) {
      removed = std::move(it->second);
      t.erase(it);
    }
  });
  if (removed) removed->conn->detach();
}

void detach_view(const std::string& label) {
  std::vector<std::uint32_t> ids;
  terms([&](Terms& t) {
    for (const auto& [id, term] : t)
      if (term.view == label) ids.push_back(id);
  });
  for (auto id : ids) detach_one(label, id);
}

void set_cursor(std::uint8_t shape) {
  std::vector<std::shared_ptr<Outbox>> boxes;
  terms([&](Terms& t) {
    for (const auto& [id, term] : t) boxes.push_back(term.outbox);
  });
  for (const auto& b : boxes) (void)b->send(json{{"t", "cursor"}, {"shape", shape}});
}

std::optional<std::string> title_of(std::uint32_t id) {
  return terms([&](Terms& t) -> std::optional<std::string> {
    auto it = t.find(id);
    return it == t.end() ? std::nullopt : it->second.title;
  });
}

std::optional<std::string> view_of(std::uint32_t id) {
  return terms([&](Terms& t) -> std::optional<std::string> {
    auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second.view;
  });
}

namespace {

base::Result<json> attach(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                          desktop_main::Channel frames, desktop_main::Channel msgs) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  auto refuse = [&](std::string words) {
    app.log(fmt::format("kept: shell {} could not be shown ({})", id, applog::outside(words)));
    return base::fail(std::move(words));
  };
  if (auto mine = owned(app, *place, id); !mine) return refuse(mine.error());

  std::uint64_t run = RUN.fetch_add(1) + 1;
  Handler handler{std::static_pointer_cast<const app::App>(app.shared_from_this()), id, run};
  auto conn = Conn::connect(socket_of(app, id), "viewer", "ombrel",
                            [handler](vsl_keeper::client::Event e) { on_event(handler, std::move(e)); });
  if (!conn) return refuse("That shell is gone: " + conn.error().text);

  json hello = (*conn)->hello();
  std::optional<std::string> title;
  if (hello.contains("title") && hello["title"].is_string()) title = hello["title"].get<std::string>();
  auto out = std::make_shared<Outlet>(std::move(frames), std::move(msgs));
  auto outbox = std::make_shared<Outbox>(*conn, [out, id](bool stuck) {
    std::fprintf(stderr, "kept: shell %u: its host %s\n", id,
                 stuck ? "is not reading what it is sent" : "reads again");
    out->message(json{{"t", "stuck"}, {"stuck", stuck}});
  });
  (void)outbox->send(json{{"t", "cursor"}, {"shape", vsl_settings::cursor_code(terminal_settings())}});
  // The host keeps its palette between viewers; each attach gives it the
  // app's, so a shell started by another build or run looks like the rest.
  (void)outbox->send(palette_request(vsl_term::palette::active()));

  std::optional<Term> replaced;
  Early early = terms_and_early([&](Terms& t, Earlies& e) {
    Early taken;
    if (auto it = e.find({caller.webview, id}); it != e.end()) {
      taken = it->second;
      e.erase(it);
    }
    if (auto it = t.find(id); it != t.end()) replaced = std::move(it->second);
    t[id] = Term{caller.webview, title, *conn, outbox, out, run, 0, taken.size};
    return taken;
  });
  if (replaced) {
    replaced->conn->detach();
    replaced.reset();
  }
  if (early.cell)
    (void)outbox->send(json{{"t", "cell_px"}, {"w", early.cell->first}, {"h", early.cell->second}});
  if (early.size)
    (void)outbox->send(json{{"t", "resize"}, {"cols", early.size->first}, {"rows", early.size->second}});
  return hello;
}

}  // namespace

void kept_attach(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                 desktop_main::Channel frames, desktop_main::Channel msgs, desktop_main::Reply reply) {
  // Connecting waits for the host's hello: the blocking pool's.
  answer_on_blocking(app, std::move(reply),
                     [&app, caller, id, frames = std::move(frames), msgs = std::move(msgs)]() mutable {
                       return attach(caller, app, id, std::move(frames), std::move(msgs));
                     });
}

base::Status kept_detach(const desktop_main::Caller& caller, app::App& app, std::uint32_t id) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  if (auto mine = owned(app, *place, id); !mine) return mine;
  detach_one(caller.webview, id);
  return {};
}

}  // namespace kept
