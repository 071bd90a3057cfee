#pragma once
// A connection's outgoing queue: many producers put encoded frames without
// ever waiting, one writer thread takes them. Frames are shared, so a
// broadcast is encoded once for every viewer.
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

  explicit Outbox(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // False when the queue is full or closed; never blocks.
  bool try_put(Message message);
  // The next frame; nothing once the queue is closed and empty.
  std::optional<Message> pop();
  // No more puts; the writer still takes what is waiting.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace vsl_keeper_host
