#pragma once
// The requests in flight, each under the calling web view's label and the
// page's id for it, kept with the page that made it (bridge::Maker): a
// cancel reaches only what the calling page itself started, in that web
// view, while it still shows a page of the same origin. A second request
// under an id still running takes the id over; the first then finishes on
// its own and its end leaves the second's entry alone.
//
// The lock is held only to put, take or remove one entry; aborting happens
// after it is released.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/api.h"
#include "bridge/owned.h"

namespace api {

// One request of a page: its answer is given once, by its end or by a cancel.
class Flight {
 public:
  explicit Flight(Done done) : done_(std::move(done)) {}
  // Whether the transfer should go on.
  bool going() const { return !stopped_.load(); }
  // Stops the transfer at its next point of waiting and answers "aborted".
  void abort();
  // The transfer's result, unless the request was aborted first.
  void finish(base::Result<Answer> result);

 private:
  friend class Running;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  Done done_;  // empty once answered
  // Under the Running lock: the request has ended, so an entry that comes
  // after its end is not put.
  bool ended_ = false;
};

class Running {
 public:
  using Key = std::pair<std::string, std::uint64_t>;  // web view label, id

  // Counts a new request of the web view; false when it already has `cap`
  // requests running.
  bool begin(const std::string& webview, std::size_t cap);
  // Puts the request under its key, replacing (not aborting) any entry there.
  void put(const Key& key, bridge::Maker maker, std::shared_ptr<Flight> flight);
  // The request's end: its entry goes, if it is still its own, and the web
  // view's count drops.
  void end(const Key& key, const std::shared_ptr<Flight>& flight);
  // Takes the entry under the key when `maker` made it.
  std::shared_ptr<Flight> take(const Key& key, const bridge::Maker& maker);

  std::size_t size() const;
  std::size_t in_flight(const std::string& webview) const;

 private:
  mutable std::mutex mu_;
  std::map<Key, std::pair<bridge::Maker, std::shared_ptr<Flight>>> entries_;
  std::map<std::string, std::size_t> counts_;
};

// The process's requests in flight, made on first use.
Running& running();

}  // namespace api
