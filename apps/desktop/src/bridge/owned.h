#pragma once
// Things a page makes and later names by id (fetches, downloads, dictation
// sessions): each is kept with the page that made it, and a command that
// names an id acts only when the calling page is that page, so one page can
// never cancel, read or stop what another page started.
//
// The maker is the calling web view together with the origin of the page it
// showed then: a later page of another origin in the same window, or any
// page in another window, is someone else.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "dispatch/call.h"

namespace bridge {

struct Maker {
  std::string webview;
  std::string origin;  // "null" for a page without an origin of its own
  friend bool operator==(const Maker&, const Maker&) = default;
};

Maker maker_of(const desktop_main::Caller& caller);

// Ids and what they stand for, behind one lock held for one look-up or change.
template <class T>
class Owned {
 public:
  void add(std::uint64_t id, Maker maker, T value) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(id, std::pair{std::move(maker), std::move(value)});
  }
  // A copy of the item, when `maker` made it.
  std::optional<T> find(std::uint64_t id, const Maker& maker) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end() || !(it->second.first == maker)) return std::nullopt;
    return it->second.second;
  }
  // Removes and gives the item, when `maker` made it; another page's item stays.
  std::optional<T> take(std::uint64_t id, const Maker& maker) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end() || !(it->second.first == maker)) return std::nullopt;
    T value = std::move(it->second.second);
    items_.erase(it);
    return value;
  }
  // The item's end, whoever asks (the app's own clean-up when it finishes).
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    items_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::pair<Maker, T>> items_;
};

}  // namespace bridge
