/*
 * Opens, moves and closes the windows beside the main one. An opener takes the shared builder's
 * draft, adds size and place, builds it, arms the watch and installs its event handlers, and shows
 * the window last. meters_window and update_window look for their fixed label first and bring an
 * open window forward, while extra_window takes a fresh number for its label. Once a window is
 * built, the calls whose results are cast to void are best effort: a failure there does not undo
 * the window.
 */
#include "windows/extra.h"

#include <cmath>

#include <fmt/format.h>

#include "applog/applog.h"
#include "bridge/inside_path.h"
#include "framework/app.h"
#include "server/reach.h"
#include "watch/watch.h"
#include "windows/builder.h"
#include "windows/frames.h"
#include "windows/main_window.h"

namespace windows {

namespace {

// Covers a window that is minimised, hidden or behind others; a step that fails does not stop the
// next.
void bring_forward(const framework::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

std::string refused(const std::string& origin, const std::string& path) {
  return fmt::format("{} is not a path inside {}.", path, origin);
}

}  // namespace

std::atomic<std::uint32_t>& extras() {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

// The quitting and path checks come before a label is taken, so a refused request uses up no
// number.
base::Status extra_window(const app::Shared& app, const framework::Window& opener,
                          const std::string& origin, const std::string& path) {
  if (app->quitting) return base::fail("{}", kQuitting);
  auto address = bridge::address_at(origin, path);
  if (!address) {
    app->log("windows: refused a new window on " + applog::outside(origin) + " at " +
             applog::outside(path) + ": not a path inside that server");
    return base::fail("{}", refused(origin, path));
  }
  // fetch_add gives the value before the addition, so the first window is 0 + 1, "page-1". A build
  // that fails afterwards leaves a gap in the numbers rather than a label used twice.
  const std::string label = "page-" + std::to_string(extras().fetch_add(1) + 1);
  auto b = builder(app, label, address->href());
  b.window.min_size = framework::Size{kMinWidth, kMinHeight};

  bool full = opener.is_fullscreen().value_or(false);
  bool maximised = !full && opener.is_maximized().value_or(false);
  auto frame = frame_of(opener);
  // The opener's frame is copied only when it suits a page window: not from full screen or
  // maximised, not from the meters window, and not below the minimum size. An opener at 100,80
  // then puts the new window at 128,108 with the same size; otherwise the default size is used.
  if (frame && !full && !maximised && opener.label() != kMeters && frame->width >= kMinWidth &&
      frame->height >= kMinHeight) {
    b.window.size = {frame->width, frame->height};
    b.window.position = framework::Point{frame->x + kCascade, frame->y + kCascade};
  } else {
    b.window.size = {kMainWidth, kMainHeight};
  }
  auto made = b.build(app);
  if (!made) {
    app->log("windows: " + label + ": " + made.error());
    return base::fail("{}", made.error());
  }
  // Centring a window that was placed beside its opener would undo the cascade.
  if (!b.window.position) (void)made->center();
  watch::arm(app, label, watch::kMade);
  app->log("windows: " + label + ": opened from " + opener.label());
  handle_extra_events(app, label);
  (void)made->show();
  (void)made->set_focus();
  return {};
}

base::Status extra_goes_to(const app::Shared& app, const std::string& label,
                           const std::string& origin, const std::string& path) {
  auto address = bridge::address_at(origin, path);
  if (!address) {
    app->log("windows: " + label + ": refused to go to " + applog::outside(path) + " on " +
             applog::outside(origin) + ": not a path inside that server");
    return base::fail("{}", refused(origin, path));
  }
  // Done before the load starts, so the page being left no longer counts as ready when the watch
  // begins on the new one.
  app->bars_ready.with([&](auto& ready) { ready.erase(label); });
  watch::arm(app, label, watch::kOtherPage);
  auto view = app->handle()->webview(label);
  if (!view) return base::fail("Webview {} not found", label);
  if (auto going = view->load_url(address->href()); !going)
    return base::fail("{}", going.error());
  return {};
}

void close_extras_showing(const app::Shared& app, const std::string& origin) {
  const auto& handle = app->handle();
  // Held weakly, so the queued work does not keep the framework's app alive; if it is gone by
  // then, nothing is closed.
  std::weak_ptr<framework::App> weak = handle;
  // The web views are listed on the loop's thread; each close is a request
  // of its own there, so the window closes as if the person had closed it.
  handle->run_on_main([weak, origin] {
    auto handle = weak.lock();
    if (!handle) return;
    for (const auto& label : handle->webview_labels()) {
      // The main and meters windows stay open even when they show the same origin.
      if (!is_extra_label(label)) continue;
      auto view = handle->webview(label);
      auto url = view ? view->url() : base::Result<std::string>(base::fail("gone"));
      if (!url) continue;
      auto parsed = base::Url::parse(*url);
      if (!parsed || !server::same_origin(*parsed, origin)) continue;
      auto window_label = view->window_label();
      if (!window_label) continue;
      // Only the label is carried over and the window looked up again, as it may have gone before
      // this turn comes.
      handle->run_later([weak, label = *window_label] {
        if (auto h = weak.lock())
          if (auto window = h->window(label)) (void)window->close();
      });
    }
  });
}

void meters_window(const app::Shared& app) {
  if (auto window = app->handle()->window(kMeters)) {
    // Read before bring_forward changes it, so the log tells the state the window was found in.
    bool visible = window->is_visible().value_or(false);
    bool minimised = window->is_minimized().value_or(false);
    std::string at = "no frame";
    if (auto f = frame_of(*window))
      at = fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}", f->x, f->y, f->width, f->height);
    app->log(fmt::format("windows: meters: asked; brought the open one forward (was {}{}, at {})",
                         visible ? "shown" : "hidden", minimised ? ", minimised" : "", at));
    bring_forward(*window);
    return;
  }
  auto chosen = app->origin();
  if (!chosen) {
    app->log("windows: meters: asked, but no server is chosen");
    return;
  }
  auto address = base::Url::parse(*chosen + "/meters");
  if (!address) {
    app->log("windows: meters: asked, but " + applog::outside(*chosen) + "/meters is not an address");
    return;
  }
  app->log("windows: meters: asked; opening it");
  open_meters_at(app, address->href());
}

void open_meters_at(const app::Shared& app, const std::string& url) {
  auto prefs = app->prefs().load();
  auto b = builder(app, kMeters, url);
  b.window.size = {kMetersWidth, kMetersHeight};
  if (const auto& f = prefs.meters.frame) {
    // A saved size is raised to the minimum side by side: 200 x 500 becomes 300 x 500. The saved
    // position is used as it is.
    b.window.size = {std::max(f->width, kMetersMinWidth), std::max(f->height, kMetersMinHeight)};
    b.window.position = framework::Point{f->x, f->y};
  }
  b.window.min_size = framework::Size{kMetersMinWidth, kMetersMinHeight};
  b.window.always_on_top = prefs.meters.pinned;
  auto made = b.build(app);
  if (!made) {
    app->log("windows: meters: " + made.error());
    return;
  }
  watch::arm(app, kMeters, watch::kMade);
  // Recorded only once the window exists. The close handler clears it again, except while the app
  // is quitting.
  app->prefs().edit([](prefs::Prefs& p) { p.meters.open = true; });
  handle_meters_events(app);
  (void)made->show();
  (void)made->set_focus();
}

// The preference is saved even with no meters window open, and open_meters_at reads it when it
// next makes one.
void pin_meters(const app::Shared& app, bool pinned) {
  app->prefs().edit([&](prefs::Prefs& p) { p.meters.pinned = pinned; });
  if (auto window = app->handle()->window(kMeters)) (void)window->set_always_on_top(pinned);
}

// `gone` belongs to the window made by this call: when one is already open, the new callback is
// dropped and the earlier one stays.
void update_window(const app::Shared& app, std::function<void()> gone) {
  if (auto window = app->handle()->window(kUpdate)) {
    bring_forward(*window);
    return;
  }
  auto b = builder(app, kUpdate, "index.html");
  b.window.size = {kUpdateWidth, kUpdateHeight};
  b.window.resizable = false;
  auto made = b.build(app);
  if (!made) {
    app->log("windows: update: " + made.error());
    gone();
    return;
  }
  // The close is not prevented here, so the window goes on to close after `gone` has run.
  app->handle()->on_window_event(kUpdate, [gone](const framework::WindowEvent& e) {
    if (std::holds_alternative<framework::window_event::CloseRequested>(e.event)) gone();
  });
  (void)made->center();
  watch::arm(app, kUpdate, watch::kMade);
  (void)made->show();
  (void)made->set_focus();
}

}  // namespace windows
