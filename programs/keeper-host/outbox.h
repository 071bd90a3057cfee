#pragma once
// A connection's outgoing queue: many producers put encoded frames without
// ever waiting, one writer thread takes them. Frames are shared, so a
// broadcast is encoded once for every viewer. While the writer waits with
// nothing queued, a put hands the socket what it takes at once itself (a
// key's echo then costs no wake-up of the writer); the rest waits in the
// queue as usual, so messages keep their order.
//
// The queue is bounded in messages and in bytes: a viewer that stops reading
// would otherwise keep every frame made since, and at the largest screen
// sizes a thousand frames are more than a gigabyte.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vsl_keeper_host {

using Message = std::shared_ptr<const std::string>;

class Outbox {
 public:
  static constexpr std::size_t kCapacity = 1024;
  // Some thirty full frames of the largest screen, or four of the largest
  // images: what a reading viewer has not yet taken stays far below it.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  explicit Outbox(std::size_t capacity = kCapacity, std::size_t max_bytes = kMaxBytes)
      : capacity_(capacity), max_bytes_(max_bytes) {}

  // False when the queue is full or closed; never blocks. A message is taken
  // while what waits is below the byte bound, so one larger than the bound
  // still reaches a viewer that keeps up.
  bool try_put(Message message);
  // The same for a message the host keeps anyway (a viewer's replay of the
  // cached images and state): it costs the queue nothing, so it is bounded
  // by the count alone and does not count towards the bytes.
  bool try_put_kept(Message message);
  // The next frame; nothing once the queue is closed and empty.
  std::optional<Message> pop();
  // No more puts; the writer still takes what is waiting.
  void close();
  // The socket the writer writes to, for the puts that find it waiting.
  // Set before any put; -1 (the default) sends nothing from a put.
  void write_to(int fd) { fd_ = fd; }

 private:
  struct Item {
    Message message;
    std::size_t counted;  // the bytes it adds to `bytes_`
  };
  bool put(Message message, bool counted);
  // What the socket takes of `bytes` without waiting.
  std::size_t send_now(const std::string& bytes) const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  std::size_t capacity_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool writer_waits_ = false;  // the writer waits in `pop` for a message
  int fd_ = -1;
};

}  // namespace vsl_keeper_host
