/*
 * Gives servers their sign-in windows one after another, using a queue of origins and a single
 * slot for the open door, both shared by the whole process. An origin enters through `queue_door`;
 * `next_door` moves it into the slot, asks the main thread for the window and starts a timer
 * thread. Either the page's word in `door_said` or the timer leads to `done_door`, which empties
 * the slot, removes the window and calls `next_door` again. So one finished door starts the next
 * until the queue is empty.
 */
#include "sign_in/doors.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/url.h"
#include "framework/app.h"
#include "ombrels/list.h"
#include "watch/watch.h"
#include "windows/builder.h"

namespace sign_in {

namespace {

struct Doors {
  std::mutex mutex;
  std::deque<std::string> queue;
};
// Empty while no door is open; `next_door` fills it and `done_door` clears it.
struct DoorNow {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::uint64_t>> door;
};

Doors& DOORS() {
  static Doors doors;
  return doors;
}
DoorNow& DOOR_NOW() {
  static DoorNow now;
  return now;
}
// `fetch_add` gives the value before the step, so the first door is number 0, the next 1.
std::atomic<std::uint64_t>& TURN() {
  static std::atomic<std::uint64_t> turn{0};
  return turn;
}

// Whether the servers list says the person is signed in at `origin`. A
// helper that has not reported yet ("starting") says nothing either way: the
// door opens, since a server just held would otherwise never get one.
bool signed_in_already(const app::App& app, const std::string& origin) {
  for (const auto& view : ombrels::list(app, false))
    if (view.origin == origin) return view.signed_in && view.helper != "starting";
  // A server missing from the list counts as not signed in, so its door opens.
  return false;
}

}  // namespace

void queue_door(const app::Shared& app, const std::string& origin) {
  {
    auto& doors = DOORS();
    std::lock_guard lock(doors.mutex);
    // Only waiting origins are compared, so the origin of the door now open can be queued again.
    if (std::find(doors.queue.begin(), doors.queue.end(), origin) == doors.queue.end())
      doors.queue.push_back(origin);
  }
  next_door(app);
}

void next_door(const app::Shared& app) {
  std::string origin;
  std::uint64_t number = 0;
  {
    auto& now = DOOR_NOW();
    // Held from the check for an open door until the slot is filled, so two threads calling at
    // once cannot both open one.
    std::lock_guard lock(now.mutex);
    for (;;) {
      if (now.door) return;
      {
        auto& doors = DOORS();
        std::lock_guard queue(doors.mutex);
        if (doors.queue.empty()) return;
        origin = std::move(doors.queue.front());
        doors.queue.pop_front();
      }
      // The origin has already left the queue, so skipping drops it for good: with A signed in and
      // B not, A is passed over and B gets the door.
      if (signed_in_already(*app, origin)) continue;
      number = TURN().fetch_add(1);
      now.door = std::pair{origin, number};
      break;
    }
  }
  app->log("account: " + applog::outside(origin) + " signs itself in, in a window nobody sees");
  // Without a handle no window is made, yet the door still counts as open and its timer runs.
  if (const auto& handle = app->handle())
    handle->run_on_main([app, origin] { windows::door_window(app, origin); });
  // The door's time counts from now, however late its thread begins.
  const auto deadline = app->clock().monotonic() + kDoorTime;
  std::thread([app, origin, number, deadline] {
    app->clock().sleep_until(deadline);
    bool still;
    {
      auto& now = DOOR_NOW();
      std::lock_guard lock(now.mutex);
      // The number is compared, not the origin, since the same origin may have been queued again
      // and be open under a new number.
      still = now.door && now.door->second == number;
    }
    if (!still) return;
    app->log(fmt::format("account: {} did not sign itself in within {}s: it stays Sign in",
                         applog::outside(origin), kDoorTime.count()));
    done_door(app);
  }).detach();
}

void done_door(const app::Shared& app) {
  {
    auto& now = DOOR_NOW();
    std::lock_guard lock(now.mutex);
    now.door.reset();
  }
  const auto& handle = app->handle();
  if (!handle) return next_door(app);
  // A later turn of the loop, so that a call from the door's own page never
  // has its window pulled away under it.
  handle->run_later([app] {
    // The order matters: every door uses the same label, and `door_window` makes nothing while a
    // window with that label exists, so the old one and what is kept under its label go before the
    // next door opens.
    if (auto window = app->handle()->window(kDoor)) (void)window->destroy();
    app->bars_ready.with([](auto& ready) { ready.erase(kDoor); });
    watch::forget(app, kDoor);
    app->status_changed();
    next_door(app);
  });
}

void door_said(const app::Shared& app, const std::string& origin, bool signed_in) {
  // A page that says it is not signed in changes nothing: the door stays open until a later word
  // or its timer.
  if (!signed_in) return;
  bool open;
  {
    auto& now = DOOR_NOW();
    std::lock_guard lock(now.mutex);
    // Word from a server whose door is not the open one must not close another server's door.
    open = now.door && now.door->first == origin;
  }
  if (!open) return;
  app->log("account: " + applog::outside(origin) + " signed itself in");
  done_door(app);
}

std::optional<std::pair<std::string, std::uint64_t>> door_now() {
  auto& now = DOOR_NOW();
  std::lock_guard lock(now.mutex);
  return now.door;
}

std::vector<std::string> doors_waiting() {
  auto& doors = DOORS();
  std::lock_guard lock(doors.mutex);
  return {doors.queue.begin(), doors.queue.end()};
}

}  // namespace sign_in

namespace windows {

void door_window(const app::Shared& app, const std::string& origin) {
  const auto& handle = app->handle();
  if (!handle || handle->window(sign_in::kDoor)) return;
  auto address = base::Url::parse(origin + "/");
  // An origin that does not parse gets no window; its door then ends by the timer.
  if (!address) return;
  auto b = builder(app, sign_in::kDoor, address->href());
  b.window.size = {sign_in::kDoorWidth, sign_in::kDoorHeight};
  b.window.visible = false;
  if (auto made = b.build(app); !made)
    app->log("windows: door: " + made.error());
  else
    app->log(std::string("windows: ") + sign_in::kDoor + " made, not shown");
}

}  // namespace windows
