// The window and web-view handles: each operation finds its record by label
// on the loop's thread, at once when called there and through the proxy
// otherwise.
#include "framework/detail/records.h"
#include "platform/appkit/window.h"

namespace framework {

namespace {

using Unowned = tessin::platform_impl::platform::window::UnownedWindow;

// Gives the setters their sizes in logical units, while inner_size and outer_size answer in
// physical pixels. A caller that compares the two has to apply scale_factor: at a factor of 2, a
// width of 800 set here corresponds to 1600 read back.
tessin::dpi::Size logical(Size s) {
  return tessin::dpi::LogicalSize{s.width, s.height};
}

}  // namespace

// Waits for the value of `f`, so a getter can fail as well as answer: the app is gone, no window
// has the label, or, off the loop's thread, the loop has ended or did not run the job within ten
// seconds. The record is looked up inside the job, because the window may go while the job is
// queued. `f` must return something that converts to Result<T>.
template <class T, class F>
base::Result<T> Window::query(F&& f) const {
  auto app = app_.lock();
  if (!app) return base::fail("Window {} not found", label_);
  std::string label = label_;
  App* raw = app.get();
  return on_main_sync<T>(*app, [raw, label, f = std::forward<F>(f)]() -> base::Result<T> {
    WindowRecord* w = raw->records_->window(label);
    if (!w) return base::fail("Window {} not found", label);
    return f(*w, w->window.inner());
  });
}

// Carries the setters, which have no value to wait for. On the loop's thread the status tells
// whether the window was found; from another thread success means only that the job was handed
// over. If a worker calls hide() and the window goes before the job runs, the worker still gets
// success and nothing is hidden.
template <class F>
base::Status Window::act(F&& f) const {
  auto app = app_.lock();
  if (!app) return base::fail("Window {} not found", label_);
  if (appkit::is_main_thread()) {
    WindowRecord* w = app->records_->window(label_);
    if (!w) return base::fail("Window {} not found", label_);
    f(*w, w->window.inner());
    return {};
  }
  // Fire and forget: off the loop's thread the action is queued.
  std::weak_ptr<App> weak = app_;
  // The job takes the label rather than the record's address, so it cannot reach a record freed in
  // the meantime. A new window given the same label before the job runs would receive the action.
  std::string label = label_;
  app->run_on_main([weak, label, f = std::forward<F>(f)] {
    auto app = weak.lock();
    if (WindowRecord* w = app ? app->records_->window(label) : nullptr) f(*w, w->window.inner());
  });
  return {};
}

base::Status Window::show() const {
  return act([](WindowRecord&, Unowned& u) { u.set_visible(true); });
}
base::Status Window::hide() const {
  return act([](WindowRecord&, Unowned& u) { u.set_visible(false); });
}
base::Status Window::close() const {
  // As the close button does: the request goes through the window's delegate.
  return act([](WindowRecord&, Unowned& u) {
    // The window stays open when it has no delegate or the delegate declines; destroy makes no
    // such check here.
    if (auto* d = u.ns_window()->delegate(); d && d->should_close()) u.ns_window()->close();
  });
}
// Unlike act, this waits for the loop from any thread, so success means close_window has already
// run. Whatever error close_window gives is replaced by the not-found message, while a loop that
// has ended or answers too late keeps its own error.
base::Status Window::destroy() const {
  auto app = app_.lock();
  if (!app) return base::fail("Window {} not found", label_);
  std::weak_ptr<App> weak = app_;
  std::string label = label_;
  auto done = on_main_sync<bool>(*app, [weak, label]() -> base::Result<bool> {
    auto app = weak.lock();
    if (!app) return base::fail("Window {} not found", label);
    if (auto st = app->close_window(label); !st) return base::fail("Window {} not found", label);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return {};
}
base::Status Window::set_focus() const {
  return act([](WindowRecord&, Unowned& u) { u.set_focus(); });
}
base::Status Window::minimize() const {
  return act([](WindowRecord&, Unowned& u) { u.set_minimized(true); });
}
base::Status Window::unminimize() const {
  return act([](WindowRecord&, Unowned& u) { u.set_minimized(false); });
}
base::Status Window::maximize() const {
  return act([](WindowRecord&, Unowned& u) { u.set_maximized(true); });
}
base::Status Window::unmaximize() const {
  return act([](WindowRecord&, Unowned& u) { u.set_maximized(false); });
}
base::Status Window::set_title(const std::string& title) const {
  // The title is captured by value because a queued job may run after the caller's string is gone.
  return act([title](WindowRecord&, Unowned& u) { u.set_title(title); });
}
base::Status Window::set_position(Point p) const {
  // Places the outer corner in logical units, whereas outer_position reads it back in physical
  // pixels.
  return act([p](WindowRecord&, Unowned& u) {
    u.set_outer_position(tessin::dpi::LogicalPosition{p.x, p.y});
  });
}
base::Status Window::set_size(Size s) const {
  return act([s](WindowRecord&, Unowned& u) { u.set_inner_size(logical(s)); });
}
base::Status Window::set_min_size(std::optional<Size> s) const {
  return act([s](WindowRecord&, Unowned& u) {
    // No value is passed on as no value, not as a size of 0 × 0. The inner conversion is spelled
    // out so that both branches have the same optional type.
    u.set_min_inner_size(s ? std::optional<tessin::dpi::Size>(logical(*s)) : std::nullopt);
  });
}
base::Status Window::set_max_size(std::optional<Size> s) const {
  return act([s](WindowRecord&, Unowned& u) {
    u.set_max_inner_size(s ? std::optional<tessin::dpi::Size>(logical(*s)) : std::nullopt);
  });
}
base::Status Window::set_resizable(bool on) const {
  return act([on](WindowRecord&, Unowned& u) { u.set_resizable(on); });
}
base::Status Window::set_decorations(bool on) const {
  return act([on](WindowRecord&, Unowned& u) { u.set_decorations(on); });
}
base::Status Window::set_always_on_top(bool on) const {
  return act([on](WindowRecord&, Unowned& u) { u.set_always_on_top(on); });
}
base::Status Window::set_visible_on_all_workspaces(bool on) const {
  return act([on](WindowRecord&, Unowned& u) { u.set_visible_on_all_workspaces(on); });
}
base::Status Window::set_skip_taskbar(bool on) const {
  // Sets the taskbar and pager hints together; is_skip_taskbar reads only the first, so the two
  // should keep changing as a pair. They are hints to the window manager, which may ignore them.
  return act([on](WindowRecord&, Unowned& u) {
    gtk_window_set_skip_taskbar_hint(u.ns_window()->gtk(), on);
    gtk_window_set_skip_pager_hint(u.ns_window()->gtk(), on);
  });
}
base::Status Window::set_fullscreen(bool on) const {
  return act([on](WindowRecord&, Unowned& u) {
    // A default-made Fullscreen turns the mode on and an empty optional turns it off;
    // is_fullscreen tests the same optional for a value.
    u.set_fullscreen(on ? std::optional<tessin::window::Fullscreen>(tessin::window::Fullscreen{})
                        : std::nullopt);
  });
}
base::Status Window::center() const {
  return act([](WindowRecord&, Unowned& u) { u.ns_window()->center(); });
}
base::Status Window::start_dragging() const {
  return act([](WindowRecord&, Unowned& u) { u.drag_window(); });
}

base::Result<std::string> Window::title() const {
  return query<std::string>([](WindowRecord&, Unowned& u) { return u.title(); });
}
base::Result<bool> Window::is_visible() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.ns_window()->is_visible(); });
}
base::Result<bool> Window::is_focused() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.ns_window()->is_key_window(); });
}
base::Result<bool> Window::keys_in_shell() const {
  // `keys` starts out null, and a window without it answers false.
  return query<bool>([](WindowRecord& w, Unowned&) { return w.keys && w.keys->shell; });
}
base::Result<bool> Window::is_minimized() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.ns_window()->is_miniaturized(); });
}
base::Result<bool> Window::is_maximized() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.is_zoomed(); });
}
base::Result<bool> Window::is_fullscreen() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.fullscreen().has_value(); });
}
base::Result<bool> Window::is_decorated() const {
  return query<bool>([](WindowRecord&, Unowned& u) { return u.is_decorated(); });
}
base::Result<bool> Window::is_resizable() const {
  // Reads the flag kept in the window's shared state, through its lock, rather than asking GTK.
  return query<bool>([](WindowRecord&, Unowned& u) { return u.shared_state()->lock()->resizable; });
}
base::Result<bool> Window::is_always_on_top() const {
  // Any level above 0 counts: level 0 gives false, level 3 true.
  return query<bool>([](WindowRecord&, Unowned& u) { return u.ns_window()->level() > 0; });
}
base::Result<bool> Window::is_skip_taskbar() const {
  return query<bool>([](WindowRecord&, Unowned& u) {
    return gtk_window_get_skip_taskbar_hint(u.ns_window()->gtk()) != 0;
  });
}
base::Result<bool> Window::is_visible_on_all_workspaces() const {
  // Tests the lowest bit alone, so other bits do not matter: a value of 5 gives true, 4 gives
  // false.
  return query<bool>(
      [](WindowRecord&, Unowned& u) { return (u.ns_window()->collection_behavior & 1) != 0; });
}
base::Result<double> Window::scale_factor() const {
  return query<double>([](WindowRecord&, Unowned& u) { return u.scale_factor(); });
}
base::Result<PhysicalPoint> Window::outer_position() const {
  return query<PhysicalPoint>([](WindowRecord&, Unowned& u) {
    auto p = u.outer_position();
    return PhysicalPoint{p.x, p.y};
  });
}
base::Result<PhysicalPoint> Window::inner_position() const {
  return query<PhysicalPoint>([](WindowRecord&, Unowned& u) {
    auto p = u.inner_position();
    return PhysicalPoint{p.x, p.y};
  });
}
base::Result<PhysicalSize> Window::inner_size() const {
  return query<PhysicalSize>([](WindowRecord&, Unowned& u) {
    auto s = u.inner_size();
    return PhysicalSize{s.width, s.height};
  });
}
base::Result<PhysicalSize> Window::outer_size() const {
  return query<PhysicalSize>([](WindowRecord&, Unowned& u) {
    auto s = u.outer_size();
    return PhysicalSize{s.width, s.height};
  });
}
base::Result<bool> Window::is_dark() const {
  // Any theme other than Dark answers false.
  return query<bool>(
      [](WindowRecord&, Unowned& u) { return u.theme() == tessin::event::Theme::Dark; });
}

// ---- Webview ----

template <class T, class F>
base::Result<T> Webview::query(F&& f) const {
  auto app = app_.lock();
  if (!app) return base::fail("Webview {} not found", label_);
  std::string label = label_;
  App* raw = app.get();
  return on_main_sync<T>(*app, [raw, label, f = std::forward<F>(f)]() -> base::Result<T> {
    // The lookup also gives null for a record whose host view is not built, which is why the
    // lambdas here and in act may use `w.view` without testing it.
    WebviewRecord* w = raw->records_->webview(label);
    if (!w) return base::fail("Webview {} not found", label);
    return f(*w);
  });
}

// Works as Window::act does, except that `f` returns a status. On the loop's thread the host
// view's own error reaches the caller; from another thread it is dropped, since the caller has
// already been told that the job was queued.
template <class F>
base::Status Webview::act(F&& f) const {
  auto app = app_.lock();
  if (!app) return base::fail("Webview {} not found", label_);
  if (appkit::is_main_thread()) {
    WebviewRecord* w = app->records_->webview(label_);
    if (!w) return base::fail("Webview {} not found", label_);
    return f(*w);
  }
  std::weak_ptr<App> weak = app_;
  std::string label = label_;
  app->run_on_main([weak, label, f = std::forward<F>(f)] {
    auto app = weak.lock();
    if (WebviewRecord* w = app ? app->records_->webview(label) : nullptr) (void)f(*w);
  });
  return {};
}

namespace {
// Turns the host view's result into the framework's status. The error text goes in as an argument,
// so braces in it are not read as format placeholders.
base::Status host(const vorl::Result<void>& r) {
  if (!r) return base::fail("{}", r.error().text());
  return {};
}
}  // namespace

base::Result<std::string> Webview::window_label() const {
  return query<std::string>([](WebviewRecord& w) { return w.window_label; });
}
base::Result<std::string> Webview::url() const {
  // Two layers of failure meet in one result: query's own, such as a missing view, and the host
  // view's error when it cannot tell its address.
  return query<std::string>([](WebviewRecord& w) -> base::Result<std::string> {
    auto u = w.view->url();
    if (!u) return base::fail("{}", u.error().text());
    return *u;
  });
}
base::Status Webview::load_url(const std::string& url) const {
  return act([url](WebviewRecord& w) { return host(w.view->load_url(url)); });
}
base::Status Webview::reload() const {
  return act([](WebviewRecord& w) { return host(w.view->reload()); });
}
base::Status Webview::eval(const std::string& script, std::function<void(std::string)> done) const {
  return act([script, done](WebviewRecord& w) {
    // An empty `done` must take the plain call, since invoking an empty std::function throws. When
    // the call is queued and the view is gone by the time it runs, the script is not run and
    // `done` is not called, although eval returned success.
    if (!done) return host(w.view->evaluate_script(script));
    return host(w.view->evaluate_script_with_callback(script, done));
  });
}
base::Status Webview::set_bounds(Rect b) const {
  return act([b](WebviewRecord& w) {
    // Bounds set by hand end the view's filling mode. The flag is cleared before the host view is
    // asked, so it stays cleared even if the new bounds are refused.
    w.fills = false;
    return host(w.view->set_bounds(vorl::Rect{vorl::LogicalPosition{b.position.x, b.position.y},
                                              vorl::LogicalSize{b.size.width, b.size.height}}));
  });
}
base::Status Webview::set_visible(bool visible) const {
  return act([visible](WebviewRecord& w) { return host(w.view->set_visible(visible)); });
}
base::Status Webview::set_background_color(Rgba c) const {
  return act([c](WebviewRecord& w) {
    return host(w.view->set_background_color(vorl::Rgba{c.r, c.g, c.b, c.a}));
  });
}
base::Status Webview::set_zoom(double factor) const {
  return act([factor](WebviewRecord& w) { return host(w.view->zoom(factor)); });
}
base::Status Webview::focus() const {
  return act([](WebviewRecord& w) { return host(w.view->focus()); });
}
base::Status Webview::print() const {
  return act([](WebviewRecord& w) { return host(w.view->print()); });
}
base::Result<bool> Webview::keys_in_shell() const {
  // This is the view's own flag; the window's handle reads a separate one that its key-press hook
  // shares.
  return query<bool>([](WebviewRecord& w) { return w.shell_keys; });
}
// Goes through query because the caller needs the answer, so off the loop's thread it blocks until
// the loop replies or the wait runs out.
base::Result<bool> Webview::take_click() const {
  return query<bool>([](WebviewRecord& w) { return w.view->take_click(); });
}

}  // namespace framework
