#pragma once
// The process-wide state behind the main run loop: the one installed event
// handler, its control flow, the events and redraw requests waiting for the
// end of the cycle, and the waker timer. Two run-loop observers frame each
// cycle: after waiting it begins (NewEvents); before waiting it ends (user
// events, the queued events, MainEventsCleared, one RedrawRequested per
// window, RedrawEventsCleared).
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/appkit/window.h"
#include "tessin/control_flow.h"
#include "tessin/event.h"

namespace tessin::platform_impl::platform {

namespace app_delegate {
class AppDelegate;
}

namespace event_loop {
// At most one failure caught while the platform was on the stack.
class PanicInfo {
 public:
  bool is_panicking() const { return static_cast<bool>(payload_); }
  // Keeps the first payload; later ones are discarded.
  void set_panic(std::exception_ptr p) {
    if (!payload_) payload_ = std::move(p);
  }
  std::exception_ptr take() { return std::exchange(payload_, nullptr); }

 private:
  std::exception_ptr payload_;
};
}  // namespace event_loop

namespace app_state {

using event_loop::PanicInfo;
using tessin::event_loop::ControlFlow;

// A change of a window's scale factor, turned into ScaleFactorChanged at delivery.
struct DpiChangedProxy {
  std::shared_ptr<appkit::Window> ns_window;
  dpi::LogicalSize suggested_size;
  double scale_factor;
};

struct EventWrapper {
  std::variant<event::NativeEvent, DpiChangedProxy> value;
  EventWrapper(event::NativeEvent e) : value(std::move(e)) {}
  EventWrapper(DpiChangedProxy p) : value(std::move(p)) {}
  std::string debug() const;
};

// The installed handler's interface (the event loop provides it).
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual std::string debug() const = 0;
  virtual void handle_nonuser_event(event::NativeEvent event, ControlFlow& control_flow) = 0;
  virtual void handle_user_events(ControlFlow& control_flow) = 0;
};

class AppState {
 public:
  // Main thread only; neither wakes the loop.
  static void queue_event(EventWrapper wrapper);
  static void queue_events(std::deque<EventWrapper> wrappers);
  // Any thread; wakes the loop.
  static void queue_redraw(event::WindowId id);

  static void launched(app_delegate::AppDelegate& delegate);
  static void wakeup(std::weak_ptr<PanicInfo> panic_info);
  static void cleared(std::weak_ptr<PanicInfo> panic_info);
  static std::int32_t exit();

  // The handler slot: `EventLoop::run` fills it, `exit` empties it.
  static void set_callback(std::unique_ptr<EventHandler> handler);
  // Delivers one wrapper at once, bypassing the queue. When a delivery is
  // already running on this thread the wrapper waits for the cycle end
  // instead, so the handler's own lock is never taken twice.
  static void handle_nonuser_event(EventWrapper wrapper);

  // For tests and diagnostics.
  static bool is_ready();
  static bool in_callback();
  static ControlFlow control_flow();
  static double waker_fire_date();
};

}  // namespace app_state

namespace observer {
void setup_control_flow_observers(std::weak_ptr<event_loop::PanicInfo> panic_info);
}

}  // namespace tessin::platform_impl::platform
