#pragma once
// The follow run: brings the helper the app runs for its first server to the
// build the chosen server names in its app file. It fetches the server's own
// archive (or the one published for the same commit), checks its signature,
// unpacks it into a followed copy, records the outcome in the follow record
// and asks for the running helper to be moved onto it. Its outcome is known
// only through the record; it never fails to its caller.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "follow/fetch.h"
#include "follow/status.h"
#include "server/server_file.h"

namespace follow {

// What the run needs of the app around it.
class Host {
 public:
  virtual ~Host() = default;
  // True while a front door keeps the helpers; it follows the build itself.
  virtual bool front_door() const = 0;
  // Asks the front door to refresh the first server; with `wait`, returns
  // when the request has ended (its answer is not looked at).
  virtual void refresh_front(const std::optional<std::string>& origin, bool wait) = 0;
  // The chosen server's origin.
  virtual std::optional<std::string> origin() const = 0;
  // The first server's home, whose "bin" holds the helper copies.
  virtual std::filesystem::path root() const = 0;
  // Builds the follow view, emits "ombrel:follow" with it, refreshes the tray.
  virtual void publish() = 0;
  // Moves the running helper onto the followed copy when nothing is cut off.
  virtual void move_if_safe() = 0;
  // One line of the app log.
  virtual void log(const std::string& line) = 0;
  // Keeps a server file just read in place of the one the app holds.
  virtual void store_file(const server::ServerFile& file) = 0;
  // The follow view, with the chosen server's helper state.
  virtual View view() = 0;
  // Sleeps on the blocking pool.
  virtual void pause(std::chrono::milliseconds how_long) = 0;
};

// Blocking (downloads and the unpack): run it on the blocking pool. Runs
// wait for each other's end, in the order they began.
void follow(Shared& shared, Host& host, const server::ServerFile& file, std::string_view key,
            const Network& network);

}  // namespace follow
