/*
 * Turns run-loop activity into calls on the one installed handler. Events reach it by two routes:
 * a queue drained at the end of a cycle, and direct delivery, which falls back to the queue while
 * the handler is already being called. The control flow is copied when a cycle begins and compared
 * when it ends, and the difference decides whether the timer is set again. Cycles do nothing
 * before launching has finished or while a stored failure waits to be taken. When the loop ends
 * outside a handler call, the last event is sent and the slot emptied, so later deliveries are
 * dropped.
 */
#include "tessin/platform_impl/app_state.h"

#include <cfloat>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/run_loop.h"
#include "tessin/fatal.h"
#include "tessin/platform_impl/app_delegate.h"

namespace tessin::platform_impl::platform {
namespace app_state {
namespace {

using Clock = std::chrono::steady_clock;

// The wake-up timer: never fires until set.
class EventLoopWaker {
 public:
  void stop() { timer_.set_next_fire_date(DBL_MAX); }
  // A date before any current time, so the timer is due at once.
  void start() { timer_.set_next_fire_date(-DBL_MAX); }
  // A moment already reached fires at once, which also keeps the span computed below positive.
  void start_at(Clock::time_point t) {
    auto now = Clock::now();
    if (now >= t) {
      start();
      return;
    }
    // The steady clock and the run loop's time need not share an origin, so the remaining span is
    // carried over, not the instant. With 2.5 s left, 2'500'000'000 ns splits into 2 + 0.5, and
    // the timer is set 2.5 s past the run loop's current time.
    auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t - now);
    double secs = static_cast<double>(d.count() / 1'000'000'000) +
                  static_cast<double>(d.count() % 1'000'000'000) / 1'000'000'000.0;
    timer_.set_next_fire_date(appkit::absolute_time_now() + secs);
  }
  double fire_date() const { return timer_.next_fire_date(); }

 private:
  appkit::RunLoopTimer timer_;
};

// Where locks nest, callback_mutex comes before control_flow_mutex, and control_flow_mutex before
// previous_mutex; the reverse order could deadlock. The three flags have no lock of their own.
struct Handler {
  bool ready = false;
  // Makes a cycle that starts inside a handler call do nothing, through should_skip.
  bool in_callback = false;
  // Set while a delivery holds `callback`: a direct delivery from inside the
  // handler then waits in the queue instead of taking the lock again.
  bool delivering = false;
  // Held for the whole of a handler call, because the handler writes control_flow through a
  // reference. A handler must use that reference: AppState::control_flow() would lock this mutex a
  // second time on the same thread.
  std::mutex control_flow_mutex;
  ControlFlow control_flow;
  std::mutex previous_mutex;
  // The control flow as it stood when the cycle began.
  ControlFlow previous_control_flow;
  std::mutex wait_start_mutex;
  // When the last cycle ended; the next wakeup reports it as the start of the wait. Empty until
  // one cycle has completed.
  std::optional<Clock::time_point> wait_start;
  std::mutex callback_mutex;
  std::unique_ptr<EventHandler> callback;
  std::mutex pending_mutex;
  std::deque<EventWrapper> pending_events;
  std::mutex redraw_mutex;
  std::vector<event::WindowId> pending_redraws;
  std::mutex waker_mutex;
  EventLoopWaker waker;
};

Handler& handler() {
  static Handler* h = new Handler();  // never destroyed
  return *h;
}

// Clears the flag in its destructor, so a handler that throws does not leave later deliveries
// stuck in the queue.
struct Delivering {
  explicit Delivering(Handler& h) : h(h) { h.delivering = true; }
  ~Delivering() { h.delivering = false; }
  Handler& h;
};

// The caller must hold callback_mutex, which keeps the handler from being replaced or destroyed
// during the call.
void deliver_locked(Handler& h, EventWrapper wrapper) {
  if (!h.callback) return;  // no handler: dropped (a proxy releases its window)
  if (auto* e = std::get_if<event::NativeEvent>(&wrapper.value)) {
    std::lock_guard cf(h.control_flow_mutex);
    Delivering d(h);
    h.callback->handle_nonuser_event(std::move(*e), h.control_flow);
    return;
  }
  auto& proxy = std::get<DpiChangedProxy>(wrapper.value);
  if (!dpi::validate_scale_factor(proxy.scale_factor))
    fatal("assertion failed: validate_scale_factor(scale_factor)");
  dpi::PhysicalSize suggested = proxy.suggested_size.to_physical(proxy.scale_factor);
  // The handler gets a pointer to this local and may overwrite it before returning. At scale 2 a
  // suggested 400x300 becomes 800x600 physical; if the handler writes 1000x600, the content size
  // is set to 500x300 logical. An untouched size leaves the window alone.
  dpi::PhysicalSize size = suggested;
  {
    std::lock_guard cf(h.control_flow_mutex);
    Delivering d(h);
    h.callback->handle_nonuser_event(
        event::WindowEvent{proxy.ns_window->window_number(),
                           event::window_event::ScaleFactorChanged{proxy.scale_factor, &size}},
        h.control_flow);
  }
  if (size != suggested)
    proxy.ns_window->set_content_size(
        {size.width / proxy.scale_factor, size.height / proxy.scale_factor});
}

void deliver(Handler& h, EventWrapper wrapper) {
  std::lock_guard lock(h.callback_mutex);
  deliver_locked(h, std::move(wrapper));
}

void request_stop() {
  if (!appkit::is_main_thread()) fatal("the event loop can only be stopped on the main thread");
  appkit::Application::shared().stop();
}

// Runs a cycle step inside the failure boundary: a failure unwinding out of
// the handler is stored (the first one wins) and the application is stopped.
template <class F>
void guarded(const std::weak_ptr<PanicInfo>& weak, F&& body) {
  try {
    body();
  } catch (...) {
    // The flags are reset here because the throw may have skipped the lines that clear them. Once
    // the failure is stored, should_skip turns the following cycles into no-ops until it is taken.
    auto info = weak.lock();
    if (!info) fatal("The panic info must exist here. This failure indicates a developer error.");
    info->set_panic(std::current_exception());
    handler().in_callback = false;
    handler().delivering = false;
    appkit::Application::shared().stop();
  }
}

// A cycle step needs the panic info alive, no stored failure, a finished launch and no handler
// call in progress. The last condition keeps a nested run loop, started from inside the handler,
// from entering it again.
bool should_skip(const std::weak_ptr<PanicInfo>& weak) {
  auto info = weak.lock();
  if (!info) fatal("The panic info must exist here. This failure indicates a developer error.");
  Handler& h = handler();
  return info->is_panicking() || !h.ready || h.in_callback;
}

}  // namespace

std::string EventWrapper::debug() const {
  if (auto* e = std::get_if<event::NativeEvent>(&value))
    return "StaticEvent(" + event::debug(*e) + ")";
  auto& p = std::get<DpiChangedProxy>(value);
  // std::to_string prints six decimals, so a scale of 2 appears as 2.000000.
  return "EventProxy(DpiChangedProxy { scale_factor: " + std::to_string(p.scale_factor) + " })";
}

void AppState::queue_event(EventWrapper wrapper) {
  if (!appkit::is_main_thread()) fatal("Event queued from different thread: " + wrapper.debug());
  Handler& h = handler();
  std::lock_guard lock(h.pending_mutex);
  h.pending_events.push_back(std::move(wrapper));
}

void AppState::queue_events(std::deque<EventWrapper> wrappers) {
  if (!appkit::is_main_thread()) {
    std::string list;
    for (auto& w : wrappers) list += (list.empty() ? "" : ", ") + w.debug();
    fatal("Events queued from different thread: [" + list + "]");
  }
  Handler& h = handler();
  // One lock for the whole batch keeps its events next to each other and in order.
  std::lock_guard lock(h.pending_mutex);
  for (auto& w : wrappers) h.pending_events.push_back(std::move(w));
}

void AppState::queue_redraw(event::WindowId id) {
  Handler& h = handler();
  {
    // A window already waiting is not added again, so several requests before the drain give one
    // redraw. The lock is released before the loop is woken.
    std::lock_guard lock(h.redraw_mutex);
    if (std::find(h.pending_redraws.begin(), h.pending_redraws.end(), id) ==
        h.pending_redraws.end())
      h.pending_redraws.push_back(id);
  }
  appkit::wake_up();
}

void AppState::set_callback(std::unique_ptr<EventHandler> callback) {
  Handler& h = handler();
  // Declared before the lock so that it is destroyed after the unlock: the old handler's
  // destructor then runs without callback_mutex held.
  std::unique_ptr<EventHandler> old;
  std::lock_guard lock(h.callback_mutex);
  old = std::exchange(h.callback, std::move(callback));
}

void AppState::handle_nonuser_event(EventWrapper wrapper) {
  Handler& h = handler();
  // Waking the loop matters here because queue_event alone would leave the event waiting until
  // something else ended the sleep.
  if (h.delivering) {
    queue_event(std::move(wrapper));
    appkit::wake_up();
    return;
  }
  deliver(h, std::move(wrapper));
}

void AppState::launched(app_delegate::AppDelegate& delegate) {
  if (!appkit::is_main_thread())
    fatal("the application can only finish launching on the main thread");
  auto& app = appkit::Application::shared();
  {
    // The borrow is given back before the delegate is passed on, since a second borrow while this
    // one is held would be fatal. The Dock flag is therefore copied out first.
    auto aux = app_delegate::get_aux_state_mut(delegate);
    app.set_activation_policy(aux->activation_policy);
    std::vector<appkit::Window*> windows = app.windows();
    for (appkit::Window* w : windows)
      if (w->is_visible()) w->make_key_and_order_front();
    app.activate_ignoring_other_apps(aux->activate_ignoring_other_apps);
    bool hide = !aux->dock_visibility;
    aux.release();
    if (hide) dock::set_dock_visibility(delegate, false);
  }
  Handler& h = handler();
  // From here on the observers' cycles are no longer skipped. The timer is made due at once so
  // that the first cycle follows without waiting for input.
  h.ready = true;
  {
    std::lock_guard lock(h.waker_mutex);
    h.waker.start();
  }
  h.in_callback = true;
  deliver(h, event::NativeEvent(event::NewEvents{event::cause::Init{}}));
  h.in_callback = false;
}

void AppState::wakeup(std::weak_ptr<PanicInfo> panic_info) {
  if (should_skip(panic_info)) return;
  Handler& h = handler();
  Clock::time_point start;
  {
    std::lock_guard lock(h.wait_start_mutex);
    // In the first cycle no wait has been recorded, so the current time stands in for it.
    start = h.wait_start.value_or(Clock::now());
  }
  ControlFlow cf;
  {
    std::lock_guard a(h.control_flow_mutex);
    cf = h.control_flow;
    std::lock_guard b(h.previous_mutex);
    // Saved before the handler runs, so that changes it makes during this cycle show up as a
    // difference in cleared.
    h.previous_control_flow = cf;
  }
  event::NewEventsCause cause = event::cause::Poll{};
  switch (cf.kind) {
    case ControlFlow::Kind::Poll:
    case ControlFlow::Kind::ExitWithCode:
      break;
    case ControlFlow::Kind::Wait:
      cause = event::cause::WaitCancelled{start, std::nullopt};
      break;
    case ControlFlow::Kind::WaitUntil:
      // With a deadline of 10 s, waking at 10.2 s reports ResumeTimeReached, while waking at 7 s
      // because of some input reports WaitCancelled with the same deadline.
      if (Clock::now() >= cf.instant)
        cause = event::cause::ResumeTimeReached{start, cf.instant};
      else
        cause = event::cause::WaitCancelled{start, cf.instant};
      break;
  }
  h.in_callback = true;
  guarded(panic_info, [&] { deliver(h, event::NativeEvent(event::NewEvents{cause})); });
  h.in_callback = false;
}

void AppState::cleared(std::weak_ptr<PanicInfo> panic_info) {
  if (should_skip(panic_info)) return;
  Handler& h = handler();
  h.in_callback = true;
  bool failed = false;
  // User events go first, then the queue, then MainEventsCleared, and redraws last. A failure in
  // one step skips the rest of the sequence.
  guarded(panic_info, [&] {
    {
      std::lock_guard lock(h.callback_mutex);
      if (h.callback) {
        std::lock_guard cf(h.control_flow_mutex);
        Delivering d(h);
        h.callback->handle_user_events(h.control_flow);
      }
    }
    std::deque<EventWrapper> events;
    {
      std::lock_guard lock(h.pending_mutex);
      // The swap empties the queue and frees its lock before delivery, so the handler can queue
      // more events. Those wait for the next cycle, which also keeps this loop finite.
      events.swap(h.pending_events);
    }
    for (auto& e : events) deliver(h, std::move(e));
    deliver(h, event::NativeEvent(event::MainEventsCleared{}));
    std::vector<event::WindowId> redraws;
    {
      std::lock_guard lock(h.redraw_mutex);
      // Taken after MainEventsCleared, so redraws requested while handling it are still drawn in
      // this cycle. Requests made during a redraw wait for the next one.
      redraws.swap(h.pending_redraws);
    }
    for (auto id : redraws) deliver(h, event::NativeEvent(event::RedrawRequested{id}));
    deliver(h, event::NativeEvent(event::RedrawEventsCleared{}));
  });
  // After a failure the control flow and the timer are left as they were; guarded has already
  // stopped the application.
  if (auto info = panic_info.lock(); info && info->is_panicking()) failed = true;
  h.in_callback = false;
  if (failed) return;
  ControlFlow current;
  {
    std::lock_guard lock(h.control_flow_mutex);
    current = h.control_flow;
  }
  // Stopping does not return from here: the wait start is still recorded, and the exit check
  // further down leaves the timer alone.
  if (current.is_exit()) request_stop();
  {
    std::lock_guard lock(h.wait_start_mutex);
    h.wait_start = Clock::now();
  }
  ControlFlow previous;
  {
    std::lock_guard a(h.previous_mutex);
    previous = h.previous_control_flow;
  }
  {
    std::lock_guard a(h.control_flow_mutex);
    current = h.control_flow;
  }
  if (previous.is_exit() || current.is_exit()) return;
  std::lock_guard lock(h.waker_mutex);
  // The timer is touched only on a change. Poll to Wait disarms it, Wait to Poll makes it due at
  // once, and WaitUntil sets it again only for a new instant.
  if (previous.kind != current.kind) {
    switch (current.kind) {
      case ControlFlow::Kind::Poll:
        h.waker.start();
        break;
      case ControlFlow::Kind::Wait:
        h.waker.stop();
        break;
      case ControlFlow::Kind::WaitUntil:
        h.waker.start_at(current.instant);
        break;
      case ControlFlow::Kind::ExitWithCode:
        break;
    }
  } else if (current.kind == ControlFlow::Kind::WaitUntil && previous.instant != current.instant) {
    h.waker.start_at(current.instant);
  }
}

std::int32_t AppState::exit() {
  Handler& h = handler();
  if (h.delivering) {
    // Ended from inside the handler (it terminated the application): its lock
    // is held below us, so the loop's end cannot be delivered.
    std::lock_guard cf(h.control_flow_mutex);
    return h.control_flow.is_exit() ? h.control_flow.code : 0;
  }
  h.in_callback = true;
  deliver(h, event::NativeEvent(event::LoopDestroyed{}));
  h.in_callback = false;
  // The handler is moved out under the lock and destroyed after it, so its destructor may call
  // back into this state. Without an exit request the result is 0.
  std::unique_ptr<EventHandler> old;
  {
    std::lock_guard lock(h.callback_mutex);
    old = std::move(h.callback);
  }
  old.reset();
  std::lock_guard cf(h.control_flow_mutex);
  return h.control_flow.is_exit() ? h.control_flow.code : 0;
}

bool AppState::is_ready() {
  return handler().ready;
}
bool AppState::in_callback() {
  return handler().in_callback;
}
ControlFlow AppState::control_flow() {
  std::lock_guard lock(handler().control_flow_mutex);
  return handler().control_flow;
}
double AppState::waker_fire_date() {
  std::lock_guard lock(handler().waker_mutex);
  return handler().waker.fire_date();
}

}  // namespace app_state

namespace observer {

void setup_control_flow_observers(std::weak_ptr<event_loop::PanicInfo> panic_info) {
  // Run-loop observers with lower order numbers run first, so the cycle opens before other
  // observers at wake-up and closes after them before sleep. The lambdas hold weak pointers: they
  // do not keep the panic info alive, and a cycle that runs after its owner has gone is fatal.
  appkit::add_observer(appkit::kAfterWaiting, std::numeric_limits<std::int64_t>::min(),
                       [panic_info](appkit::Activity) { app_state::AppState::wakeup(panic_info); });
  appkit::add_observer(appkit::kBeforeWaiting | appkit::kExit,
                       std::numeric_limits<std::int64_t>::max(), [panic_info](appkit::Activity a) {
                         if (a == appkit::kBeforeWaiting) app_state::AppState::cleared(panic_info);
                       });
}

}  // namespace observer
}  // namespace tessin::platform_impl::platform
