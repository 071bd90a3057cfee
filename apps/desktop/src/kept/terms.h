#pragma once
// Attached views: a terminal page shows a kept session by attaching to it
// with two channels; the app connects to the session's keeper host as a
// viewer and routes what the host sends to the page, except what it handles
// itself (a program's clipboard copy, the title, the exit, the end).
//
// Locks: TERMS before EARLY; CLOSING alone. None is held across a socket
// write, a channel send, a log write or a shutdown.
//
// The kept module owns kept terminals on the app side: the keeper folder, the
// layout file, places, the drawer, these attached views and their commands,
// and starting and ending kept shells.
// Tier: service — uses only other services, the record and foundation modules.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "keeper/client.h"
#include "kept/outbox.h"
#include "kept/outlet.h"
#include "dispatch/call.h"

namespace kept {

using Size = std::pair<std::uint16_t, std::uint16_t>;

struct Term {
  std::string view;  // the label of the web view that attached it
  std::optional<std::string> title;
  std::shared_ptr<vsl_keeper::client::Conn> conn;
  std::shared_ptr<Outbox> outbox;  // every write of the view to its host
  std::shared_ptr<Outlet> out;
  std::uint64_t run = 0;   // its attach number
  std::uint64_t sent = 0;  // screen frames passed to the page
  std::optional<Size> size;
};

// What a view reported before it was attached.
struct Early {
  std::optional<Size> size;  // cols, rows
  std::optional<Size> cell;  // w, h in pixels
};

using Terms = std::map<std::uint32_t, Term>;
using Earlies = std::map<std::pair<std::string, std::uint32_t>, Early>;

// Runs `f` on the attached views under their lock.
template <class F>
auto terms(F&& f);
// Runs `f` on the attached views and then the early sizes, both locks held.
template <class F>
auto terms_and_early(F&& f);

// The ending of a shell, as the app log words it.
struct Closed {
  std::string why, by;
};
struct ByItself {
  nlohmann::json code;
};
struct FoundEnded {
  std::string what, why;
};
// "exit code {}" for a non-negative whole number, else "no exit code".
std::string exit_code_words(const nlohmann::json& code);
std::string ended_line(std::uint32_t id, const Closed& e);
std::string ended_line(std::uint32_t id, const ByItself& e);
std::string ended_line(std::uint32_t id, const FoundEnded& e);

// Ids the app is closing itself: their exit is logged by the closer.
void closing_add(std::uint32_t id);

// The calling view's connection to session `id` and its outbox, after the
// place checks. A connection whose host is stuck is refused.
struct Attached {
  std::shared_ptr<vsl_keeper::client::Conn> conn;
  std::shared_ptr<Outbox> outbox;
};
base::Result<Attached> attached_of(const desktop_main::Caller& caller, const app::App& app,
                                   std::uint32_t id);
base::Result<std::shared_ptr<vsl_keeper::client::Conn>> conn_of(const desktop_main::Caller& caller,
                                                                 const app::App& app,
                                                                 std::uint32_t id);
// Queues `message` on the calling view's outbox.
base::Status send(const desktop_main::Caller& caller, const app::App& app, std::uint32_t id,
                  const nlohmann::json& message);

void detach_one(const std::string& label, std::uint32_t id);
void detach_view(const std::string& label);
void set_cursor(std::uint8_t shape);
std::optional<std::string> title_of(std::uint32_t id);
// The label of the view attached for `id`, when one is.
std::optional<std::string> view_of(std::uint32_t id);

// Page commands.
// kept_attach connects on the blocking pool and answers the host's hello.
void kept_attach(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                 desktop_main::Channel frames, desktop_main::Channel msgs, desktop_main::Reply reply);
base::Status kept_detach(const desktop_main::Caller& caller, app::App& app, std::uint32_t id);

namespace detail {
Terms& terms_map();
Earlies& early_map();
std::mutex& terms_mu();
std::mutex& early_mu();
}  // namespace detail

template <class F>
auto terms(F&& f) {
  std::lock_guard lock(detail::terms_mu());
  return f(detail::terms_map());
}

template <class F>
auto terms_and_early(F&& f) {
  std::lock_guard lock(detail::terms_mu());
  std::lock_guard early(detail::early_mu());
  return f(detail::terms_map(), detail::early_map());
}

}  // namespace kept
