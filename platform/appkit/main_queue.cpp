/*
 * Feeds closures from any thread into GLib's default main context through one custom GSource.
 * async appends under the mutex and wakes the loop; prepare and check report the source ready
 * while items are left, and dispatch takes the whole batch and runs it in order. sync builds on
 * async and blocks its caller on a condition variable, so off the main thread it returns only if
 * the main loop is turning.
 */
#include "platform/appkit/main_queue.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/appkit/run_loop.h"

namespace appkit::main_queue {
namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  GSource* source = nullptr;
};

gboolean queue_prepare(GSource*, gint* timeout);
gboolean queue_check(GSource*);
gboolean queue_dispatch(GSource*, GSourceFunc, gpointer);
GSourceFuncs queue_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

Queue& queue() {
  static Queue* q = [] {
    auto* q = new Queue();
    q->source = g_source_new(&queue_funcs, sizeof(GSource));
    g_source_set_priority(q->source, G_PRIORITY_DEFAULT);
    g_source_attach(q->source, g_main_context_default());
    return q;
  }();
  return *q;
}

bool has_items() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return !q.items.empty();
}

gboolean queue_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return has_items();
}
gboolean queue_check(GSource*) {
  return has_items();
}
gboolean queue_dispatch(GSource*, GSourceFunc, gpointer) {
  auto& q = queue();
  // Only what was queued before this turn runs now; work queued by the work
  // itself waits for the next turn, like the platform's main queue.
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(q.mutex);
    now.swap(q.items);
  }
  // The lock is released by now, so work may call async or pending without deadlocking on the
  // mutex.
  for (auto& work : now) work();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void async(std::function<void()> work) {
  auto& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.items.push_back(std::move(work));
  }
  wake_up();
}

void sync(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  async([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    // Notified with m still held: the waiter cannot return and destroy cv, which lives on its
    // stack, before this call ends.
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

std::size_t pending() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return q.items.size();
}

}  // namespace appkit::main_queue
