/*
 * Loads, patches and watches the settings file. Plain reads go through load_from without a lock,
 * while Store::update takes the store's mutex, the lock file and the mutex of the known settings,
 * in that order, before it runs update_at. The known settings are shared with the watcher thread,
 * so a result remembered by an update compares equal when the watcher reads the file afterwards.
 */
#include "settings/store.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/thread.h"
#include "settings/normalize.h"
#include "settings/paths.h"

namespace vsl_settings {
namespace fs = std::filesystem;
using nlohmann::json;

json load_from(const fs::path& path, const fs::path& older) {
  if (auto current = read_raw(path)) return normalize(*current);
  if (!stamp_of(path)) {
    if (auto old = read_raw(older)) {
      json seeded = normalize(*old);
      (void)save_to(path, seeded);  // a copy that cannot be written is made again next time
      return seeded;
    }
  }
  return normalize(json::object());
}

base::Result<json> update_at(const fs::path& path, const fs::path& older, const json& patch) {
  (void)load_from(path, older);  // seeds a missing file from the older one

  json current = json::object();
  if (auto read = read_object(path)) {
    current = std::move(*read);
  } else if (stamp_of(path)) {
    // Writing now would replace the person's file with defaults and the patch.
    return base::fail("The terminal settings were not changed, so that {} stays as it is: {}",
                      path.string(), read.error());
  }
  if (!patch.is_object()) return normalize(current);

  std::vector<std::string> keys;
  bool profile_keys = false;
  for (const auto& [key, value] : patch.items()) {
    keys.push_back(key);  // items() of a json object run in ascending key order
    profile_keys = profile_keys || key == "profiles" || key == "active_profile";
  }
  // The active name is normalised against the profile list, so a patch of either key can change
  // the other; both are stored. A key listed twice is just assigned the same value again.
  if (profile_keys) {
    keys.push_back("profiles");
    keys.push_back("active_profile");
  }
  // The patch goes over the file's own content, not over normalised settings, so defaults for keys
  // the file lacks are not written into it.
  for (const auto& [key, value] : patch.items()) current[key] = value;

  json settings = normalize(current);
  for (const auto& key : keys) {
    if (auto it = settings.find(key); it != settings.end())
      current[key] = *it;
    else
      current.erase(key);
  }
  current.erase("theme");
  current.erase("shell_ansi_map");

  if (auto saved = save_to(path, current); !saved) return std::unexpected(saved.error());
  return settings;
}

Store::Store(fs::path path, fs::path older, std::chrono::milliseconds lock_wait)
    : path_(std::move(path)), older_(std::move(older)), lock_wait_(lock_wait) {}

std::shared_ptr<Store> Store::shared() {
  return std::make_shared<Store>(vsl_settings::path(), dir_named() / "config.json");
}

base::Result<json> Store::update(const json& patch) {
  // The lock file is waited for before the known settings are locked, so last_known() and the
  // watcher are not held up while another process has the file.
  std::lock_guard update_lock(update_mu_);
  auto file_lock = lock_file(path_, lock_wait_);
  if (!file_lock) return std::unexpected(file_lock.error());
  std::lock_guard known_lock(known_->mu);
  auto result = update_at(path_, older_, patch);
  if (result) known_->settings = *result;
  return result;
}

std::optional<json> Store::last_known() const {
  std::lock_guard lock(known_->mu);
  return known_->settings;
}

Watch Store::watch_every(std::chrono::milliseconds interval, Watcher::Callback on_change) {
  auto stop = std::make_shared<Watch::Stop>();
  // The thread shares ownership of the watcher and holds no pointer to this store, so it can
  // outlive it.
  auto watcher = std::make_shared<Watcher>(path_, older_, known_, std::move(on_change));
  try {
    std::thread thread = base::spawn_named("vsl-settings-watch", [stop, watcher, interval] {
      for (;;) {
        {
          std::unique_lock lock(stop->mu);
          // Closing wakes the wait at once, however long the interval; a plain timeout yields
          // false and leads to a check, made after this lock is released.
          if (stop->cv.wait_for(lock, interval, [&] { return stop->closed; })) return;
        }
        watcher->check();
      }
    });
    return Watch(std::move(stop), std::move(thread));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "spawn settings watch: %s\n", e.what());
    std::abort();
  }
}

}  // namespace vsl_settings
