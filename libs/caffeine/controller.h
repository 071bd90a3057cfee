#pragma once
// Keep-awake: a controller that keeps the display from sleeping while the
// person is idle, until it is turned off or until a deadline. Solo, it
// belongs to this program; shared, it follows a switch file in the person's
// home that every program of the same user using this library reads and
// writes, so turning keep-awake on or off in one turns it on or off in all.
//
// Threads: the hold thread ("caffeine") owns the system hold; the poll thread
// ("caffeine-shared") reads the switch file every 500 ms; the timer thread
// ("caffeine-timer", from the first timed activation) ends a hold at its
// deadline, one thread for every deadline there is. Locks: the state lock, then inside it the
// switch file's `last` lock (when writing) and the answer lock; the callback
// lock only after the state lock is released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace power {
class ScreenSaverHold;
}

namespace vsl_caffeine {

struct Status {
  bool active = false;
  std::optional<std::uint64_t> remaining_s = {};  // whole seconds left, rounded up
  std::string label = {};                         // "" inactive, "∞" without deadline, else "15m"…
  std::optional<std::string> error = {};          // what went wrong in the last change

  // {"active", "remaining_s", "label", "error"} in that order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const Status&) const = default;
};

// A power hold of the system.
class OsHold {
 public:
  virtual ~OsHold() = default;
  // Nothing on success, else the error text.
  virtual std::optional<std::string> acquire() = 0;
  virtual void release() = 0;
};

// The display hold: an inhibit of the session's screen saver, named `name`.
class SystemHold final : public OsHold {
 public:
  explicit SystemHold(std::string name);
  ~SystemHold() override;
  std::optional<std::string> acquire() override;
  void release() override;

 private:
  std::unique_ptr<power::ScreenSaverHold> hold_;
};

struct State {
  std::optional<std::string> error = {};
  std::optional<base::Clock::Monotonic> deadline = {};
  std::uint64_t generation = 0;
  bool held = false;
};

struct Shared {
  std::filesystem::path path;
  std::mutex last_mu;
  std::optional<std::string> last;  // the switch text last read or written here
  std::uint64_t writes = 0;         // switch writes of this controller so far
};

// The switch file: "vsl-caffeine/switch" in the person's data folder
// ($XDG_DATA_HOME when it is an absolute path, else "<HOME>/.local/share");
// none when neither is known. Every program of this library finds it here.
// A switch an earlier version kept under "<HOME>/Library/Application
// Support/vsl-caffeine" is moved here first, once, and its folders removed.
std::optional<std::filesystem::path> shared_switch_path();
// The remaining-time label: "∞" for none, else "45s", "1m", "1h", "1h30".
std::string label(std::optional<std::chrono::nanoseconds> remaining);
Status status_at(const State& state, base::Clock::Monotonic now);

// The switch's text when the path names a regular file of at most `max`
// bytes; none for anything else. Opened so that it cannot block: a FIFO or
// a device put at the path is refused, not waited on.
std::optional<std::string> read_switch(const std::filesystem::path& path, std::size_t max);

// An unsigned 64-bit decimal number, with an optional leading "+".
std::optional<std::uint64_t> whole_number(std::string_view text);

// A switch line read as the followers read it.
struct SwitchLine {
  bool on = false;
  std::optional<std::chrono::milliseconds> deadline = {};  // since the Unix epoch
};
// None when the first word is neither "on" nor "off", or the deadline is not
// an unsigned decimal number (an optional leading "+").
std::optional<SwitchLine> parse_switch(std::string_view text);

class Caffeine : public std::enable_shared_from_this<Caffeine> {
 public:
  using Callback = std::function<void(const Status&)>;

  static std::shared_ptr<Caffeine> solo(std::string name,
                                        const base::Clock& clock = base::SystemClock::instance());
  static std::shared_ptr<Caffeine> shared(std::string name,
                                          std::optional<std::filesystem::path> path,
                                          const base::Clock& clock = base::SystemClock::instance());
  static std::shared_ptr<Caffeine> build(std::unique_ptr<OsHold> hold,
                                         std::optional<std::filesystem::path> path,
                                         const base::Clock& clock = base::SystemClock::instance());
  ~Caffeine();

  // Keeps awake; none or 0 minutes means without end. Writes the switch file.
  Status activate(std::optional<std::uint32_t> minutes);
  // Stops keeping awake. Writes the switch file.
  Status deactivate();
  Status status() const;
  // The one change callback; a new one replaces the old. It runs on the
  // thread that made the change and must not change the controller.
  void on_change(Callback callback);

  // The one operation that changes anything.
  Status apply(bool on, std::optional<base::Clock::Wall> deadline, bool write);
  // Reads the switch file and applies what changed (shared mode only).
  void follow_file();
  // One request to the hold thread: nothing, or the error text.
  std::optional<std::string> os(bool on);

  bool is_shared() const { return shared_ != nullptr; }

  struct Life;   // what the threads wait on, so they end with the controller
  struct Holder;  // the hold thread's channel

 private:
  Caffeine(const base::Clock& clock, std::unique_ptr<Shared> shared);
  void write_switch(bool on, std::optional<base::Clock::Wall> deadline, State& state);
  // The timer's deadline: the generation that set it and its instant, or none.
  void set_deadline(std::optional<std::pair<std::uint64_t, base::Clock::Monotonic>> due);
  // Ends the hold if `generation` is still the newest change.
  void deadline_passed(std::uint64_t generation);
  friend void watch(std::weak_ptr<Caffeine> controller, std::chrono::milliseconds period);

  const base::Clock& clock_;
  std::unique_ptr<Shared> shared_;
  std::shared_ptr<Life> life_;
  std::shared_ptr<Holder> holder_;
  std::mutex answer_mu_;
  mutable std::mutex state_mu_;
  State state_;
  std::mutex callback_mu_;
  Callback callback_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;  // hold, poll and timer threads
  bool timer_started_ = false;
};

// The poll loop: every `period`, while the controller exists, follow the file.
void watch(std::weak_ptr<Caffeine> controller, std::chrono::milliseconds period);

}  // namespace vsl_caffeine
