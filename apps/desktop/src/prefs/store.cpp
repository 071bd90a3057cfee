#include "prefs/store.h"

#include <map>
#include <memory>
#include <mutex>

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

void save_unlocked(const std::filesystem::path& path, const Prefs& prefs) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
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
  std::lock_guard hold(lock_for(path_));
  save_unlocked(path_, prefs);
}

Prefs Store::edit(const std::function<void(Prefs&)>& change) const {
  std::lock_guard hold(lock_for(path_));
  Prefs p = load();
  change(p);
  save_unlocked(path_, p);
  return p;
}

}  // namespace prefs
