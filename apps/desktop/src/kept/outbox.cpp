#include "kept/outbox.h"

#include <pthread.h>

#include <atomic>

#include "keeper/wire.h"
#include "term/stamp.h"

namespace kept {

namespace {
std::atomic<std::int64_t> stuck_after_ms{kStuckAfter.count()};
}  // namespace

void set_stuck_after_for_tests(std::chrono::milliseconds after) { stuck_after_ms = after.count(); }

struct Outbox::State {
  std::mutex mu;
  std::condition_variable work;     // an item came, or the outbox stops
  std::condition_variable writing;  // a write began or ended, or the outbox stops
  std::deque<Item> items;
  std::size_t bytes = 0;
  bool busy = false;        // a write is under way
  std::uint64_t writes = 0;  // writes begun so far
  std::uint64_t queued = 0;  // items queued so far
  std::uint64_t done = 0;    // items written so far
  bool stuck = false;
  bool stopping = false;
  std::function<void(bool)> said;
};

Outbox::Outbox(std::shared_ptr<vsl_keeper::client::Conn> conn, std::function<void(bool)> said)
    : state_(std::make_shared<State>()) {
  state_->said = std::move(said);
  writer_ = std::thread(write_loop, state_, std::move(conn));
  watch_ = std::thread(watch_loop, state_);
}

Outbox::~Outbox() {
  {
    std::lock_guard l(state_->mu);
    state_->stopping = true;
    state_->items.clear();
  }
  state_->work.notify_all();
  state_->writing.notify_all();
  watch_.join();
  // A writer blocked on a host that never reads ends when the connection is
  // shut down; it is not waited for here.
  writer_.detach();
}

bool Outbox::stuck() const {
  std::lock_guard l(state_->mu);
  return state_->stuck;
}

bool Outbox::written(std::chrono::milliseconds limit) {
  std::unique_lock l(state_->mu);
  const auto target = state_->queued;
  return state_->writing.wait_for(l, limit, [&] {
    return state_->done >= target || state_->stuck || state_->stopping;
  }) && state_->done >= target;
}

base::Status Outbox::send(const nlohmann::json& message) {
  Item item;
  // Counted as the frame it becomes: a paste can be megabytes of text.
  item.size = vsl_keeper::wire::encode_json(message).size();
  item.message = message;
  return queue(std::move(item));
}

base::Status Outbox::input(std::string bytes) {
  Item item;
  item.raw = true;
  item.size = bytes.size() + 8;
  item.bytes = std::move(bytes);
  return queue(std::move(item));
}

base::Status Outbox::queue(Item item) {
  bool now_stuck = false;
  {
    std::lock_guard l(state_->mu);
    if (state_->stuck) return base::fail(kStuckWords);
    // Taken while what waits is within the bound. With nothing waiting, one
    // message larger than it (a paste of a MiB) still goes to a host that
    // reads, and what comes behind it is held to the bound on its own: a
    // writer that has not taken the paste yet is no sign of a stuck host.
    const bool alone = state_->items.empty();
    if (!alone && state_->bytes + item.size > kOutboxBytes) {
      state_->stuck = now_stuck = true;
    } else {
      item.counted = !(alone && item.size > kOutboxBytes);
      if (item.counted) state_->bytes += item.size;
      state_->items.push_back(std::move(item));
      ++state_->queued;
    }
  }
  if (now_stuck) {
    state_->said(true);
    return base::fail(kStuckWords);
  }
  state_->work.notify_one();
  return {};
}

void Outbox::write_loop(std::shared_ptr<State> state, std::shared_ptr<vsl_keeper::client::Conn> conn) {
  pthread_setname_np(pthread_self(), "kept-write");
  for (;;) {
    Item item;
    {
      std::unique_lock l(state->mu);
      state->work.wait(l, [&] { return state->stopping || !state->items.empty(); });
      if (state->stopping) return;
      item = std::move(state->items.front());
      state->items.pop_front();
      // The bound is on what waits; a write that hangs is the watch's.
      if (item.counted) state->bytes -= item.size;
      state->busy = true;
      ++state->writes;
    }
    state->writing.notify_all();
    // A failed write is the connection's end, which its reader reports.
    if (item.raw) {
      (void)conn->input(item.bytes);
      vsl_term::stamp::at("app-sent");
    } else
      (void)conn->send(item.message);
    bool drained = false;
    {
      std::lock_guard l(state->mu);
      state->busy = false;
      ++state->done;
      if (state->stuck && state->items.empty() && !state->stopping) {
        state->stuck = false;
        drained = true;
      }
    }
    state->writing.notify_all();
    if (drained) state->said(false);
  }
}

void Outbox::watch_loop(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), "kept-write-watch");
  std::unique_lock l(state->mu);
  for (;;) {
    state->writing.wait(l, [&] { return state->stopping || (state->busy && !state->stuck); });
    if (state->stopping) return;
    auto write = state->writes;
    bool ended = state->writing.wait_for(l, std::chrono::milliseconds(stuck_after_ms.load()), [&] {
      return state->stopping || !state->busy || state->writes != write;
    });
    if (state->stopping) return;
    if (ended || state->stuck) continue;
    state->stuck = true;
    l.unlock();
    state->said(true);
    l.lock();
  }
}

}  // namespace kept
