#include "caffeine/controller.h"

#include <set>

#include "base/thread.h"
#include "base/utf8.h"

namespace vsl_caffeine {

using namespace std::chrono_literals;

namespace {
constexpr auto kPollPeriod = 500ms;
constexpr auto kAnswerWait = 2s;
constexpr std::size_t kSwitchMaxBytes = 4096;

// `at` + `by` (`by` not negative), kept at the clock's far end instead of
// wrapping past it: a deadline too far to count is one never reached.
template <class TimePoint, class Duration>
TimePoint later(TimePoint at, Duration by) {
  using D = typename TimePoint::duration;
  const auto room = TimePoint::max() - at;
  if (std::chrono::duration_cast<Duration>(room) < by) return TimePoint::max();
  return at + std::chrono::duration_cast<D>(by);
}
}  // namespace

// Threads that wait for time wait here, so the controller's end wakes them.
struct Caffeine::Life {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  // The deadline the timer waits for, with the generation that set it. Only
  // the newest change's deadline can end a hold, so one is all there is.
  std::optional<std::pair<std::uint64_t, base::Clock::Monotonic>> due;

  // Waits until `at` on `clock`; false when the controller ended first.
  bool sleep_until(const base::Clock& clock, base::Clock::Monotonic at) {
    std::unique_lock lock(mu);
    while (!ended)
      if (clock.wait_until(lock, cv, at)) return !ended;
    return false;
  }
  void end() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
  bool over() {
    std::lock_guard lock(mu);
    return ended;
  }
};

// The hold thread's two channels. Requests and answers carry a number, so an
// answer that came too late for its request is never taken for the next one;
// a hold taken for a request given up on is given back, since the controller
// counts it as not held.
struct Caffeine::Holder {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::deque<std::pair<std::uint64_t, bool>> requests;
  std::deque<std::pair<std::uint64_t, std::optional<std::string>>> answers;
  std::set<std::uint64_t> given_up;
  std::uint64_t next = 0;
};

Caffeine::Caffeine(const base::Clock& clock, std::unique_ptr<Shared> shared)
    : clock_(clock),
      shared_(std::move(shared)),
      life_(std::make_shared<Life>()),
      holder_(std::make_shared<Holder>()) {}

std::shared_ptr<Caffeine> Caffeine::solo(std::string name, const base::Clock& clock) {
  return build(std::make_unique<SystemHold>(std::move(name)), std::nullopt, clock);
}

std::shared_ptr<Caffeine> Caffeine::shared(std::string name,
                                           std::optional<std::filesystem::path> path,
                                           const base::Clock& clock) {
  return build(std::make_unique<SystemHold>(std::move(name)), std::move(path), clock);
}

std::shared_ptr<Caffeine> Caffeine::build(std::unique_ptr<OsHold> hold,
                                          std::optional<std::filesystem::path> path,
                                          const base::Clock& clock) {
  std::unique_ptr<Shared> shared;
  if (path) {
    shared = std::make_unique<Shared>();
    shared->path = std::move(*path);
  }
  std::shared_ptr<Caffeine> c(new Caffeine(clock, std::move(shared)));
  c->threads_.push_back(base::spawn_named(
      "caffeine", [holder = c->holder_, hold = std::shared_ptr<OsHold>(std::move(hold))] {
        std::unique_lock lock(holder->mu);
        for (;;) {
          holder->cv.wait(lock, [&] { return holder->closed || !holder->requests.empty(); });
          if (holder->requests.empty()) break;  // closed: the controller is gone
          auto [number, on] = holder->requests.front();
          holder->requests.pop_front();
          lock.unlock();
          std::optional<std::string> answer;
          if (on)
            answer = hold->acquire();
          else
            hold->release();
          lock.lock();
          if (holder->given_up.erase(number)) {
            if (on && !answer) {
              lock.unlock();
              hold->release();
              lock.lock();
            }
            continue;
          }
          holder->answers.emplace_back(number, std::move(answer));
          holder->cv.notify_all();
        }
        lock.unlock();
        hold->release();
      }));
  if (c->shared_) {
    c->follow_file();
    std::weak_ptr<Caffeine> weak = c;
    c->threads_.push_back(
        base::spawn_named("caffeine-shared", [weak] { watch(weak, kPollPeriod); }));
  }
  return c;
}

Caffeine::~Caffeine() {
  life_->end();
  {
    std::lock_guard lock(holder_->mu);
    holder_->closed = true;
    holder_->cv.notify_all();
  }
  std::lock_guard lock(threads_mu_);
  for (auto& t : threads_) {
    // The last reference may go on one of our own threads (a deadline or
    // the poll): that thread only ends after this.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else if (t.joinable())
      t.join();
  }
}

std::optional<std::string> Caffeine::os(bool on) {
  std::lock_guard answer_lock(answer_mu_);
  std::unique_lock lock(holder_->mu);
  if (holder_->closed) return "sending on a closed channel";
  const std::uint64_t number = ++holder_->next;
  holder_->requests.emplace_back(number, on);
  holder_->cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    if (!holder_->answers.empty()) {
      auto answer = std::move(holder_->answers.front().second);
      holder_->answers.pop_front();
      return answer;
    }
    if (holder_->cv.wait_until(lock, until) == std::cv_status::timeout &&
        holder_->answers.empty()) {
      holder_->given_up.insert(number);
      return "caffeine thread did not answer";
    }
  }
}

Status Caffeine::activate(std::optional<std::uint32_t> minutes) {
  std::optional<base::Clock::Wall> deadline;
  if (minutes && *minutes > 0) deadline = later(clock_.wall(), std::chrono::minutes(*minutes));
  return apply(true, deadline, true);
}

Status Caffeine::deactivate() { return apply(false, std::nullopt, true); }

Status Caffeine::status() const {
  std::lock_guard lock(state_mu_);
  return status_at(state_, clock_.monotonic());
}

void Caffeine::on_change(Callback callback) {
  std::lock_guard lock(callback_mu_);
  callback_ = std::move(callback);
}

Status Caffeine::apply(bool on, std::optional<base::Clock::Wall> deadline, bool write) {
  Status status;
  {
    std::lock_guard lock(state_mu_);
    ++state_.generation;
    state_.error.reset();
    if (write && shared_) write_switch(on, deadline, state_);
    if (on) {
      bool ok = true;
      if (!state_.held) {
        if (auto failed = os(true)) {
          state_.error = std::move(failed);
          state_.deadline.reset();
          ok = false;
        } else {
          state_.held = true;
        }
      }
      if (ok && !deadline) {
        state_.deadline.reset();
      } else if (ok) {
        auto left = std::max(std::chrono::nanoseconds::zero(),
                             std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 *deadline - clock_.wall()));
        state_.deadline = later(clock_.monotonic(), left);
      }
    } else {
      if (state_.held) {
        (void)os(false);
        state_.held = false;
      }
      state_.deadline.reset();
    }
    if (state_.deadline)
      set_deadline(std::pair(state_.generation, *state_.deadline));
    else
      set_deadline(std::nullopt);
    status = status_at(state_, clock_.monotonic());
  }
  std::lock_guard lock(callback_mu_);
  if (callback_) callback_(status);
  return status;
}

void Caffeine::set_deadline(std::optional<std::pair<std::uint64_t, base::Clock::Monotonic>> due) {
  {
    std::lock_guard lock(life_->mu);
    life_->due = due;
    life_->cv.notify_all();
  }
  if (!due) return;
  std::lock_guard lock(threads_mu_);
  if (timer_started_) return;
  timer_started_ = true;
  threads_.push_back(
      base::spawn_named("caffeine-timer", [weak = weak_from_this(), life = life_, &clock = clock_] {
        std::unique_lock lock(life->mu);
        // The life is looked at before the clock: once it has ended, the
        // controller (and the clock it was given) may be gone.
        while (!life->ended) {
          if (!life->due) {
            life->cv.wait(lock);
            continue;
          }
          const auto [generation, at] = *life->due;
          if (!clock.wait_until(lock, life->cv, at)) continue;  // woken early: look again
          if (life->ended || life->due != std::pair(generation, at)) continue;
          life->due.reset();
          lock.unlock();
          if (auto c = weak.lock()) c->deadline_passed(generation);
          lock.lock();
        }
      }));
}

void Caffeine::deadline_passed(std::uint64_t generation) {
  {
    std::lock_guard state_lock(state_mu_);
    if (state_.generation != generation || !state_.held) return;
  }
  // No write: the file's line has the same deadline, so every follower
  // turns off at it on its own.
  apply(false, std::nullopt, false);
}

void Caffeine::follow_file() {
  if (!shared_) return;
  // The file is read with no lock held: the main thread takes `last_mu`
  // (under the state lock) to write the switch, and a read, however slow,
  // must never hold it up. A write of ours while the file was read makes
  // the reading stale; the next poll reads again.
  std::uint64_t writes = 0;
  {
    std::lock_guard lock(shared_->last_mu);
    writes = shared_->writes;
  }
  auto read = read_switch(shared_->path, kSwitchMaxBytes);
  if (!read || !base::utf8::valid(*read)) return;
  std::string text;
  {
    std::lock_guard lock(shared_->last_mu);
    if (shared_->writes != writes || shared_->last == *read) return;
    shared_->last = *read;  // news once, valid or not
    text = std::move(*read);
  }
  auto line = parse_switch(text);
  if (!line) return;
  auto off_if_held = [&] {
    bool held;
    {
      std::lock_guard lock(state_mu_);
      held = state_.held;
    }
    if (held) apply(false, std::nullopt, false);
  };
  if (!line->on) return off_if_held();
  if (!line->deadline) {
    apply(true, std::nullopt, false);
    return;
  }
  const base::Clock::Wall deadline = later(base::Clock::Wall{}, *line->deadline);
  if (deadline <= clock_.wall()) return off_if_held();
  apply(true, deadline, false);
}

void watch(std::weak_ptr<Caffeine> controller, std::chrono::milliseconds period) {
  std::shared_ptr<Caffeine::Life> life;
  const base::Clock* clock = nullptr;
  if (auto c = controller.lock()) {
    life = c->life_;
    clock = &c->clock_;
  } else {
    return;
  }
  // The controller's last reference may go on this thread, at the end of a
  // round: it then ends here and its clock may go with its owner at once, so
  // the life is looked at before the clock is.
  while (!life->over() && life->sleep_until(*clock, clock->monotonic() + period)) {
    auto c = controller.lock();
    if (!c) return;
    c->follow_file();
  }
}

}  // namespace vsl_caffeine
