#pragma once
// Exactly one report for every posted card: the callbacks report what the
// person did; letting go of a note nobody acted on is explained by what the
// letting thread was doing (DOING).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/event.h"

namespace toast::protocol {

using Sink = std::shared_ptr<const std::function<void(Event)>>;

// The cards that are still posted, in posting order; an id occurs once.
struct Live {
  std::mutex mu;
  std::vector<std::pair<std::string, std::uint64_t>> entries;

  // Under `mu`.
  std::optional<std::uint64_t> serial_of(const std::string& id) const;
  // Under `mu`: updates the serial of a tracked id in place, else appends.
  void record(const std::string& id, std::uint64_t serial);
};

// What the current thread is doing, for the end of a tracker.
struct Doing {
  enum class What { Idle, Closing, Posting };
  What what = What::Idle;
  std::uint64_t serial = 0;
};

namespace doing {
// Sets DOING for the current thread and puts the previous value back when it
// goes out of scope.
class Reset {
 public:
  explicit Reset(Doing now);
  ~Reset();
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

 private:
  Doing previous_;
};
Doing current();
}  // namespace doing

class Tracker {
 public:
  Tracker(std::string id, Sink sink, std::shared_ptr<Live> live, std::uint64_t serial);
  ~Tracker();  // the end of the card: reports how it went when nobody acted
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Reports `event` unless a report was made already.
  void resolve(Event event);
  const std::string& id() const { return id_; }

 private:
  std::string id_;
  Sink sink_;
  std::shared_ptr<Live> live_;
  std::uint64_t serial_;
  std::atomic<bool> resolved_{false};
};

}  // namespace toast::protocol
