#include "term/pty_drain.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "term/stamp.h"

namespace vsl_term::pane {
namespace {

// Whether `fd` has bytes waiting to be read. The count of what the terminal
// holds is cheaper to ask than poll(), which first waits for the terminal's
// own hand-over of what was written meanwhile.
bool waiting_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

PtyDrain::PtyDrain(std::size_t capacity, std::size_t batch)
    : ring_(new char[capacity]), cap_(capacity), batch_(std::min(batch, capacity)) {}

void PtyDrain::pump(int fd, const Step& own_step) {
  bool drained = false;  // the last look found nothing more to read
  for (;;) {
    std::size_t at, room;
    {
      std::unique_lock lock(mu_);
      pump_waits_ = true;
      cv_.wait(lock, [&] { return size_ < cap_; });
      pump_waits_ = false;
      // An empty ring starts again at its front (the parse holds no bytes of
      // it then), so that a session's short outputs keep reusing its first
      // pages rather than, over time, make the whole ring resident.
      if (size_ == 0) head_ = 0;
      at = (head_ + size_) % cap_;
      // The free bytes up to the end of the ring; the rest after the wrap
      // comes with the next read.
      room = std::min(cap_ - size_, cap_ - at);
    }
    // Nothing to read: wait for output (a descriptor that does not block
    // says so at once).
    if (drained) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      drained = false;
    }
    // Only this thread writes the free part of the ring, so the read runs
    // without the lock.
    ssize_t n = ::read(fd, ring_.get() + at, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      drained = true;
      continue;
    }
    bool hold;
    std::optional<bool> more;  // whether the terminal has more, once asked
    {
      std::unique_lock lock(mu_);
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      stamp::at("pty-read");
      // The parse waits for bytes and has none: while `size_` stays 0 it
      // keeps waiting, so these bytes are this thread's alone to parse.
      if (own_step && taker_waits_ && size_ == 0 && static_cast<std::size_t>(n) <= kOwnStepBytes) {
        lock.unlock();
        more = waiting_bytes(fd);
        if (!*more) {
          own_step({ring_.get() + at, static_cast<std::size_t>(n)});
          drained = true;
          continue;
        }
        lock.lock();
      }
      size_ += static_cast<std::size_t>(n);
      if (!taker_waits_) continue;
      hold = size_ < batch_;
    }
    // A program writing at full speed reaches a terminal a few hundred bytes
    // per read: the parse waits for a batch while more is already there, and
    // is woken at once when the terminal has nothing more, as after an echo.
    if (hold && (more ? *more : waiting_bytes(fd))) continue;
    std::lock_guard lock(mu_);
    if (taker_waits_) cv_.notify_all();
  }
}

std::string_view PtyDrain::take(std::size_t max) {
  std::unique_lock lock(mu_);
  taker_waits_ = true;
  cv_.wait(lock, [&] { return size_ > 0 || ended_; });
  taker_waits_ = false;
  std::size_t n = std::min({size_, cap_ - head_, max});
  return {ring_.get() + head_, n};
}

void PtyDrain::release(std::size_t n) {
  std::lock_guard lock(mu_);
  head_ = (head_ + n) % cap_;
  size_ -= n;
  if (pump_waits_) cv_.notify_all();
}

}  // namespace vsl_term::pane
