#pragma once
// The terminal settings store: loads, changes and watches `config.json`.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "settings/io.h"
#include "settings/watch.h"

namespace vsl_settings {

// The normalised settings of the file at `path`. When the file is missing, an
// older file at `older` seeds it once. A file that exists but is not a JSON
// object gives the defaults and is left untouched.
nlohmann::json load_from(const std::filesystem::path& path, const std::filesystem::path& older);

// One read-change-write of the file: the members of `patch` (an object)
// replace those of the file, the keys written are stored normalised, and the
// full normalised settings are returned. A file that exists but cannot be read
// as a JSON object is never overwritten: that is an error. The caller holds the
// lock file.
base::Result<nlohmann::json> update_at(const std::filesystem::path& path,
                                       const std::filesystem::path& older,
                                       const nlohmann::json& patch);

class Store {
 public:
  Store(std::filesystem::path path, std::filesystem::path older,
        std::chrono::milliseconds lock_wait = kLockWait);

  // A store over `path()` and the older file `dir_named()/config.json`.
  static std::shared_ptr<Store> shared();

  // Reads the file on every call.
  nlohmann::json load() const { return load_from(path_, older_); }

  // Changes the file under the lock file and remembers the result, so the
  // watcher does not report this process's own change.
  base::Result<nlohmann::json> update(const nlohmann::json& patch);

  // Polls the file every `interval` on the thread "vsl-settings-watch" and
  // calls `on_change` (on that thread) with each new distinct normalised result.
  Watch watch_every(std::chrono::milliseconds interval, Watcher::Callback on_change);

  std::optional<nlohmann::json> last_known() const;
  const std::filesystem::path& settings_path() const { return path_; }
  const std::filesystem::path& older_path() const { return older_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path older_;
  std::chrono::milliseconds lock_wait_;
  std::shared_ptr<KnownSettings> known_ = std::make_shared<KnownSettings>();
  std::mutex update_mu_;
};

}  // namespace vsl_settings
