#include "prefs/store.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file.h"

namespace prefs {
namespace {

// One mutex per file, shared by every Store of that path in this process, so
// that a save cannot land between another edit's load and its save.
std::mutex& lock_for(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  std::lock_guard hold(registry_mutex);
  auto& m = registry[(ec ? path : key).string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Holds the in-process mutex and then the lock file beside prefs.json, which
// keeps another process of the app (the old one still quitting after a
// restart) out of the same read-change-write.
class Turn {
 public:
  explicit Turn(const std::filesystem::path& path) : hold_(lock_for(path)) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Without the lock file the change still goes through: losing it for sure
    // is worse than the small chance of a race with another process.
    auto lock = base::FileLock::acquire(path.string() + ".lock", kLockWait);
    if (lock) file_lock_.emplace(std::move(*lock));
  }

 private:
  static constexpr std::chrono::seconds kLockWait{5};
  std::lock_guard<std::mutex> hold_;
  std::optional<base::FileLock> file_lock_;
};

void save_unlocked(const std::filesystem::path& path, const Prefs& prefs) {
  // A unique temporary name per write, renamed over the file; a failure
  // leaves the old file in place.
  (void)base::write_whole(path, write(prefs));
}

}  // namespace

Prefs Store::load() const {
  auto text = base::read_file(path_, kMaxFile);
  if (!text) return Prefs{};
  return read(*text).value_or(Prefs{});
}

void Store::save(const Prefs& prefs) const {
  Turn turn(path_);
  save_unlocked(path_, prefs);
}

Prefs Store::edit(const std::function<void(Prefs&)>& change) const {
  Turn turn(path_);
  Prefs p = load();
  change(p);
  save_unlocked(path_, p);
  return p;
}

}  // namespace prefs
