/*
 * Keeps a single set of page callbacks behind a mutex and hands out copies, so callers run them
 * after the lock is released.
 */
#include "windows/events.h"

#include <mutex>

namespace windows {
namespace {

struct Held {
  std::mutex mutex;
  PageEvents events;
};
Held& held() {
  static Held value;
  return value;
}

}  // namespace

void set_page_events(PageEvents events) {
  auto& h = held();
  std::lock_guard lock(h.mutex);
  h.events = std::move(events);
}

PageEvents page_events() {
  auto& h = held();
  std::lock_guard lock(h.mutex);
  return h.events;
}

}  // namespace windows
