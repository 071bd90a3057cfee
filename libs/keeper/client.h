#pragma once
// The app's connection to one kept session's keeper host.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "keeper/error.h"

namespace vsl_keeper::client {

// What the reader thread hands to the connection's handler.
struct Json {
  nlohmann::json message;  // a message of the host that is not an answer
};
struct Frame {
  std::string bytes;  // one screen frame, as read
};
struct Closed {};  // the connection ended; always the last event
using Event = std::variant<Json, Frame, Closed>;

// Called only on the connection's reader thread, one event at a time.
using Handler = std::move_only_function<void(Event)>;

struct Limits {
  std::chrono::milliseconds hello{5000};   // for the host's answer to the hello
  std::chrono::milliseconds answer{2000};  // for the answer to a numbered call
};

class Conn {
 public:
  // Connects to `socket`, refuses a host of another user, says hello with
  // `role` ("viewer" or "control") and `client`, and starts the reader thread
  // "vsl-keeper-read".
  static Result<std::shared_ptr<Conn>> connect(const std::filesystem::path& socket,
                                               std::string_view role, std::string_view client,
                                               Handler handler, Limits limits = {});

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Sends `request` (an object) with the next "q" and returns the answer's "v".
  Result<nlohmann::json> call(nlohmann::json request);
  // One kind-1 frame; no answer is awaited.
  Status send(const nlohmann::json& value);
  // The bytes unchanged as one kind-3 frame, raw input for the program.
  Status input(std::string_view bytes);
  // Shuts the socket down both ways; the reader then reports Closed.
  void detach();

  // The host's hello, exactly as received.
  const nlohmann::json& hello() const { return hello_; }

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<nlohmann::json> value;
    bool dropped = false;
  };
  struct Waiting {
    std::mutex mu;
    std::map<std::uint64_t, std::shared_ptr<Slot>> slots;
  };

  Conn(int sock, int writer, nlohmann::json hello, Limits limits);
  Status write_frame(const std::string& frame);
  static void read_loop(int fd, Handler handler, std::shared_ptr<Waiting> waiting);

  nlohmann::json hello_;
  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  std::mutex writer_mu_;
  int writer_;
  std::atomic<std::uint64_t> next_q_{1};
  int sock_;
  Limits limits_;
};

}  // namespace vsl_keeper::client
