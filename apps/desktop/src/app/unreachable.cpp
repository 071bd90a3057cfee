/*
 * Keeps one mutex-guarded map from a server's origin to the time it was first found out of reach,
 * and words the message for that state.
 */
#include "app/unreachable.h"

#include <chrono>
#include <map>
#include <mutex>

namespace app {
namespace {

struct DownSince {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> since;
};

DownSince& down() {
  static DownSince record;
  return record;
}

}  // namespace

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t down_since(const std::string& origin) {
  auto& d = down();
  std::lock_guard lock(d.mutex);
  // try_emplace inserts only when the origin is absent: with 1000 stored, a call at 5000 still
  // returns 1000, until back_up erases the entry.
  return d.since.try_emplace(origin, now_ms()).first->second;
}

void back_up(const std::string& origin) {
  auto& d = down();
  std::lock_guard lock(d.mutex);
  d.since.erase(origin);
}

std::string cannot_reach_words(std::string_view origin) {
  return "Can't reach your Ombrel at " + std::string(origin) + ". Agents already working carry on.";
}

}  // namespace app
