#include "keeper-host/outbox.h"

namespace vsl_keeper_host {

bool Outbox::put(Message message, bool counted) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_ || (counted && bytes_ >= max_bytes_)) return false;
    const std::size_t size = counted ? message->size() : 0;
    bytes_ += size;
    items_.push_back({std::move(message), size});
  }
  cv_.notify_one();
  return true;
}

bool Outbox::try_put(Message message) {
  return put(std::move(message), true);
}

bool Outbox::try_put_kept(Message message) {
  return put(std::move(message), false);
}

std::optional<Message> Outbox::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= item.counted;
  return std::move(item.message);
}

void Outbox::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace vsl_keeper_host
