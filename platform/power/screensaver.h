#pragma once
// A hold that keeps the display from sleeping while the person is idle: an
// inhibit of the session bus's screen saver service. The service drops the
// inhibit when its caller's bus connection closes, so the hold keeps its
// connection for as long as it is held.
//
// Without a session bus (as in a bare test run) there is nothing to ask: the
// hold is then kept as state only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace power {

class ScreenSaverHold {
 public:
  ScreenSaverHold(std::string app_name, std::string reason);
  ~ScreenSaverHold();
  ScreenSaverHold(const ScreenSaverHold&) = delete;
  ScreenSaverHold& operator=(const ScreenSaverHold&) = delete;

  // Takes the inhibit; a second call while held does nothing. Fails with the
  // bus's error text when a bus runs but the service refuses or is missing.
  base::Status acquire();
  // Gives the inhibit back (UnInhibit with its cookie); nothing when not held.
  void release();

  bool held() const { return held_; }
  // The service's cookie while held over a bus; none when state only.
  std::optional<std::uint32_t> cookie() const { return cookie_; }

 private:
  struct Bus;
  std::string app_name_, reason_;
  bool held_ = false;
  std::optional<std::uint32_t> cookie_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace power
