#include "prefs/store.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file.h"

namespace prefs {
namespace {

namespace fs = std::filesystem;

// What this process shares about one file between every Store of its path.
struct Shared {
  // Held across a load, change and save, so that a save cannot land between
  // another edit's load and its save.
  std::mutex mu;
  // Whether a turn holding the lock file has removed the temporaries that
  // writes cut short by an earlier run left.
  std::atomic<bool> tidied{false};
};

Shared& shared_for(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<Shared>> registry;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  std::lock_guard hold(registry_mutex);
  auto& s = registry[(ec ? path : key).string()];
  if (!s) s = std::make_unique<Shared>();
  return *s;
}

// Holds the in-process mutex and then the lock file beside prefs.json, which
// keeps another process of the app (the old one still quitting after a
// restart) out of the same read-change-write.
class Turn {
 public:
  explicit Turn(const fs::path& path) : shared_(shared_for(path)), hold_(shared_.mu) {
    // The data folder holds what the person chose and where: theirs alone.
    if (path.has_parent_path()) (void)base::make_private_folder(path.parent_path());
    // Without the lock file the change still goes through: losing it for sure
    // is worse than the small chance of a race with another process.
    auto lock = base::FileLock::acquire(path.string() + ".lock", kLockWait);
    if (!lock) return;
    file_lock_.emplace(std::move(*lock));
    // Writers hold this lock, so no temporary file now is in use (one that
    // waited past its limit writes without it, and at worst loses that write).
    // A file an earlier version left readable by others is narrowed too,
    // though a load never writes it.
    if (!shared_.tidied.exchange(true)) {
      (void)base::remove_temporaries(path);
      base::narrow(path);
    }
  }

 private:
  static constexpr std::chrono::seconds kLockWait{5};
  Shared& shared_;
  std::lock_guard<std::mutex> hold_;
  std::optional<base::FileLock> file_lock_;
};

struct Found {
  std::optional<Prefs> prefs;  // none: missing or unreadable
  bool unreadable = false;     // there, but holds no record
};

Found look(const fs::path& path) {
  auto text = base::read_file(path, Store::kMaxFile);
  if (text) {
    auto prefs = read(*text);
    return {prefs, !prefs};
  }
  // A file too large to read is there all the same; a missing one, a folder
  // in its place or a read that failed for want of resources is left alone.
  std::error_code ec;
  bool too_large = fs::symlink_status(path, ec).type() == fs::file_type::regular &&
                   fs::file_size(path, ec) > Store::kMaxFile && !ec;
  return {std::nullopt, too_large};
}

// The record under the turn's lock; an unreadable file is moved aside first
// and `moved` names where it went.
Prefs load_in_turn(const fs::path& path, std::optional<fs::path>& moved) {
  Found found = look(path);
  if (found.unreadable) {
    // When it cannot move, no save can replace it either: both need the folder.
    if (auto to = base::set_aside(path, ".unread")) moved = *to;
  }
  return found.prefs.value_or(Prefs{});
}

void save_in_turn(const fs::path& path, const Prefs& prefs) {
  // A unique temporary name per write, renamed over the file; a failure
  // leaves the old file in place.
  (void)base::write_whole(path, write(prefs), 0600);
}

}  // namespace

Prefs Store::load() const {
  Found found = look(path_);
  if (!found.unreadable && shared_for(path_).tidied) return found.prefs.value_or(Prefs{});
  // The first load of the process, or a file to move aside: again in a turn.
  std::optional<fs::path> moved;
  Prefs prefs;
  {
    Turn turn(path_);
    prefs = load_in_turn(path_, moved);
  }
  if (moved && told_) told_(*moved);
  return prefs;
}

void Store::save(const Prefs& prefs) const {
  Turn turn(path_);
  save_in_turn(path_, prefs);
}

Prefs Store::edit(const std::function<void(Prefs&)>& change) const {
  std::optional<fs::path> moved;
  Prefs p;
  {
    Turn turn(path_);
    p = load_in_turn(path_, moved);
    change(p);
    save_in_turn(path_, p);
  }
  if (moved && told_) told_(*moved);
  return p;
}

}  // namespace prefs
