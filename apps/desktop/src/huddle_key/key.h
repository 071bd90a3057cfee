#pragma once
// The huddle key of each home's helper. The helper hands it over only on the
// app's link socket (`app.sock` beside `helper.sock`), after answering as
// many challenges as it sends; the app remembers the process that delivered
// it and sends keyed requests only to a helper socket that process serves.
// The key lives in memory only: it is never written to a file, a log or a page.
//
// The huddle_key module owns this key, the JSON-line requests on a helper
// socket (huddle_key/ask.h) and the home that serves a server's huddles
// (huddle_key/home.h).
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"

namespace huddle_key {

inline constexpr const char* kNoKey = "the helper's key did not arrive";
inline constexpr const char* kRefused = "The helper refused.";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

struct Unasked {};
struct NoLink {
  base::Clock::Monotonic since;
};
struct Key {
  std::string key;
  std::uint32_t pid = 0;
};
using Known = std::variant<Unasked, NoLink, Key>;

// One home's state, shared by its callers and its listener thread.
struct HomeKey {
  std::mutex bound_mu;
  std::optional<std::filesystem::path> bound;
  int listen_fd = -1;              // the listening socket of `bound`
  std::uint64_t generation = 0;    // raised at every bind

  std::mutex known_mu;
  Known known = Unasked{};

  std::mutex asking;

  std::mutex arrivals_mu;
  std::condition_variable arrived;
  std::uint64_t count = 0;
  std::optional<Key> latest;
};

// The waits of this module and the clock that marks a helper without a
// huddle link; tests shorten and replace them.
struct Timing {
  std::chrono::milliseconds hello_wait{5000};  // the hello's read time-out
  std::chrono::milliseconds key_wait{5000};    // for the key after an accepting hello
  std::chrono::milliseconds read_wait{2000};   // a link-socket connection's read time-out
  std::chrono::seconds no_link_for{60};        // how long "no huddle link" is believed
  const base::Clock* clock = &base::SystemClock::instance();
};
Timing& timing();

// The home's entry in the process-wide map, made on first use.
std::shared_ptr<HomeKey> home_key(const std::filesystem::path& home);

// The link socket beside a helper socket: "/helper.sock" → "/app.sock",
// else ".sock" → "a.sock", else "a.sock" appended.
std::filesystem::path link_socket(const std::filesystem::path& helper_socket);

// Sends `request` to the home's helper socket with the huddle key added (or
// plainly to a helper without a huddle link) and returns the reply.
base::Result<nlohmann::json> ask_huddle(const std::filesystem::path& home,
                                        const nlohmann::json& request,
                                        std::chrono::milliseconds read_timeout);

// Binds the home's link socket at `link` unless its listener is bound there
// and the socket file is still in place, and starts the listener thread.
base::Status start_server(const std::shared_ptr<HomeKey>& state, const std::filesystem::path& link);

// What one hello ends in: a key, or a helper without a huddle link.
struct NoHuddleLink {};
using HelloEnd = std::variant<Key, NoHuddleLink>;
// Makes the helper deliver its key and waits for it; `asking` is held.
base::Result<HelloEnd> hello(const std::shared_ptr<HomeKey>& state,
                             const std::filesystem::path& helper_socket);

// The listener's steps.
std::optional<std::string> read_challenge(std::string_view line);
std::string answer_line(const std::string& nonce);
std::optional<std::string> read_key(std::string_view line);
void arrive(HomeKey& state, std::uint32_t pid, std::string key);

// The most a link-socket connection may send.
inline constexpr std::size_t kMaxLinkBytes = 1024;

}  // namespace huddle_key
