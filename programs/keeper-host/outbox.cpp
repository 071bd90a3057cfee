#include "keeper-host/outbox.h"

#include <sys/socket.h>

#include <cerrno>

#include "keeper/wire.h"
#include "term/stamp.h"

namespace vsl_keeper_host {

std::size_t Outbox::send_now(const std::string& bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A full socket or a failed one: the writer takes the rest, and a
    // failure ends the connection there as any failed write does.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

bool Outbox::put(Message message, bool counted) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_ || (counted && bytes_ >= max_bytes_)) return false;
    // Nothing is queued and the writer is not writing: no message can be
    // overtaken.
    if (fd_ >= 0 && writer_waits_ && items_.empty()) {
      const bool screen =
          message->size() > 4 && (*message)[4] == static_cast<char>(vsl_keeper::wire::kScreen);
      const std::size_t sent = send_now(*message);
      if (sent == message->size()) {
        if (screen) vsl_term::stamp::at("host-frame-out");
        return true;
      }
      if (sent) message = std::make_shared<const std::string>(message->substr(sent));
    }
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
  writer_waits_ = true;
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  writer_waits_ = false;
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
