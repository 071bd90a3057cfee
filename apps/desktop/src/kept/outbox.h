#pragma once
// What an attached view sends to its keeper host leaves through a bounded
// queue of its own, written by a thread of its own, so the thread that takes
// the page's commands never waits on a host. A host that leaves a write
// unfinished for `kStuckAfter`, or lets the queue fill, is stuck: the view is
// told ({"t":"stuck","stuck":true}), further sends are refused until it
// drains again ({"t":"stuck","stuck":false}); its session is left running.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "keeper/client.h"

namespace kept {

inline constexpr std::size_t kOutboxBytes = 1 << 20;
inline constexpr std::chrono::milliseconds kStuckAfter{3000};
inline constexpr const char* kStuckWords = "That terminal's host is not reading what it is sent.";

class Outbox {
 public:
  // `said(stuck)` is called on a thread of the outbox when the host becomes
  // stuck or drains again.
  Outbox(std::shared_ptr<vsl_keeper::client::Conn> conn, std::function<void(bool stuck)> said);
  // Stops the writer; what is still queued is dropped.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  base::Status send(const nlohmann::json& message);
  base::Status input(std::string bytes);
  bool stuck() const;
  // Waits, at most `limit`, until everything queued so far is written, so a
  // request made on the connection itself comes after it (a copy after the
  // selection it copies). False when the time ran out or the host is stuck.
  bool written(std::chrono::milliseconds limit);

 private:
  struct Item {
    bool raw = false;
    std::string bytes;  // raw input
    nlohmann::json message;
    std::size_t size = 0;
    bool counted = true;  // held to the bound (all but a lone item larger than it)
  };
  struct State;
  base::Status queue(Item item);
  static void write_loop(std::shared_ptr<State> state, std::shared_ptr<vsl_keeper::client::Conn> conn);
  static void watch_loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread writer_, watch_;
};

// For tests: the time a write may take before its host counts as stuck.
void set_stuck_after_for_tests(std::chrono::milliseconds after);

}  // namespace kept
