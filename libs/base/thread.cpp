/*
 * Keeps the full names of running threads in one map for the process, keyed by thread id and
 * guarded by one mutex, beside the short name given to the OS. name_this_thread stores the entry
 * and marks a thread_local object whose destructor erases it when the thread ends. The readers
 * lock the same mutex and return copies, so nothing they hand out points into the map.
 */
#include "base/thread.h"

#include <pthread.h>

#include <map>
#include <mutex>

#include "base/utf8.h"

namespace base {
namespace {

// Never destroyed: detached threads may still remove themselves while the
// process exits, after static objects have gone.
std::mutex& registry_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::map<std::thread::id, std::string>& registry() {
  static auto* names = new std::map<std::thread::id, std::string>;
  return *names;
}

// Removes the calling thread from the registry when the thread ends.
struct Registration {
  bool registered = false;
  ~Registration() {
    if (!registered) return;
    std::lock_guard lock(registry_mutex());
    registry().erase(std::this_thread::get_id());
  }
};
thread_local Registration registration;

}  // namespace

std::string os_thread_name(std::string_view name) { return std::string(utf8::cut(name, 15)); }

void name_this_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
  std::lock_guard lock(registry_mutex());
  registry()[std::this_thread::get_id()] = std::string(name);
  // Using the thread_local object here is also what gets its destructor run at thread exit.
  // Without that the entry would stay, and a later thread given the same id would appear under the
  // old name.
  registration.registered = true;
}

std::string this_thread_name() {
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(std::this_thread::get_id());
  return it == registry().end() ? std::string() : it->second;
}

std::vector<std::string> live_thread_names() {
  std::lock_guard lock(registry_mutex());
  std::vector<std::string> out;
  for (const auto& [id, name] : registry()) out.push_back(name);
  return out;
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    name_this_thread(name);
    body();
  });
}

}  // namespace base
