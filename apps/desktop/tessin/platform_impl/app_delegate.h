#pragma once
// The application delegate: it learns when launching finishes, when the
// application terminates, when it is asked to open URLs and when it is
// re-opened, and carries the launch settings of the event loop.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "platform/appkit/application.h"

namespace tessin::platform_impl::platform {
namespace app_delegate {

struct AuxDelegateState {
  std::uint8_t activation_policy = 0;  // 0 regular, 1 accessory, 2 prohibited
  bool dock_visibility = true;
  bool activate_ignoring_other_apps = true;
  std::mutex last_dock_show_mutex;
  std::optional<base::Clock::Monotonic> last_dock_show;
};

class AppDelegate;

// Exclusive access to the delegate's launch settings; a second borrow while
// one is held is a fatal error.
class AuxStateBorrow {
 public:
  AuxStateBorrow(AuxDelegateState* state, bool* borrowed) : state_(state), borrowed_(borrowed) {}
  AuxStateBorrow(AuxStateBorrow&& o) noexcept
      : state_(std::exchange(o.state_, nullptr)), borrowed_(std::exchange(o.borrowed_, nullptr)) {}
  AuxStateBorrow(const AuxStateBorrow&) = delete;
  AuxStateBorrow& operator=(const AuxStateBorrow&) = delete;
  ~AuxStateBorrow() { release(); }
  AuxDelegateState* operator->() const { return state_; }
  AuxDelegateState& operator*() const { return *state_; }
  void release() {
    if (borrowed_) *borrowed_ = false;
    borrowed_ = nullptr;
    state_ = nullptr;
  }

 private:
  AuxDelegateState* state_;
  bool* borrowed_;
};

class AppDelegate : public appkit::ApplicationDelegate {
 public:
  // `new`: a delegate with fresh launch settings.
  static std::unique_ptr<AppDelegate> create();

  void did_finish_launching() override;
  void will_terminate() override;
  void open_urls(const std::vector<std::string>& urls) override;
  bool should_handle_reopen(bool has_visible_windows) override;

  // The clock of the Dock-visibility rule (tests use a manual one).
  void set_clock(const base::Clock& clock) { clock_ = &clock; }
  const base::Clock& clock() const { return *clock_; }

 private:
  const base::Clock* clock_ = &base::SystemClock::instance();
  friend AuxStateBorrow get_aux_state_mut(AppDelegate& delegate);
  AuxDelegateState aux_state_;
  bool borrowed_ = false;
};

AuxStateBorrow get_aux_state_mut(AppDelegate& delegate);

}  // namespace app_delegate

namespace dock {
// Shows or hides the application's Dock icon (the process type). A hide less
// than one whole second after a show does nothing.
void set_dock_visibility(app_delegate::AppDelegate& delegate, bool visible);
}  // namespace dock

namespace app {
// The shell's application class: it sees every event before GTK dispatches it
// and reports pointer motion and buttons as device events.
class TessinApp : public appkit::Application {
 public:
  TessinApp() = default;
  void send_event(GdkEvent* event) override;
};
}  // namespace app

}  // namespace tessin::platform_impl::platform
