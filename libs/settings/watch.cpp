#include "settings/watch.h"

#include "settings/normalize.h"
#include "settings/store.h"

namespace vsl_settings {

Watcher::Watcher(std::filesystem::path path, const std::filesystem::path& older,
                 std::shared_ptr<KnownSettings> known, Callback on_change)
    : path_(std::move(path)), known_(std::move(known)), on_change_(std::move(on_change)) {
  {
    std::lock_guard lock(known_->mu);
    if (!known_->settings) known_->settings = load_from(path_, older);
  }
  stamp_ = stamp_of(path_);
}

bool Watcher::check() {
  nlohmann::json settings;
  {
    // Read under the lock this process's own updates hold while they write,
    // so a read from before an update can never replace what it wrote.
    std::lock_guard lock(known_->mu);
    std::optional<Stamp> now = stamp_of(path_);
    if (now == stamp_) return false;
    std::optional<nlohmann::json> raw = read_raw(path_);
    if (!raw) return false;  // retried on the next pass, as the stamp is not recorded
    stamp_ = now;
    settings = normalize(*raw);
    if (known_->settings && *known_->settings == settings) return false;
    known_->settings = settings;
  }
  on_change_(settings);
  return true;
}

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    end();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Watch::end() {
  if (stop_) {
    {
      std::lock_guard lock(stop_->mu);
      stop_->closed = true;
    }
    stop_->cv.notify_all();
    stop_.reset();
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void Watch::forever() {
  stop_.reset();  // the thread keeps its own end of the channel, which is never closed
  if (thread_.joinable()) thread_.detach();
}

}  // namespace vsl_settings
