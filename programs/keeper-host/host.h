#pragma once
// The keeper host: one terminal session, served to any number of clients on
// `<keeper folder>/<id>.sock`.
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keeper-host/codec.h"
#include "keeper-host/fd.h"
#include "keeper-host/outbox.h"
#include "term/pane.h"

namespace vsl_keeper_host::host {

using codec::Json;

// One registered connection.
struct Client {
  std::shared_ptr<Outbox> tx;
  std::uint64_t id = 0;
  Fd sock;  // the entry's own duplicate, used only to shut the connection down
  bool viewer = false;
};

// The sending end of a clipboard question's one-slot answer channel; an
// answer without text is an empty optional.
using ClipWaiter = std::promise<std::optional<std::string>>;

// State shared by the accept loop, the connection threads, the pane's sink
// and the clipboard hook.
struct Host {
  // Clients lock: the client list and what a new viewer is replayed.
  std::mutex clients_mu;
  std::vector<Client> clients;
  std::optional<std::string> title;
  std::optional<std::optional<std::uint32_t>> exit;  // set once the program ended
  std::optional<Json> shell;
  std::optional<Json> progress;
  std::optional<Json> placements;
  // Encoded "img" messages by image number; kept encoded, as images are large.
  std::map<std::uint32_t, Message> images;
  std::uint64_t next_client = 0;

  // Waiters lock: clipboard questions waiting for a viewer's answer. Taken
  // alone, or inside the clients lock, never the other way round.
  std::mutex waiters_mu;
  std::map<std::uint64_t, ClipWaiter> clip_waiters;
  std::atomic<std::uint64_t> next_clip{0};

  // Set once, before the first connection is accepted.
  std::unique_ptr<vsl_term::pane::Pane> pane;

  // Session lock: the session object sent in every hello.
  std::mutex session_mu;
  Json session;
};

// The process entry after the command line: start-up, then the accept loop.
// Returns 1 after a start failure.
int run(const std::vector<std::string>& args);

// "error {message}" on standard output, "keeper host: {message}" on standard error.
void report_fatal(std::string_view message);

// Removes the socket and the session's log file, lets the writers deliver the
// last messages for 300 ms, and ends the process with status 0.
[[noreturn]] void teardown(const std::string& sock_path);

// One connection, from the peer check and the hello to its end.
void serve_viewer(const std::shared_ptr<Host>& host, Fd conn);
// Writes the queued frames to `sock` until the queue closes or a write fails.
void viewer_writer(std::shared_ptr<Outbox> rx, Fd sock);
// Puts one frame into every viewer's queue; a viewer whose queue is full or
// closed is cut off. Called with the clients lock held.
void broadcast(std::vector<Client>& clients, const Message& frame);
// Whether the entry keeps its place after being handed `frame`.
bool send_to_viewer(Client& client, const Message& frame);
// Removes the entries numbered `id`, closing their socket duplicates.
void drop_viewer(std::vector<Client>& clients, std::uint64_t id);

// Asks the viewers for clipboard text for the pane's program and waits up to
// 600 ms for the first answer; nothing at once when no viewer is connected.
std::optional<std::string> ask_clipboard(Host& host);
// Removes and returns the waiter of question `n`, if one still waits.
std::optional<ClipWaiter> take_clip_waiter(Host& host, std::uint64_t n);
// Makes the library engine's clipboard reads ask this host's viewers,
// replacing an earlier hook.
void hook_clipboard(const std::shared_ptr<Host>& host);

// Carries out one request; nothing when it is not an object with a text "t".
std::optional<Json> handle_request(Host& host, const nlohmann::json& request);
// The pane's output sink.
void on_pane_output(const std::shared_ptr<Host>& host, vsl_term::pane::Out event);
// The session object with the live `cwd`, `viewers`, `title` and `exited`.
Json session_state_json(Host& host);

// A kind-1 frame of the object's JSON, keys in insertion order.
Message encode(const Json& value);

}  // namespace vsl_keeper_host::host
