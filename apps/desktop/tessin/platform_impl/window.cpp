/*
 * Creates a window together with its view, delegate and shared state, then carries out the
 * application's later requests on it. Many requests go through util::async to the main queue;
 * others act on the window object directly. The shared state keeps size, theme and full-screen
 * facts behind one mutex, and during full screen a change of decorations or resizability is
 * recorded without touching the style mask. Window frames count up from the bottom of the main
 * display while the application counts down from its top, so vertical positions are flipped on the
 * way in and out.
 */
#include "tessin/platform_impl/window.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/appkit/application.h"
#include "platform/appkit/main_queue.h"
#include "platform/appkit/run_loop.h"
#include "platform/appkit/screen.h"
#include "tessin/fatal.h"
#include "tessin/platform_impl/app_state.h"
#include "tessin/platform_impl/util.h"
#include "tessin/platform_impl/window_delegate.h"

namespace tessin::platform_impl::platform::window {

namespace async = util::async;
using tessin::window::MacWindowAttributes;
using tessin::window::WindowAttributes;

// Two empty values are equal; the contents are compared only when both are present.
bool fullscreen_equal(const std::optional<Fullscreen>& a, const std::optional<Fullscreen>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

namespace {

// The pivot for each vertical flip, also for a window on another screen, since all screens share
// the main display's coordinate space.
double main_height() {
  return appkit::display_pixels_high(appkit::main_display_id());
}

double valid(double s) {
  dpi::require_valid_scale_factor(s);
  return s;
}

std::uint64_t add_bits(std::uint64_t mask, std::uint64_t bits) {
  return mask | bits;
}
// Also drops whatever lies outside kKnownStyleBits, while add_bits keeps the rest of the mask as
// it is.
std::uint64_t remove_bits(std::uint64_t mask, std::uint64_t bits) {
  return mask & (~bits & kKnownStyleBits);
}

// An integer is in physical pixels and a double is already logical: at scale 2, 300 gives 150 but
// 300.0 stays 300. An absent side gives `missing`, which lets callers choose a value that limits
// nothing.
double logical_length(const std::optional<dpi::PixelUnit>& v, double scale, double missing) {
  if (!v) return missing;
  if (auto* p = std::get_if<std::int32_t>(&*v)) return *p / scale;
  return std::get<double>(*v);
}

}  // namespace

// ---- creation ----

std::pair<std::shared_ptr<UnownedWindow>, std::unique_ptr<window_delegate::WindowDelegate>>
UnownedWindow::create(WindowAttributes attrs, MacWindowAttributes mac) {
  if (!appkit::is_main_thread()) fatal("Windows can only be created on the main thread on macOS");
  auto& app = appkit::Application::shared();
  double H = main_height();

  // Screen and content rectangle.
  std::optional<appkit::Screen> screen;
  appkit::Rect content;
  if (attrs.fullscreen) {
    // A named monitor comes first, and the position counts only when none is named; the main
    // screen is the fallback for both. The content then covers the whole screen frame.
    if (attrs.fullscreen->monitor)
      screen = attrs.fullscreen->monitor->ns_screen();
    else if (attrs.position)
      screen = monitor::screen_from_position(*attrs.position);
    if (!screen) screen = appkit::main_screen();
    if (!screen) fatal("there is no screen to open a window on");
    content = screen->frame;
  } else {
    if (attrs.position) screen = monitor::screen_from_position(*attrs.position);
    if (!screen) screen = appkit::main_screen();
    if (!screen) fatal("there is no screen to open a window on");
    double s = valid(screen->backing_scale_factor);
    // The default size is physical, so at scale 2 it opens as 400 by 300 logical units.
    dpi::Size wanted = attrs.inner_size.value_or(dpi::PhysicalSize{800, 600});
    // Clamped before the window exists, so it opens within its limits instead of being resized
    // afterwards.
    dpi::PhysicalSize clamped = attrs.inner_size_constraints.clamp(wanted, s);
    double w = clamped.width / s, h = clamped.height / s;
    content.size = {w, h};
    if (attrs.position) {
      auto p = dpi::to_logical(*attrs.position, s);
      // The origin is the bottom edge: with H 1080, a y of 100 and a height of 600 it is 380.
      content.origin = {p.x, H - p.y - h};
    }
  }

  // Style mask.
  std::uint64_t mask =
      (mac.titlebar_hidden || (!attrs.decorations && !attrs.fullscreen))
          ? (appkit::kResizable | appkit::kMiniaturizable)
          : (appkit::kTitled | appkit::kClosable | appkit::kMiniaturizable | appkit::kResizable);
  // The base mask is settled by now; an undecorated window that opens in full screen has the
  // titled one, unless its title bar is hidden. Each refused ability then loses its bit.
  if (!attrs.resizable) mask &= ~std::uint64_t(appkit::kResizable);
  if (!attrs.minimizable) mask &= ~std::uint64_t(appkit::kMiniaturizable);
  if (!attrs.closable) mask &= ~std::uint64_t(appkit::kClosable);
  if (mac.fullsize_content_view) mask |= appkit::kFullSizeContentView;

  auto ns_window = std::make_shared<appkit::Window>(content, mask, attrs.focusable);
  // The shared pointers own the window, so closing it must not release it as well.
  ns_window->released_when_closed = false;
  ns_window->set_title(attrs.title);
  // The window draws its own title bar only if the caller wants it, the mask has a title and
  // nothing else decorates the window.
  if (attrs.client_title_bar && (mask & appkit::kTitled) && appkit::Window::nothing_decorates())
    ns_window->set_draws_title_bar(true);
  // Without this AppKit sends no plain moves, only drags.
  ns_window->accepts_mouse_moved_events = true;
  if (mac.titlebar_transparent) ns_window->titlebar_appears_transparent = true;
  if (mac.title_hidden) ns_window->title_visibility = 1;
  if (mac.titlebar_buttons_hidden) {
    for (auto b : {appkit::kFullScreenButton, appkit::kMiniaturizeButton, appkit::kCloseButton,
                   appkit::kZoomButton})
      if (auto* button = ns_window->standard_window_button(b)) button->hidden = true;
  }
  if (mac.movable_by_window_background) ns_window->movable_by_window_background = true;
  if (attrs.always_on_top) ns_window->set_level(5);
  // Applied last, so a window asked to be both on top and at the bottom ends up at -1.
  if (attrs.always_on_bottom) ns_window->set_level(-1);
  if (attrs.content_protection) ns_window->sharing_type = 0;
  if (!attrs.maximizable)
    if (auto* zoom = ns_window->standard_window_button(appkit::kZoomButton)) zoom->enabled = false;
  // Both increments must be at least 1 or neither is used: 10 with 0.5 is ignored.
  if (mac.resize_increments && mac.resize_increments->first >= 1.0 &&
      mac.resize_increments->second >= 1.0)
    ns_window->set_resize_increments({mac.resize_increments->first, mac.resize_increments->second});
  if (mac.parent_window)
    static_cast<appkit::Window*>(mac.parent_window)->add_child_window(ns_window.get());
  // A static of the window class, so it affects the whole application and not just this window.
  if (!mac.automatic_tabbing) appkit::Window::allows_automatic_window_tabbing = false;
  if (mac.tabbing_identifier) ns_window->tabbing_identifier = mac.tabbing_identifier;
  if (!mac.has_shadow) ns_window->has_shadow = false;
  // A window without a position was built at the default origin and is centred instead.
  if (!attrs.position) ns_window->center();

  auto [view, cursor_state] = view::TessinView::new_view(ns_window);
  if (mac.traffic_light_inset) {
    view->state().traffic_light_inset =
        dpi::to_logical(*mac.traffic_light_inset, valid(ns_window->backing_scale_factor()));
  }
  ns_window->set_content_view(view->widget());
  // The view has to be in the window before it can take the key focus, hence after
  // set_content_view.
  ns_window->set_initial_first_responder(view->widget());
  ns_window->make_first_responder(view->widget());

  // Read from the window itself and not from the screen picked above; the limits and the
  // remembered size below are converted with it.
  double s2 = valid(ns_window->backing_scale_factor());
  if (attrs.transparent) ns_window->set_opaque(false);
  // A given colour wins over transparency; a transparent window without one gets a fully clear
  // background.
  if (attrs.background_color) {
    auto& c = *attrs.background_color;
    ns_window->set_background_color(
        appkit::Color{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0});
  } else if (attrs.transparent) {
    ns_window->set_background_color(appkit::Color{0, 0, 0, 0});
  }
  auto& k = attrs.inner_size_constraints;
  // A side without a minimum is passed as -DBL_MAX, which is below any frame, so it neither limits
  // nor resizes.
  if (k.min_width || k.min_height)
    window::set_min_inner_size(*ns_window, logical_length(k.min_width, s2, -DBL_MAX),
                               logical_length(k.min_height, s2, -DBL_MAX));
  if (k.max_width || k.max_height)
    window::set_max_inner_size(*ns_window, logical_length(k.max_width, s2, DBL_MAX),
                               logical_length(k.max_height, s2, DBL_MAX));
  ns_window->registered_dragged_types = {"NSFilenamesPboardType"};

  std::shared_ptr<UnownedWindow> record(new UnownedWindow());
  record->ns_window_ = ns_window;
  record->ns_view_ = view;
  record->cursor_state_ = cursor_state;
  record->transparent_ = attrs.transparent;
  record->decorations_ = attrs.decorations;
  // Keeps the size as requested, before the limits were applied.
  if (attrs.inner_size) record->inner_rect_ = dpi::to_physical(*attrs.inner_size, s2);
  SharedState initial;
  initial.resizable = attrs.resizable;
  // Recorded now, although the zoom itself is queued at the end of creation.
  initial.maximized = attrs.maximized;
  if (attrs.preferred_theme) {
    // This sets the appearance of the whole application, so the theme chosen for one window
    // reaches the others.
    set_ns_theme(attrs.preferred_theme);
    initial.current_theme = *attrs.preferred_theme;
  } else {
    initial.current_theme = get_ns_theme();
  }
  record->shared_state_ = std::make_shared<SharedStateCell>(initial);
  (void)app;

  auto fullscreen = std::move(attrs.fullscreen);
  // The delegate learns only whether the window starts in full screen and is made before
  // set_fullscreen, so it is there when the switch begins.
  auto delegate = window_delegate::new_delegate(record, fullscreen.has_value());
  record->set_fullscreen(fullscreen);
  record->set_visible_on_all_workspaces(attrs.visible_on_all_workspaces);
  if (attrs.visible) {
    if (attrs.focused)
      ns_window->make_key_and_order_front();
    else
      ns_window->order_front();
  }
  // Passing false for was_zoomed stores the current frame as the one to return to. The work is
  // queued, so it runs after creation; if full screen has been recorded by then, only the
  // maximized flag is kept.
  if (attrs.maximized && !record->is_zoomed())
    async::set_maximized_async(ns_window, false, true, record->shared_state_);
  return {record, std::move(delegate)};
}

UnownedWindow::~UnownedWindow() {
  if (!ns_window_) return;
  // Waits for the main thread in spite of its name, so the window is closed before the last
  // references are handed to the queue.
  async::close_async(ns_window_);
  // The window and its view are GTK objects: let the main thread release them,
  // whichever thread lets go of the record.
  appkit::main_queue::async([w = std::move(ns_window_), v = std::move(ns_view_)] {});
}

double UnownedWindow::scale_factor() const {
  return valid(ns_window_->backing_scale_factor());
}

// ---- title, visibility, redraw ----

void UnownedWindow::set_title(const std::string& title) {
  async::set_title_async(ns_window_, ns_view_, title);
}

void UnownedWindow::set_visible(bool visible) {
  // Both ways wait for the main thread, so the change is made when this returns. Showing also
  // gives the window the key focus.
  if (visible)
    async::make_key_and_order_front_sync(ns_window_);
  else
    async::order_out_sync(ns_window_);
}

void UnownedWindow::request_redraw() {
  app_state::AppState::queue_redraw(id());
}

// ---- positions and sizes ----

dpi::PhysicalPosition UnownedWindow::inner_position() const {
  // The bottom-left corner becomes the top-left one: with a main display 1080 high, content at y
  // 200 and 600 high gives 280, or 560 pixels at scale 2.
  appkit::Rect c = ns_window_->content_rect_for_frame_rect(ns_window_->frame());
  double s = scale_factor();
  return {dpi::round_saturate<std::int32_t>(c.origin.x * s),
          dpi::round_saturate<std::int32_t>((main_height() - (c.origin.y + c.size.height)) * s)};
}

// Like inner_position, but measured on the whole frame, title bar included.
dpi::PhysicalPosition UnownedWindow::outer_position() const {
  appkit::Rect f = ns_window_->frame();
  double s = scale_factor();
  return {dpi::round_saturate<std::int32_t>(f.origin.x * s),
          dpi::round_saturate<std::int32_t>((main_height() - (f.origin.y + f.size.height)) * s)};
}

void UnownedWindow::set_outer_position(const dpi::Position& p) {
  auto l = dpi::to_logical(p, scale_factor());
  // The window is placed by its top edge, so its height plays no part: a y of 100 on a 1080 high
  // display becomes 980.
  async::set_frame_top_left_point_async(ns_window_, l.x, main_height() - l.y);
}

dpi::PhysicalSize UnownedWindow::inner_size() const {
  appkit::Rect c = ns_window_->content_rect_for_frame_rect(ns_window_->frame());
  return dpi::LogicalSize{c.size.width, c.size.height}.to_physical(scale_factor());
}

dpi::PhysicalSize UnownedWindow::outer_size() const {
  appkit::Rect f = ns_window_->frame();
  return dpi::LogicalSize{f.size.width, f.size.height}.to_physical(scale_factor());
}

// Sets the content size; the title bar comes on top of it.
void UnownedWindow::set_inner_size(const dpi::Size& s) {
  auto l = dpi::to_logical(s, scale_factor());
  async::set_content_size_async(ns_window_, l.width, l.height);
}

void UnownedWindow::set_min_inner_size(const std::optional<dpi::Size>& s) {
  // No size means a minimum of zero, which lifts an earlier limit.
  auto l = s ? dpi::to_logical(*s, scale_factor()) : dpi::LogicalSize{0, 0};
  window::set_min_inner_size(*ns_window_, l.width, l.height);
}

void UnownedWindow::set_max_inner_size(const std::optional<dpi::Size>& s) {
  constexpr double kMax = 3.4028234663852886e38;
  // No size lifts the limit, as kMax is far larger than a real frame.
  auto l = s ? dpi::to_logical(*s, scale_factor()) : dpi::LogicalSize{kMax, kMax};
  window::set_max_inner_size(*ns_window_, l.width, l.height);
}

void UnownedWindow::set_inner_size_constraints(const tessin::window::WindowSizeConstraints& c) {
  double s = scale_factor();
  // Each side stands alone here: a missing width leaves the width free while a given height still
  // limits, and pixel values may be physical or logical side by side.
  window::set_min_inner_size(*ns_window_, logical_length(c.min_width, s, -DBL_MAX),
                             logical_length(c.min_height, s, -DBL_MAX));
  window::set_max_inner_size(*ns_window_, logical_length(c.max_width, s, DBL_MAX),
                             logical_length(c.max_height, s, DBL_MAX));
}

void set_min_inner_size(appkit::Window& w, double width, double height) {
  appkit::Rect f = w.frame();
  appkit::Rect c = w.content_rect_for_frame_rect(f);
  // The limit is given for the content but enforced on the frame, so the decoration's size is
  // added: 400 by 300 under a 28 high title bar becomes 400 by 328.
  double fw = width + (f.size.width - c.size.width), fh = height + (f.size.height - c.size.height);
  w.set_min_size({fw, fh});
  bool changed = false;
  if (f.size.width < fw) {
    f.size.width = fw;
    changed = true;
  }
  if (f.size.height < fh) {
    // The origin is the bottom edge, so growing from 300 to 328 moves it down by 28 and the top
    // edge stays where it was.
    f.origin.y += f.size.height - fh;
    f.size.height = fh;
    changed = true;
  }
  if (changed) w.set_frame(f, false);
}

// The counterpart of set_min_inner_size: it stores the limit and at once shrinks a frame that
// exceeds it. DBL_MAX stays above any frame even with the decoration added.
void set_max_inner_size(appkit::Window& w, double width, double height) {
  appkit::Rect f = w.frame();
  appkit::Rect c = w.content_rect_for_frame_rect(f);
  double fw = width + (f.size.width - c.size.width), fh = height + (f.size.height - c.size.height);
  w.set_max_size({fw, fh});
  bool changed = false;
  if (f.size.width > fw) {
    f.size.width = fw;
    changed = true;
  }
  if (f.size.height > fh) {
    // Shrinking from 700 to 500 moves the bottom edge up by 200, which again keeps the top edge in
    // place.
    f.origin.y += f.size.height - fh;
    f.size.height = fh;
    changed = true;
  }
  if (changed) w.set_frame(f, false);
}

// ---- style and state ----

void UnownedWindow::set_style_mask_sync(std::uint64_t mask) {
  async::set_style_mask_sync(ns_window_, ns_view_, mask);
}
void UnownedWindow::set_style_mask_async(std::uint64_t mask) {
  async::set_style_mask_async(ns_window_, ns_view_, mask);
}

// Acts on the window directly and not through the main queue, so it is for callers already on the
// main thread. The view gets the focus back afterwards, as in the queued variants.
void toggle_style_mask(appkit::Window& w, GtkWidget* view, std::uint64_t mask, bool on) {
  w.set_style_mask(on ? add_bits(w.style_mask(), mask) : remove_bits(w.style_mask(), mask));
  w.make_first_responder(view);
}

bool UnownedWindow::is_zoomed() const {
  std::uint64_t mask = ns_window_->style_mask();
  // Only a titled, resizable window is maximized by zoom(), so only then is the window's own
  // answer used first.
  if ((mask & appkit::kTitled) && (mask & appkit::kResizable)) return ns_window_->is_zoomed();
  auto screen = ns_window_->screen();
  if (!screen) return ns_window_->is_zoomed();
  appkit::Rect f = ns_window_->frame(), v = screen->visible_frame;
  // Other windows are maximized by filling the visible frame, so the size is compared with it; a
  // difference below 1 allows for rounding, and the position is not looked at.
  return std::abs(f.size.width - v.size.width) < 1 && std::abs(f.size.height - v.size.height) < 1;
}

void UnownedWindow::set_maximized(bool maximized) {
  bool zoomed = is_zoomed();
  // Needed for correctness as well as speed: for a titled window the queued work toggles the zoom,
  // so an unneeded request would undo it.
  if (zoomed == maximized) return;
  async::set_maximized_async(ns_window_, zoomed, maximized, shared_state_);
}

void UnownedWindow::set_minimized(bool minimized) {
  if (minimized == ns_window_->is_miniaturized()) return;
  if (minimized)
    ns_window_->miniaturize();
  else
    ns_window_->deminiaturize();
}

void UnownedWindow::set_resizable(bool resizable) {
  bool in_fullscreen;
  {
    // The guard ends with this block because the mask change below may wait for the main thread,
    // which would block for good if work there wanted the same lock.
    auto s = shared_state_->lock();
    s->resizable = resizable;
    in_fullscreen = s->fullscreen.has_value();
  }
  if (in_fullscreen) return;  // leaving full screen takes Resizable from `resizable`
  std::uint64_t mask = ns_window_->style_mask();
  set_style_mask_sync(resizable ? add_bits(mask, appkit::kResizable)
                                : remove_bits(mask, appkit::kResizable));
}

// A window without a zoom button counts as not maximizable.
bool UnownedWindow::is_maximizable() const {
  auto* zoom = ns_window_->standard_window_button(appkit::kZoomButton);
  return zoom && zoom->enabled;
}

void UnownedWindow::set_maximizable(bool maximizable) {
  if (auto* zoom = ns_window_->standard_window_button(appkit::kZoomButton))
    zoom->enabled = maximizable;
}

void UnownedWindow::set_decorations(bool decorations) {
  // exchange stores the new value and returns the old one in a single step, so a repeated request
  // stops here.
  if (decorations_.exchange(decorations) == decorations) return;
  bool in_fullscreen, resizable;
  {
    auto s = shared_state_->lock();
    in_fullscreen = s->fullscreen.has_value();
    resizable = s->resizable;
  }
  // The flag is stored by now, but the mask of a full-screen window is left alone.
  if (in_fullscreen) return;
  std::uint64_t mask =
      decorations
          ? (appkit::kTitled | appkit::kClosable | appkit::kMiniaturizable | appkit::kResizable)
          : appkit::kResizable;
  // Takes the stored choice, so showing the decorations again does not make a fixed-size window
  // resizable.
  if (!resizable) mask &= ~std::uint64_t(appkit::kResizable);
  set_style_mask_async(mask);
}

void UnownedWindow::set_closable(bool closable) {
  std::uint64_t m = ns_window_->style_mask();
  set_style_mask_sync(closable ? add_bits(m, appkit::kClosable)
                               : remove_bits(m, appkit::kClosable));
}

void UnownedWindow::set_minimizable(bool minimizable) {
  std::uint64_t m = ns_window_->style_mask();
  set_style_mask_sync(minimizable ? add_bits(m, appkit::kMiniaturizable)
                                  : remove_bits(m, appkit::kMiniaturizable));
}

void UnownedWindow::set_fullsize_content_view(bool on) {
  std::uint64_t m = ns_window_->style_mask();
  set_style_mask_sync(on ? add_bits(m, appkit::kFullSizeContentView)
                         : remove_bits(m, appkit::kFullSizeContentView));
}

void UnownedWindow::set_always_on_top(bool on) {
  // Uses the same level as creation does; turning it off returns to 0 from whatever level the
  // window had.
  async::set_level_async(ns_window_, on ? 5 : 0);
}

void UnownedWindow::set_background_color(std::optional<std::array<std::uint8_t, 4>> c) {
  // Channels go from 0..255 to 0..1, so 51 becomes 0.2. Without a colour, a transparent window
  // returns to fully clear and another one has its colour unset.
  if (c) {
    ns_window_->set_background_color(
        appkit::Color{(*c)[0] / 255.0, (*c)[1] / 255.0, (*c)[2] / 255.0, (*c)[3] / 255.0});
  } else if (transparent_) {
    ns_window_->set_background_color(appkit::Color{0, 0, 0, 0});
  } else {
    ns_window_->set_background_color(std::nullopt);
  }
}

void UnownedWindow::set_content_protection(bool on) {
  ns_window_->sharing_type = on ? 0 : 1;
}

void UnownedWindow::set_visible_on_all_workspaces(bool on) {
  std::uint64_t b = ns_window_->collection_behavior;
  ns_window_->collection_behavior = on ? (b | 1) : (b & 465918);
  // Joining every workspace is what a sticky window does here.
  if (on)
    gtk_window_stick(ns_window_->gtk());
  else
    gtk_window_unstick(ns_window_->gtk());
}

void UnownedWindow::request_user_attention(std::optional<tessin::window::UserAttentionType> kind) {
  if (!kind) return;
  ns_window_->request_user_attention(*kind == tessin::window::UserAttentionType::Critical ? 0 : 10);
}

void UnownedWindow::set_focus() {
  auto w = ns_window_;
  // Bringing a window to the front would also show a hidden one, so a request to focus leaves
  // hidden and minimized windows as they are.
  if (w->is_miniaturized() || !w->is_visible()) return;
  async::set_focus(w);
}

void UnownedWindow::drag_window() {
  // A page asks from its script handler, outside any window event: the
  // window checks that the button that started the drag is still held.
  ns_window_->perform_window_drag();
}

// Only stores the inset; the buttons move with the next draw or title change.
void UnownedWindow::set_traffic_light_inset(const dpi::Position& inset) {
  // The window's own view keeps the inset, also once the web-view host has
  // put its own widget in as the content view.
  ns_view_->state().traffic_light_inset = dpi::to_logical(inset, scale_factor());
}

// ---- appearance and cursor ----

Theme get_ns_theme() {
  // Matches one exact name, so any other appearance counts as light.
  return appkit::Application::shared().effective_appearance() == "NSAppearanceNameDarkAqua"
             ? Theme::Dark
             : Theme::Light;
}

// Without a theme the application gets no appearance of its own and follows the system again.
void set_ns_theme(std::optional<Theme> theme) {
  std::optional<std::string> name;
  if (theme) name = *theme == Theme::Dark ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
  appkit::Application::shared().set_appearance(name);
}

Theme UnownedWindow::theme() const {
  return shared_state_->lock()->current_theme;
}

void UnownedWindow::set_theme(std::optional<Theme> theme) {
  set_ns_theme(theme);
  auto s = shared_state_->lock();
  // Read after the appearance was set, so with no theme given the state records the one now in
  // effect.
  s->current_theme = theme ? *theme : get_ns_theme();
}

void UnownedWindow::set_cursor_icon(cursor::CursorIcon icon) {
  // The guard is a temporary and unlocks at the end of this statement, before the invalidation
  // below can lead to reset_cursor_rects, which takes the same lock.
  if (auto cs = cursor_state_.lock()) cs->lock()->cursor = cursor::cursor_for(icon);
  ns_window_->invalidate_cursor_rects_for_view(ns_view_->widget());
}

void UnownedWindow::set_cursor_visible(bool visible) {
  auto cs = cursor_state_.lock();
  if (!cs) return;
  {
    // The block ends the lock before the rects are invalidated, for the same reason as in
    // set_cursor_icon. An unchanged value returns without invalidating.
    auto g = cs->lock();
    if (g->visible == visible) return;
    g->visible = visible;
  }
  ns_window_->invalidate_cursor_rects_for_view(ns_view_->widget());
}

base::Status UnownedWindow::set_cursor_position(const dpi::Position& position) {
  double s = scale_factor();
  // The position is relative to the content's top-left corner, and GDK wants logical screen
  // coordinates: a corner at 560 pixels at scale 2 is 280, and a logical offset of 20 gives 300.
  auto inner = dpi::to_logical(dpi::Position(inner_position()), s);
  auto add = dpi::to_logical(position, s);
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return base::fail("OS error: there is no display to move the pointer on.");
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  gdk_device_warp(pointer, gdk_display_get_default_screen(d),
                  static_cast<int>(std::lround(inner.x + add.x)),
                  static_cast<int>(std::lround(inner.y + add.y)));
  return {};
}

std::optional<monitor::MonitorHandle> UnownedWindow::current_monitor_inner() const {
  auto s = ns_window_->screen();
  // A window that is on no screen has no monitor.
  if (!s) return std::nullopt;
  return monitor::MonitorHandle{s->display_id};
}

void UnownedWindow::set_badge_label(std::optional<std::string> label) {
  // The badge belongs to the application's one Dock tile, so windows overwrite each other's label;
  // the progress bar below is shared in the same way.
  badge::set_badge_label(std::move(label));
}

void UnownedWindow::set_progress_bar(const DockProgress& progress) {
  progress_bar::set_progress_indicator(progress);
}

}  // namespace tessin::platform_impl::platform::window
