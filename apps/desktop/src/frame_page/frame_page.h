#pragma once
// The local page server: three fixed HTML shells for sealed frames, served
// over HTTPS on 127.0.0.1 so that the frames get an origin no server shares.
// Its certificate is made fresh at each start and trusted by the app's own
// web views only.
//
// Tier: foundation — uses only other foundation modules.
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_page/loop.h"
#include "frame_page/tls.h"

namespace frame_page {

// The three pages, by path.
inline constexpr std::string_view kFramePath = "/sealed-frame.html";
inline constexpr std::string_view kBoardPath = "/sealed-board.html";
inline constexpr std::string_view kSitePath = "/sealed-site.html";

// The ports tried, in order, on 127.0.0.1 only.
inline constexpr std::uint16_t kPorts[] = {47311, 47312, 47313};

// What the server needs of the app, taken at start and kept for the life of
// the process:
struct Setup {
  // writes one line to the app log (`applog::sink` fits);
  std::function<void(std::string_view)> log;
  // the known server origins, read afresh for every request (they fill the
  // frame-ancestors list, so a page frames only under servers the app knows);
  std::function<std::vector<std::string>()> known_origins;
  // trusts the fresh certificate in the app's web views
  // (`vorl::trusted::trust_local_certificate` fits);
  tls::Pin pin;
  // the bodies of the frame, board and site pages;
  std::string frame_page, board_page, site_page;
  // the ports tried, in order; a 0 takes any free port (for tests, which
  // run beside apps holding the fixed ones).
  std::vector<std::uint16_t> ports{std::begin(kPorts), std::end(kPorts)};
  // How many connections are served at once and for how long each.
  Bounds bounds{};
};

// Listens on the first free port of the set-up's `ports`, makes the certificate, sets the
// origin and serves from a thread of its own until the process ends. Never
// fails its caller: a failure is logged and leaves the server off. Called
// once, from the app's set-up step.
void start(Setup setup);

// "https://127.0.0.1:{port}" once the server has started; nullopt before, or
// for good after a failed start.
std::optional<std::string> origin();

// The bytes of an HTTP/1.1 answer: status line, "Connection: close", the
// announced length, then `headers` in the order given.
std::string plain(int status, std::string_view reason,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body, std::size_t content_length);

// The answer to one request head, as served on `port`.
std::string respond(std::string_view head, std::uint16_t port, const Setup& setup);


}  // namespace frame_page
