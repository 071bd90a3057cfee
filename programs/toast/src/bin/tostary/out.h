#pragma once
// The bounded output queue and its writer thread "tostary-out", the only
// writer of standard output.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tostary {

// Set on the serve thread only: the one thread that may wait for room.
extern thread_local bool WAITS;

inline constexpr std::uint64_t kDropAt = 4096;  // pending lines at which others drop
inline constexpr std::uint64_t kWaitAt = 3840;  // pending lines at which the waiter waits

struct Queue;

class Out {
 public:
  explicit Out(std::shared_ptr<Queue> q) : q_(std::move(q)) {}
  // Queues one line, or drops and counts it.
  void line(std::string line) const;
  // Queues the line and then an exit request with `status`, with no room test;
  // the status also stands when writing the line fails.
  void line_then_exit(std::string line, int status) const;
  // Writes what is queued for at most about half a second, then ends the process with 0.
  [[noreturn]] void exit_soon() const;

 private:
  std::shared_ptr<Queue> q_;
};

// "{n} event(s) dropped: stdout was not read" as an error line.
std::string dropped_report(std::uint64_t n);

// Creates the queue and starts the writer on file descriptor `fd`. A write
// that fails ends the process with `write_failure`, or with a higher status
// asked for before it.
Out writer(int fd = 1, int write_failure = 0);

}  // namespace tostary
