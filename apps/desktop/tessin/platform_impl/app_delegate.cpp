/*
 * Connects the application's callbacks to the app state. The delegate reports launch, termination,
 * opened URLs and reopening; TessinApp turns raw pointer motion and buttons into queued device
 * events before normal dispatch; the dock code switches the process between a foreground and a
 * background kind. Dock changes work on the delegate's auxiliary state, which allows one borrower
 * at a time.
 */
#include "tessin/platform_impl/app_delegate.h"

#include <cmath>
#include <regex>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "tessin/fatal.h"
#include "tessin/platform_impl/app_state.h"

namespace tessin::platform_impl::platform {
using app_state::AppState;

namespace app_delegate {

std::unique_ptr<AppDelegate> AppDelegate::create() {
  return std::unique_ptr<AppDelegate>(new AppDelegate());
}

AuxStateBorrow get_aux_state_mut(AppDelegate& d) {
  // A second borrow while one is held ends the process, so a borrower must not call code that
  // borrows again.
  if (d.borrowed_) fatal("already borrowed: BorrowMutError");
  d.borrowed_ = true;
  return AuxStateBorrow(&d.aux_state_, &d.borrowed_);
}

void AppDelegate::did_finish_launching() {
  AppState::launched(*this);
}

void AppDelegate::will_terminate() {
  AppState::exit();
}

namespace {
// An absolute URL: a scheme, a colon and the rest without spaces or controls.
bool parses_as_url(const std::string& s) {
  static const std::regex url(R"(^[A-Za-z][A-Za-z0-9+.\-]*:[^\s\x00-\x1f]*$)");
  // The rest may be empty, so "abc:" passes, while "1a:b" fails because a scheme starts with a
  // letter.
  return std::regex_match(s, url);
}
}  // namespace

void AppDelegate::open_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> parsed;
  for (auto& u : urls)
    if (parses_as_url(u)) parsed.push_back(u);
  // Sent even when the filter has dropped every URL, so the receiver must accept an empty list.
  AppState::handle_nonuser_event(event::NativeEvent(event::Opened{std::move(parsed)}));
}

bool AppDelegate::should_handle_reopen(bool has_visible_windows) {
  AppState::handle_nonuser_event(event::NativeEvent(event::Reopen{has_visible_windows}));
  // The answer is the argument unchanged; handling the event has no say in it.
  return has_visible_windows;
}

}  // namespace app_delegate

namespace dock {

void set_dock_visibility(app_delegate::AppDelegate& delegate, bool visible) {
  auto aux = app_delegate::get_aux_state_mut(delegate);
  auto& app = appkit::Application::shared();
  // Declared after the borrow, so it is released first, while the state holding the mutex is still
  // borrowed.
  std::lock_guard lock(aux->last_dock_show_mutex);
  auto now = delegate.clock().monotonic();
  if (visible) {
    aux->last_dock_show = now;
    app.transform_process_type(appkit::kForegroundApplication);
    return;
  }
  if (aux->last_dock_show) {
    auto elapsed = now - *aux->last_dock_show;
    // A hide less than a second after the last show is dropped, not postponed: after a show at
    // 10.0 s, one at 10.4 s does nothing and one at 11.0 s goes through.
    if (elapsed < std::chrono::seconds(1)) return;
  }
  // Done before the process type changes, so the windows already refuse hiding when the switch
  // happens.
  for (appkit::Window* w : app.windows()) w->can_hide = false;
  app.transform_process_type(appkit::kUIElementApplication);
}

}  // namespace dock

namespace app {

void TessinApp::send_event(GdkEvent* e) {
  if (e->type == GDK_KEY_RELEASE) {
    GdkModifierType state{};
    gdk_event_get_state(e, &state);
    if (state & (GDK_MOD4_MASK | GDK_SUPER_MASK)) {
      // A command-key release goes to the key window, or nowhere.
      if (!key_window()) return;
    }
  }
  using namespace event;
  std::deque<app_state::EventWrapper> events;
  auto device = [&](DeviceEventKind k) {
    events.emplace_back(NativeEvent(DeviceEvent{DeviceId{}, std::move(k)}));
  };
  switch (e->type) {
    case GDK_MOTION_NOTIFY: {
      appkit::Event ev = appkit::event_from_gdk(e, 0);
      double dx = ev.delta_x, dy = ev.delta_y;
      // Axis 0 is horizontal and axis 1 vertical. A move of (3, 0) queues Motion{0, 3} and
      // MouseMotion{3, 0}, with nothing for the axis that stood still.
      if (dx != 0) device(device_event::Motion{0, dx});
      if (dy != 0) device(device_event::Motion{1, dy});
      if (dx != 0 || dy != 0) device(device_event::MouseMotion{dx, dy});
      AppState::queue_events(std::move(events));
      break;
    }
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      appkit::Event ev = appkit::event_from_gdk(e, 0);
      device(device_event::Button{
          static_cast<std::uint32_t>(ev.button_number),
          e->type == GDK_BUTTON_PRESS ? ElementState::Pressed : ElementState::Released});
      AppState::queue_events(std::move(events));
      break;
    }
    // GDK's extra double-click and triple-click events land here, so they do not count as further
    // presses.
    default:
      break;
  }
  // Runs after the device events are queued, and also for events that queued none.
  appkit::Application::send_event(e);
}

}  // namespace app
}  // namespace tessin::platform_impl::platform
