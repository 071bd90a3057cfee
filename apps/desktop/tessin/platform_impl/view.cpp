/*
 * Builds the GTK widget behind a window and turns what GTK delivers into events for the
 * application. A GDK event becomes an appkit event and is dispatched by type; the handlers bring
 * the stored modifiers up to date, scale positions to physical pixels and queue window events.
 * Draws bypass the queue and go straight to AppState::handle_nonuser_event. The view holds its
 * window weakly, so events are dropped once the window is gone. The cursor state sits behind a
 * mutex, because the holder of the weak reference from new_view changes it too.
 */
#include "tessin/platform_impl/view.h"

#include <cmath>

#include "tessin/fatal.h"
#include "tessin/platform_impl/app_state.h"

namespace tessin::platform_impl::platform::view {

using app_state::AppState;
namespace we = event::window_event;

namespace {
constexpr const char* kViewKey = "tessin-view";

keyboard::ModifiersState modifiers_of(const appkit::Event& e) {
  keyboard::ModifiersState m;
  m.set(keyboard::ModifiersState::SHIFT, e.modifier_flags & appkit::kShiftFlag);
  m.set(keyboard::ModifiersState::CONTROL, e.modifier_flags & appkit::kControlFlag);
  m.set(keyboard::ModifiersState::ALT, e.modifier_flags & appkit::kOptionFlag);
  m.set(keyboard::ModifiersState::SUPER, e.modifier_flags & appkit::kCommandFlag);
  return m;
}

double scale_of(appkit::Window& w) {
  double s = w.backing_scale_factor();
  dpi::require_valid_scale_factor(s);
  return s;
}
}  // namespace

// The order matters: the cursor state must exist before the signals and the cursor handler are
// connected, because reset_cursor_rects uses it without a null check.
std::pair<std::shared_ptr<TessinView>, std::weak_ptr<Locked<CursorState>>> TessinView::new_view(
    const std::shared_ptr<appkit::Window>& window) {
  std::shared_ptr<TessinView> view(new TessinView());
  view->state_.window = window;
  view->state_.cursor_state = std::make_shared<Locked<CursorState>>();
  view->widget_ = gtk_event_box_new();
  // A new widget has a floating reference; sinking it gives the view a reference of its own, which
  // the destructor releases.
  g_object_ref_sink(view->widget_);
  gtk_widget_set_can_focus(view->widget_, TRUE);
  gtk_widget_set_app_paintable(view->widget_, TRUE);
  // GDK delivers only the event types a widget has asked for, so a signal connected below stays
  // silent without its mask here.
  gtk_widget_add_events(view->widget_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                           GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                           GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                           GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                           GDK_SMOOTH_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK);
  g_object_set_data(G_OBJECT(view->widget_), kViewKey, view.get());
  view->input_context_ = std::make_unique<appkit::TextInputContext>(view.get(), view->widget_);
  view->connect_signals();
  TessinView* raw = view.get();
  appkit::Window::set_cursor_rects_handler(view->widget_, [raw] { raw->reset_cursor_rects(); });
  return {view, view->state_.cursor_state};
}

// A container may keep the widget alive after the view, so the signals and the back pointer are
// cut first; from_widget then returns null instead of a dangling pointer. The input context was
// given the widget, so it goes before the reference is dropped.
TessinView::~TessinView() {
  g_signal_handlers_disconnect_by_data(widget_, this);
  g_object_set_data(G_OBJECT(widget_), kViewKey, nullptr);
  input_context_.reset();
  g_object_unref(widget_);
}

TessinView* TessinView::from_widget(GtkWidget* widget) {
  return widget ? static_cast<TessinView*>(g_object_get_data(G_OBJECT(widget), kViewKey)) : nullptr;
}

// Returns 0 once the window is gone.
event::WindowId TessinView::window_id() const {
  auto w = state_.window.lock();
  return w ? w->window_number() : 0;
}

void TessinView::queue(event::WindowEventKind e) {
  // Events of a view whose window is gone are dropped.
  if (state_.window.expired()) return;
  AppState::queue_event(event::NativeEvent(event::WindowEvent{window_id(), std::move(e)}));
}

void TessinView::connect_signals() {
  // Returning TRUE for keys stops GTK from handling them further, such as moving the focus on Tab.
  // Pointer events return FALSE and travel on to the parent widgets.
  auto handler = G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
    static_cast<TessinView*>(self)->handle_gdk(e);
    return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE;
  });
  for (const char* signal :
       {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
        "motion-notify-event", "scroll-event", "enter-notify-event", "leave-notify-event"})
    g_signal_connect(widget_, signal, handler, this);
  g_signal_connect(widget_, "draw",
                   G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                     static_cast<TessinView*>(self)->draw_rect();
                     return FALSE;  // the web view inside, when there is one, draws itself
                   }),
                   this);
  // Cursor rects are asked for again at this point because a widget has no GDK window to carry a
  // cursor until it is realized.
  g_signal_connect(widget_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* v = static_cast<TessinView*>(self);
                     if (auto w = v->state_.window.lock())
                       w->invalidate_cursor_rects_for_view(v->widget_);
                   }),
                   this);
}

void TessinView::handle_gdk(GdkEvent* e) {
  double height = gtk_widget_get_allocated_height(widget_);
  appkit::Event ev = appkit::event_from_gdk(e, height);
  using event::ElementState;
  using event::MouseButton;
  using event::MouseButtonKind;
  switch (ev.type) {
    case appkit::kKeyDown:
      key_down(ev);
      break;
    case appkit::kKeyUp:
      key_up(ev);
      break;
    case appkit::kFlagsChanged:
      flags_changed(ev);
      break;
    case appkit::kLeftMouseDown:
      // The position goes out before the button, here and in the cases below, so a listener knows
      // where the click is even when no move came first.
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Left}, ElementState::Pressed);
      break;
    case appkit::kLeftMouseUp:
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Left}, ElementState::Released);
      break;
    case appkit::kRightMouseDown:
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Right}, ElementState::Pressed);
      break;
    case appkit::kRightMouseUp:
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Right}, ElementState::Released);
      break;
    case appkit::kOtherMouseDown:
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Middle}, ElementState::Pressed);
      break;
    case appkit::kOtherMouseUp:
      mouse_motion(ev);
      mouse_click(ev, {MouseButtonKind::Middle}, ElementState::Released);
      break;
    case appkit::kMouseMoved:
    case appkit::kLeftMouseDragged:
    case appkit::kRightMouseDragged:
    case appkit::kOtherMouseDragged:
      mouse_motion(ev);
      break;
    case appkit::kScrollWheel:
      scroll_wheel(ev);
      break;
    case appkit::kMouseEntered:
      mouse_entered();
      break;
    case appkit::kMouseExited:
      mouse_exited();
      break;
    default:
      break;
  }
}

// Called ahead of key and pointer events, so a modifier pressed or released while another window
// had the focus is noticed with the next input. ModifiersChanged is queued only on a real
// difference.
void TessinView::update_potentially_stale_modifiers(const appkit::Event& e) {
  auto m = modifiers_of(e);
  if (m == state_.modifiers) return;
  state_.modifiers = m;
  queue(we::ModifiersChanged{m});
}

void TessinView::mouse_motion(const appkit::Event& e) {
  auto w = state_.window.lock();
  if (!w) return;
  appkit::Point p = e.location_in_window;
  double width = gtk_widget_get_allocated_width(widget_),
         height = gtk_widget_get_allocated_height(widget_);
  // signbit also counts -0.0 as outside, which a comparison with zero would not; the far edges,
  // p.x == width and p.y == height, are still inside.
  bool outside = std::signbit(p.x) || std::signbit(p.y) || p.x > width || p.y > height;
  GdkModifierType buttons{};
  if (e.gdk) gdk_event_get_state(e.gdk, &buttons);
  bool held = buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                         GDK_BUTTON5_MASK);
  // Outside the view, motion counts only while a button is held, so a drag goes on reporting after
  // it leaves. Without a GDK event no button is seen as held.
  if (outside && !held) return;
  update_potentially_stale_modifiers(e);
  double s = scale_of(*w);
  // Event positions count up from the bottom, window events down from the top: at height 600 and
  // scale 2, a y of 450 becomes (600 - 450) * 2 = 300.
  queue(we::CursorMoved{{}, {p.x * s, (height - p.y) * s}, modifiers_of(e)});
}

void TessinView::mouse_click(const appkit::Event& e, event::MouseButton button,
                             event::ElementState state) {
  update_potentially_stale_modifiers(e);
  queue(we::MouseInput{{}, state, button, modifiers_of(e)});
}

void TessinView::scroll_wheel(const appkit::Event& e) {
  auto w = state_.window.lock();
  if (!w) return;
  mouse_motion(e);
  // Only the horizontal delta changes sign: 3 becomes -3.
  double dx = -e.scrolling_delta_x, dy = e.scrolling_delta_y;
  event::MouseScrollDelta delta;
  // Precise deltas are logical lengths and are scaled, so 3 at scale 2 becomes 6 physical pixels;
  // the others count lines and stay as they are.
  if (e.has_precise_scrolling_deltas) {
    double s = scale_of(*w);
    delta = dpi::PhysicalPositionF{dx * s, dy * s};
  } else {
    delta = event::LineDelta{static_cast<float>(dx), static_cast<float>(dy)};
  }
  // Whatever is not a start or an end counts as Moved, including a wheel without phases.
  event::TouchPhase phase = event::TouchPhase::Moved;
  if (e.phase == appkit::kPhaseMayBegin || e.phase == appkit::kPhaseBegan)
    phase = event::TouchPhase::Started;
  else if (e.phase == appkit::kPhaseEnded)
    phase = event::TouchPhase::Ended;
  update_potentially_stale_modifiers(e);
  // The same delta goes out twice: as a device event, which names no window, and as a window event
  // with phase and modifiers.
  AppState::queue_event(
      event::NativeEvent(event::DeviceEvent{{}, event::device_event::MouseWheel{delta}}));
  queue(we::MouseWheel{{}, delta, phase, modifiers_of(e)});
}

void TessinView::mouse_entered() {
  queue(we::CursorEntered{});
}
void TessinView::mouse_exited() {
  queue(we::CursorLeft{});
}

void TessinView::draw_rect() {
  auto w = state_.window.lock();
  if (!w) return;
  // Repeated on each draw because the container's position depends on the window's height, which a
  // resize changes.
  if (state_.traffic_light_inset)
    inset_traffic_lights(*w, state_.traffic_light_inset->x, state_.traffic_light_inset->y);
  AppState::handle_nonuser_event(event::NativeEvent(event::RedrawRequested{w->window_number()}));
}

// Works from the current state under its lock, so whoever changes the cursor must release the lock
// and then invalidate the rects. A visible cursor that yields no name adds no rect.
void TessinView::reset_cursor_rects() {
  auto cs = state_.cursor_state->lock();
  if (cs->visible) {
    if (auto name = cs->cursor.load()) appkit::Window::add_cursor_rect(widget_, *name);
  } else {
    appkit::Window::add_cursor_rect(widget_, cursor::new_invisible());
  }
}

void inset_traffic_lights(appkit::Window& window, double x, double y) {
  auto* close = window.standard_window_button(appkit::kCloseButton);
  auto* mini = window.standard_window_button(appkit::kMiniaturizeButton);
  auto* zoom = window.standard_window_button(appkit::kZoomButton);
  if (!close || !mini || !zoom) return;  // an untitled window has no buttons to place
  // The container is as high as a button plus y and is pinned to the window's top edge: with a 14
  // high button, y 10 and a window 600 high, it is 24 high at 576.
  double h = close->frame.size.height + y;
  appkit::Rect container = window.title_bar_container();
  container.size.height = h;
  container.origin.y = window.frame().size.height - h;
  window.set_title_bar_container(container);
  // Taken before any button moves. With x 12 and a spacing of 20 the buttons land at 12, 32 and
  // 52, and a second call finds the same spacing, so repeating it shifts nothing.
  double spacing = mini->frame.origin.x - close->frame.origin.x;
  appkit::TitleBarButton* buttons[] = {close, mini, zoom};
  for (int i = 0; i < 3; i++) buttons[i]->frame.origin.x = x + i * spacing;
}

}  // namespace tessin::platform_impl::platform::view
