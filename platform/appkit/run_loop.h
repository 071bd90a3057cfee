#pragma once
// The main run loop over GLib's default main context. One turn of the loop:
// the before-waiting observers, then the wait (as long as no source is ready),
// then the after-waiting observers, then the ready sources are dispatched.
// Observers, timers and sources are main-thread objects; `wake_up` and
// `RunLoopSource::signal` may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace appkit {

// True on the process's main thread (the thread whose id is the process id).
bool is_main_thread();

enum Activity : unsigned { kAfterWaiting = 1u << 0, kBeforeWaiting = 1u << 1, kExit = 1u << 2 };

// Adds an observer for the activities in `mask`; observers run in ascending
// `order` (ties in the order they were added). They stay for the process's life.
void add_observer(unsigned mask, std::int64_t order, std::function<void(Activity)> callout);

// Ends the current or the next wait of the main loop at once. Any thread.
void wake_up();

// Runs one turn; `may_block` false turns the wait into a look.
void run_once(bool may_block);

// Runs turns until `stop_running` is called; fires the exit observers at the end.
void run();
// Makes `run` return after the current turn. Any thread.
void stop_running();

// Seconds on the monotonic clock: the time base of timer fire dates.
double absolute_time_now();

// A repeating timer on the main loop: it fires when its fire date is reached
// and, with its tiny interval, keeps firing every turn while the date lies in
// the past. Its callout does nothing; firing wakes the loop.
class RunLoopTimer {
 public:
  RunLoopTimer();
  ~RunLoopTimer();
  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;
  // Seconds on `absolute_time_now`'s clock; -DBL_MAX fires now, DBL_MAX never.
  void set_next_fire_date(double date);
  double next_fire_date() const { return fire_date_; }
  // How often it fired (for tests and diagnostics).
  std::uint64_t fired() const;

  struct Source;

 private:
  Source* source_;
  double fire_date_;
};

// A source that is signalled from any thread; its perform callout runs on the
// main thread in the next turn.
class RunLoopSource {
 public:
  explicit RunLoopSource(std::function<void()> perform);
  ~RunLoopSource();
  RunLoopSource(const RunLoopSource&) = delete;
  RunLoopSource& operator=(const RunLoopSource&) = delete;
  void signal();

  struct Source;

 private:
  Source* source_;
};

}  // namespace appkit
