// The helper channel: requests written as JSON lines to the helper's input,
// answers matched to them by id, events sorted out of the helper's output,
// and the two kinds of keeper that own no process.
#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "helper/inner.h"
#include "helper/process.h"

namespace helper {
namespace {

// The id an answer carries: its "reply" as a non-negative integer.
std::optional<std::uint64_t> reply_of(const nlohmann::json& line) {
  auto it = line.find("reply");
  if (it == line.end() || !it->is_number_integer()) return std::nullopt;
  // The unsigned case goes first so that ids above the signed 64-bit maximum survive. A signed
  // value is converted only after the check for negatives: -1 gives no id instead of a huge one.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

Prepared pending(const char* why) {
  return Pending{why};
}

}  // namespace

void Inner::write_log(std::string_view text) const {
  applog::write(log, text, clock);
}

void Inner::announce(const HelperState& before, const HelperState& after) const {
  // Equal snapshots are not announced, so a listener hears only of real changes.
  if (before == after || !on_event) return;
  on_event(nlohmann::json{{"event", "keeper"}, {"state", to_json(after)}});
}

// Sorts one line of output. Anything with a valid "reply" goes to its waiting request and never to
// the listener. A "state" event updates the state and ends here, while "hello" does that and is
// also passed on, like every other event.
void Inner::dispatch(const nlohmann::json& line) {
  if (!line.is_object()) {
    if (on_event) on_event(line);
    return;
  }
  if (auto id = reply_of(line)) {
    std::shared_ptr<Slot> slot;
    {
      // Taking the slot out of the map means an id is answered at most once. The map's lock is
      // released before the slot's is taken, so the two are never held together here.
      std::lock_guard lock(waiting_mu);
      if (auto it = waiting.find(*id); it != waiting.end()) {
        slot = std::move(it->second);
        waiting.erase(it);
      }
    }
    if (slot) {  // an answer nobody waits for (any more) is dropped
      std::lock_guard lock(slot->mu);
      slot->answer = line;
      slot->cv.notify_all();
    }
    return;
  }
  auto event = line.find("event");
  bool hello = event != line.end() && *event == "hello";
  if (hello || (event != line.end() && *event == "state")) {
    change_state([&](HelperState& s) { apply(s, line, false); });
    if (!hello) return;
  }
  if (on_event) on_event(line);
}

// Swapping the map out empties it in one step and keeps its lock short. Each waiting request then
// wakes at once with kStopped as its error, without sitting out its time-out.
void Inner::answer_all_stopped() {
  std::map<std::uint64_t, std::shared_ptr<Slot>> all;
  {
    std::lock_guard lock(waiting_mu);
    all.swap(waiting);
  }
  for (auto& [id, slot] : all) {
    std::lock_guard lock(slot->mu);
    slot->answer = nlohmann::json{{"ok", false}, {"error", kStopped}};
    slot->cv.notify_all();
  }
}

base::Result<nlohmann::json> Keeper::request(nlohmann::json request,
                                             std::chrono::milliseconds timeout) const {
  Inner& k = *inner_;
  // A routed keeper has no pipe: it tags the request with its key and lets the front keeper assign
  // the id, write the line and wait.
  if (k.route) {
    request["ombrel"] = k.route->key;
    return k.route->front.request(std::move(request), timeout);
  }
  bool no_child;
  {
    std::lock_guard lock(k.child_mu);
    no_child = !k.child;
  }
  // Only the "service" state is refused here. Without a child in another state, the call goes on
  // and ends as kNotRunning when no input is open.
  if (no_child && state().state == "service") return base::fail(kServiceKeeps);

  std::uint64_t id = k.next_id.fetch_add(1);
  request["id"] = id;
  auto slot = std::make_shared<Slot>();
  {
    // The slot must be in the map before the line is written, because the answer may arrive before
    // the write returns.
    std::lock_guard lock(k.waiting_mu);
    k.waiting[id] = slot;
  }
  auto forget = [&] {
    std::lock_guard lock(k.waiting_mu);
    k.waiting.erase(id);
  };
  // One whole write under the input's lock, so concurrent requests never mix
  // their lines. The wait for room in the pipe is bounded by the time-out.
  std::string line = base::compact(request) + "\n";
  bool written;
  {
    std::lock_guard lock(k.stdin_mu);
    written = k.stdin_fd >= 0 && process::write_whole(k.stdin_fd, line, timeout);
  }
  if (!written) {
    forget();
    return base::fail(kNotRunning);
  }

  // The deadline is set after the write, which had the same time-out to itself: with 5 seconds,
  // writing and waiting can together take almost 10.
  auto deadline = k.clock.monotonic() + timeout;
  std::optional<nlohmann::json> answer;
  {
    std::unique_lock lock(slot->mu);
    // The slot is tested again after each wake, so a spurious one just waits on. What counts
    // afterwards is the slot, not the wait's result, so an answer that lands right at the deadline
    // is still used.
    while (!slot->answer && !k.clock.wait_until(lock, slot->cv, deadline)) {
    }
    answer = std::move(slot->answer);
  }
  if (!answer) {
    forget();  // an answer that comes later finds no slot and is dropped
    return base::fail(kNoAnswer);
  }
  // Only a JSON true counts as success; a missing "ok" or the number 1 falls through to the error
  // cases.
  if (auto ok = answer->find("ok"); ok != answer->end() && *ok == true) return std::move(*answer);
  if (auto error = answer->find("error"); error != answer->end() && error->is_string())
    return base::fail(error->get<std::string>());
  return base::fail(kRefused);
}

HelperState Keeper::state() const {
  std::lock_guard lock(inner_->state_mu);
  return inner_->state;
}

Keeper Keeper::routed(const Keeper& front, std::string key, std::filesystem::path home,
                      OnEvent on_event) {
  Keeper k = make(
      std::move(home), front.shipped(), front.log(), std::move(on_event),
      [](const std::filesystem::path&, const Shipped&) {
        return pending("The front door keeps this helper.");
      },
      front.inner_->clock);
  // The route is what makes request() forward to the front keeper. The log and clock are the
  // front's too.
  k.inner_->route = Route{front, std::move(key)};
  return k;
}

void Keeper::take_routed(const nlohmann::json& state,
                         const std::optional<std::string>& program) const {
  // A missing or empty program leaves the earlier one in place.
  if (program && !program->empty()) {
    std::lock_guard lock(inner_->program_mu);
    inner_->program = *program;
  }
  // Starting from an empty state keeps fields of an earlier report from lingering when the new one
  // omits them.
  inner_->change_state([&](HelperState& s) {
    s = HelperState::empty("starting");
    apply(s, state, true);
  });
}

// Only these two fields change; the rest keeps what was last reported.
void Keeper::routed_stopped() const {
  inner_->change_state([](HelperState& s) {
    s.state = "stopped";
    s.working = 0;
  });
}

// No child is started, and the "service" state set below is what makes request() answer
// kServiceKeeps.
Keeper Keeper::service(std::filesystem::path home, std::filesystem::path log, OnEvent on_event,
                       const base::Clock& clock) {
  Keeper k = make(
      std::move(home), Shipped{}, std::move(log), std::move(on_event),
      [](const std::filesystem::path&, const Shipped&) {
        return pending("The background service keeps this helper.");
      },
      clock);
  std::lock_guard lock(k.inner_->state_mu);
  k.inner_->state = HelperState::empty("service");
  return k;
}

}  // namespace helper
