/*
 * Keeps the table of posted cards and explains how a card ended. A doing::Reset sets the thread's
 * current activity, and a Tracker destroyed on that thread reads it to choose the report. resolve
 * and the destructor share resolved_, so an event already sent silences the destructor.
 */
#include "protocol/tracker.h"

#include <algorithm>

#include "engine/engine.h"

namespace toast::protocol {
namespace {
thread_local Doing DOING;
}

std::optional<std::uint64_t> Live::serial_of(const std::string& id) const {
  for (const auto& [i, s] : entries)
    if (i == id) return s;
  return std::nullopt;
}

void Live::record(const std::string& id, std::uint64_t serial) {
  for (auto& [i, s] : entries)
    if (i == id) {
      s = serial;
      return;
    }
  entries.emplace_back(id, serial);
}

namespace doing {
Reset::Reset(Doing now) : previous_(DOING) { DOING = now; }
Reset::~Reset() { DOING = previous_; }
Doing current() { return DOING; }
}  // namespace doing

Tracker::Tracker(std::string id, Sink sink, std::shared_ptr<Live> live, std::uint64_t serial)
    : id_(std::move(id)), sink_(std::move(sink)), live_(std::move(live)), serial_(serial) {}

void Tracker::resolve(Event event) {
  // exchange lets just the first of several competing calls through.
  if (!resolved_.exchange(true)) (*sink_)(std::move(event));
}

Tracker::~Tracker() {
  {
    std::lock_guard lock(live_->mu);
    auto s = live_->serial_of(id_);
    // A newer post took over the id: with serial 3 here and 5 in the table, the entry belongs to
    // the other tracker and stays, and nothing is reported.
    if (!s || *s != serial_) return;
    std::erase_if(live_->entries, [&](const auto& e) { return e.first == id_; });
  }
  // The lock is released by now, so the sink may take `mu` itself.
  if (resolved_.load()) return;
  Doing d = doing::current();
  try {
    switch (d.what) {
      case Doing::What::Idle:
        // A card pushed out by a post of another process sharing the corner.
        (*sink_)(Event{Dismiss{id_, engine::letting_go_pushed() ? How::Pushed : How::Timeout}});
        break;
      case Doing::What::Closing: (*sink_)(Event{Dismiss{id_, How::Closed}}); break;
      case Doing::What::Posting:
        if (d.serial == serial_) {
          Error e{"not shown: cards are off or the note is empty", id_, std::nullopt};
          (*sink_)(Event{std::move(e)});
        } else {
          (*sink_)(Event{Dismiss{id_, How::Pushed}});
        }
        break;
    }
  } catch (...) {
    // A report that cannot be made must not end the thread that let the card go.
  }
}

}  // namespace toast::protocol
