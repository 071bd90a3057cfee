#pragma once
// One screen corner shared by every tostary process of a user: one process
// hosts the corner and draws every card; the others hand it their cards over
// loopback TCP and get back what the person did with them. Every failure of
// the share falls back to the process showing its own cards.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "share/msg.h"
#include "sound/sound.h"

namespace toast::share {

using Wake = std::function<void()>;
using Play = std::function<void(sound::Bytes)>;

struct Mine {
  std::string id;
  note::Note note;
  std::optional<engine::Instant> deadline;
  std::uint64_t serial = 0;
  bool confetti = false;
};

struct Links {
  std::mutex mu;
  std::map<std::uint64_t, int> fds;  // a handle of each served connection
  std::size_t pending = 0;           // accepted, Hello not yet checked
};

struct Failed {
  std::string corner;
  engine::Instant at;
};
struct Host {
  std::string corner;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Links> links;
  int lock_fd = -1;
  int listen_fd = -1;
  std::uint16_t port = 0;
};
struct Client {
  std::string corner;
  std::uint64_t generation = 0;
  int fd = -1;
};
using Role = std::variant<std::monostate, Failed, Host, Client>;

struct State {
  std::vector<Mine> mine;
  Role role;
  std::uint64_t last_serial = 0, last_auto = 0, generation = 0;
};

inline constexpr std::size_t kMaxLinks = 64;             // clients one host serves at once
inline constexpr std::uint32_t kFirstFrameLimit = 4096;  // a Hello, before the token is checked
// Connections whose Hello has not been checked yet: at most this many at once,
// each for at most kHelloTime in all, so strangers cannot pile up threads.
inline constexpr std::size_t kMaxPending = 16;
inline constexpr std::chrono::milliseconds kHelloTime{1500};

class Share {
 public:
  // `hello_time`: how long a host waits for a connection's Hello.
  Share(engine::Engine& engine, Wake wake, Play play,
        std::optional<std::string> dir = default_dir(),
        std::chrono::milliseconds hello_time = kHelloTime);
  ~Share();

  void post(note::Note note);
  void close(const std::string& id);
  void dismiss_all();
  bool set_options(const note::Options& options);
  bool configure(const config::Config& config);

  // The base TOSTARY_SHARE_DIR, else $XDG_RUNTIME_DIR/tostary, else the XDG
  // state folder's tostary; within it "share-v<version>".
  static std::optional<std::string> default_dir();
  // For tests: whether this process hosts, is a client, or neither.
  std::string role_name();

 private:
  Role elect(State& st, const std::string& corner);
  void leave(State& st);
  std::optional<Role> host(int lock_fd, const std::string& corner, const std::string& addr_path);
  std::optional<Role> hello(State& st, const std::string& corner, const std::string& addr_path,
                            bool& connected);
  void accept_loop(int listen_fd, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<Links> links);
  void serve(int fd, std::uint64_t link, const std::string& token,
             std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Links> links);
  void read_events(std::uint64_t generation, int fd);
  void lost_now(State& st);
  void rejoin(State& st, const std::string& corner);
  std::optional<PostMsg> post_msg(const Mine& m, engine::Instant now) const;
  void play_for(const note::Note& n, const note::Options& o);

  engine::Engine& engine_;
  Wake wake_;
  Play play_;
  std::optional<std::string> dir_;
  std::chrono::milliseconds hello_time_;
  std::mutex mu_;
  State state_;
};

}  // namespace toast::share
