/*
 * Decouples the threads that produce events from a possibly slow standard output. Producers append
 * to a mutex-guarded queue, and one writer thread takes messages in order, writing each line
 * outside the lock. Lines that find no room are counted, and the count is reported as a line of
 * its own. Exit and drain requests travel through the same queue, so they take effect only after
 * the lines ahead of them.
 */
#include "bin/tostary/out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/file.h"
#include "base/thread.h"
#include "bin/tostary/platform.h"
#include "protocol/event.h"

namespace tostary {

thread_local bool WAITS = false;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The writer fulfils the promise when it reaches this message, which tells the waiting thread that
// the earlier lines have been written.
struct Drain {
  std::shared_ptr<std::promise<void>> done;
};
struct ExitRequest {
  int status;
};
using Msg = std::variant<std::string, ExitRequest, Drain>;

struct Queue {
  std::mutex mu;
  std::condition_variable more, room;
  std::deque<Msg> messages;
  // Set when the writer takes a line and cleared when it comes back for the next message, so its
  // age shows how long one write has been stuck.
  std::optional<Clock::time_point> writing_since;
  // Counts only the lines in messages, not exit or drain requests.
  std::uint64_t pending = 0;
  std::uint64_t dropped = 0;
  bool closed = false;
  int fail_status = 0;  // the status a failing write ends the process with

  // Under `mu`.
  void push_line(std::string line) {
    // The report goes in ahead of the new line, so the reader sees the gap where it happened.
    // After 3 drops, one call adds two lines and raises pending by 2.
    if (dropped > 0) {
      messages.emplace_back(dropped_report(std::exchange(dropped, 0)));
      ++pending;
    }
    messages.emplace_back(std::move(line));
    ++pending;
  }
};

std::string dropped_report(std::uint64_t n) {
  return toast::protocol::Event::error(
             fmt::format("{} event{} dropped: stdout was not read", n, n == 1 ? "" : "s"))
      .to_line();
}

void Out::line(std::string line) const {
  std::unique_lock lock(q_->mu);
  if (!WAITS) {
    if (q_->closed || q_->pending >= kDropAt) {
      ++q_->dropped;
      return;
    }
    q_->push_line(std::move(line));
    lock.unlock();
    q_->more.notify_one();
    return;
  }
  for (;;) {
    if (q_->closed) {
      ++q_->dropped;
      return;
    }
    // The waiting thread stops at 3840 while others go on to 4096, which leaves them 256 lines of
    // headroom.
    if (q_->pending < kWaitAt) {
      q_->push_line(std::move(line));
      lock.unlock();
      q_->more.notify_one();
      return;
    }
    if (q_->writing_since) {
      auto waited = Clock::now() - *q_->writing_since;
      // The limit applies to a single write, not to the whole wait: if the current write began 100
      // ms ago, this waits up to 150 ms more, and a new write starts the clock afresh.
      if (waited >= 250ms) {
        ++q_->dropped;
        return;
      }
      q_->room.wait_for(lock, 250ms - waited);
    } else {
      q_->room.wait_for(lock, 250ms);
    }
  }
}

void Out::line_then_exit(std::string line, int status) const {
  {
    std::lock_guard lock(q_->mu);
    q_->fail_status = std::max(q_->fail_status, status);
    if (q_->closed) {
      // The writer is gone and already asked for its exit; make sure this status counts.
      platform::exit(status);
      return;
    }
    // Even when the line is dropped the exit request is still queued, or the process would never
    // end.
    if (q_->pending >= kDropAt) ++q_->dropped;
    else q_->push_line(std::move(line));
    q_->messages.emplace_back(ExitRequest{status});
  }
  q_->more.notify_one();
}

void Out::exit_soon() const {
  const auto deadline = Clock::now() + 500ms;
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(q_->mu);
    q_->messages.emplace_back(Drain{std::move(done)});
  }
  q_->more.notify_one();
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    // Waits in slices of 10 ms because a writer that failed never answers the drain; the checks
    // below notice that, or a write stuck for 500 ms.
    if (future.wait_for(std::min<Clock::duration>(left, 10ms)) == std::future_status::ready) break;
    std::lock_guard lock(q_->mu);
    if (q_->closed || (q_->writing_since && Clock::now() - *q_->writing_since >= 500ms)) break;
  }
  platform::exit(0);
  // The main thread normally ends the process during this sleep; exit_now covers a main loop that
  // does not get to it.
  std::this_thread::sleep_for(2s);
  platform::exit_now(0);
}

namespace {

void write_loop(std::shared_ptr<Queue> q, int fd) {
  for (;;) {
    Msg msg;
    {
      std::unique_lock lock(q->mu);
      q->writing_since.reset();
      for (;;) {
        if (!q->messages.empty()) {
          msg = std::move(q->messages.front());
          q->messages.pop_front();
          if (std::holds_alternative<std::string>(msg)) {
            --q->pending;
            q->writing_since = Clock::now();
          }
          break;
        }
        // With the queue empty no later line would carry the report, so the writer makes one
        // itself. It never entered messages, so pending stays as it is.
        if (q->dropped > 0) {
          q->writing_since = Clock::now();
          msg = dropped_report(std::exchange(q->dropped, 0));
          break;
        }
        q->more.wait(lock);
      }
    }
    q->room.notify_all();
    if (auto* line = std::get_if<std::string>(&msg)) {
      line->push_back('\n');
      if (!base::write_all(fd, *line)) {
        int status;
        {
          std::lock_guard lock(q->mu);
          q->closed = true;
          q->writing_since.reset();
          status = q->fail_status;
        }
        q->room.notify_all();
        platform::exit(status);
        return;
      }
    } else if (auto* drain = std::get_if<Drain>(&msg)) {
      drain->done->set_value();
    } else {
      platform::exit(std::get<ExitRequest>(msg).status);
      return;
    }
  }
}

}  // namespace

Out writer(int fd, int write_failure) {
  auto q = std::make_shared<Queue>();
  q->fail_status = write_failure;
  try {
    base::spawn_named("tostary-out", [q, fd] { write_loop(q, fd); }).detach();
  } catch (...) {
    std::fprintf(stderr, "tostary: can't start the writer thread\n");
    platform::exit_now(101);
  }
  return Out(q);
}

}  // namespace tostary
