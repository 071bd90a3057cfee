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
  // The record a save could not write, newer than the file: loads read it
  // and saves try it again. Under `mu`; `unsaved_set` says whether it is
  // there without taking `mu`.
  std::optional<Prefs> unsaved;
  std::atomic<bool> unsaved_set{false};
  // Whether the failing saves since the file was last written were told.
  std::atomic<bool> failure_told{false};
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

// Writes the record, or keeps it as the unsaved one when it cannot be
// written; under the turn's lock.
base::Status save_in_turn(const fs::path& path, const Prefs& prefs) {
  // A unique temporary name per write, renamed over the file; a failure
  // leaves the old file in place.
  auto written = base::write_whole(path, write(prefs), 0600);
  Shared& shared = shared_for(path);
  if (written) {
    shared.unsaved.reset();
  } else {
    shared.unsaved = prefs;
  }
  shared.unsaved_set = shared.unsaved.has_value();
  return written;
}

// The record to change: the unsaved one when there is one, else the file's.
Prefs current_in_turn(const fs::path& path, std::optional<fs::path>& moved) {
  Shared& shared = shared_for(path);
  if (shared.unsaved) return *shared.unsaved;
  return load_in_turn(path, moved);
}

}  // namespace

Prefs Store::load() const {
  Shared& shared = shared_for(path_);
  if (!shared.unsaved_set) {
    Found found = look(path_);
    if (!found.unreadable && shared.tidied) return found.prefs.value_or(Prefs{});
  }
  // The first load of the process, a file to move aside, or a record not
  // saved yet: in a turn.
  std::optional<fs::path> moved;
  Prefs prefs;
  {
    Turn turn(path_);
    prefs = current_in_turn(path_, moved);
  }
  if (moved && told_) told_(*moved);
  return prefs;
}

void Store::save(const Prefs& prefs) const {
  base::Status written;
  {
    Turn turn(path_);
    written = save_in_turn(path_, prefs);
  }
  after_save(written);
}

Prefs Store::edit(const std::function<void(Prefs&)>& change) const {
  std::optional<fs::path> moved;
  Prefs p;
  base::Status written;
  {
    Turn turn(path_);
    p = current_in_turn(path_, moved);
    change(p);
    written = save_in_turn(path_, p);
  }
  if (moved && told_) told_(*moved);
  after_save(written);
  return p;
}

bool Store::all_saved() const { return !shared_for(path_).unsaved_set; }

void Store::after_save(const base::Status& written) const {
  Shared& shared = shared_for(path_);
  if (written) {
    if (shared.failure_told.exchange(false) && saves_.again) saves_.again();
    return;
  }
  // Told once for a run of failures, by a store that can tell.
  if (saves_.failed && !shared.failure_told.exchange(true)) saves_.failed(written.error());
}

}  // namespace prefs
