#include "term/pty_drain.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vsl_term::pane {

PtyDrain::PtyDrain(std::size_t capacity) : ring_(capacity) {}

void PtyDrain::pump(int fd) {
  const std::size_t cap = ring_.size();
  for (;;) {
    std::size_t at, room;
    {
      std::unique_lock lock(mu_);
      pump_waits_ = true;
      cv_.wait(lock, [&] { return size_ < cap; });
      pump_waits_ = false;
      at = (head_ + size_) % cap;
      // The free bytes up to the end of the ring; the rest after the wrap
      // comes with the next read.
      room = std::min(cap - size_, cap - at);
    }
    // Only this thread writes the free part of the ring, so the read runs
    // without the lock.
    ssize_t n = ::read(fd, ring_.data() + at, room);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      ended_ = true;
      cv_.notify_all();
      return;
    }
    size_ += static_cast<std::size_t>(n);
    if (taker_waits_) cv_.notify_all();
  }
}

std::string_view PtyDrain::take(std::size_t max) {
  std::unique_lock lock(mu_);
  taker_waits_ = true;
  cv_.wait(lock, [&] { return size_ > 0 || ended_; });
  taker_waits_ = false;
  std::size_t n = std::min({size_, ring_.size() - head_, max});
  return {ring_.data() + head_, n};
}

void PtyDrain::release(std::size_t n) {
  std::lock_guard lock(mu_);
  head_ = (head_ + n) % ring_.size();
  size_ -= n;
  if (pump_waits_) cv_.notify_all();
}

}  // namespace vsl_term::pane
