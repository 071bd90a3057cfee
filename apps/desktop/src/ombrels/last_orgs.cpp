/*
 * Keeps organisations per server in one map for the whole process. Every access takes the map's
 * lock.
 */
#include "ombrels/last_orgs.h"

#include <map>
#include <mutex>

namespace ombrels::last_orgs {
namespace {

struct Map {
  std::mutex mutex;
  std::map<std::string, std::vector<prefs::Org>> orgs;
};

Map& map() {
  static Map m;
  // Made on first use, which the language keeps to one thread.
  return m;
}

}  // namespace

std::vector<prefs::Org> get(const std::string& origin) {
  auto& m = map();
  std::lock_guard lock(m.mutex);
  auto it = m.orgs.find(origin);
  // Returns a copy, because a reference could change once the lock is released.
  return it == m.orgs.end() ? std::vector<prefs::Org>{} : it->second;
}

void put(const std::string& origin, std::vector<prefs::Org> orgs) {
  auto& m = map();
  std::lock_guard lock(m.mutex);
  m.orgs[origin] = std::move(orgs);
}

void erase(const std::string& origin) {
  auto& m = map();
  std::lock_guard lock(m.mutex);
  m.orgs.erase(origin);
}

}  // namespace ombrels::last_orgs
