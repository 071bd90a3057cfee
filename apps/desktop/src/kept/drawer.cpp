/*
 * Runs the drawer from page command to web view. Commands check their caller first, then change
 * either the saved open and full flags (through set_drawer) or the stored area (through
 * drawer_term_show). Work on the view itself is posted to the main thread, where place makes,
 * moves, cuts and shows it and close_drawer_view removes it. The area's generation number ties the
 * two together: closing raises it, and a placement posted under an older number then does nothing.
 */
#include "kept/drawer.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "app/own_page.h"
#include "base/url.h"
#include "bridge/guards.h"
#include "cut/cut.h"
#include "framework/app.h"
#include "kept/host.h"
#include "kept/place.h"
#include "kept/saved.h"
#include "kept/terms.h"

namespace kept {

using nlohmann::json;

std::atomic<bool> FOCUS_ON_SHOW{false};

namespace {

constexpr const char* kMain = "main";
constexpr std::size_t kMostHoles = 16;

std::mutex one_at_a_time;  // show and hide of the server's page

std::mutex remote_mu;
std::optional<json> remote_value;

std::mutex tap_mu;
EventTap tap;

Rect rect_of(const desktop_main::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// A clip under one point in either direction counts as no room: place then hides the view instead
// of laying it out, and drawer_set treats the drawer as not visible.
bool too_small(const Rect& clip) { return clip.width < 1 || clip.height < 1; }

json drawer_json(const Drawer& d) { return {{"open", d.open}, {"full", d.full}}; }

// On the loop's thread: the drawer's view, made at the clip when missing.
bool make_view(const app::App& app, const Rect& clip) {
  const auto& handle = app.handle();
  // An existing view is left as it is here; place sets its bounds afterwards in either case.
  if (handle->webview(kDrawerView)) return true;
  if (!handle->window(kMain)) return false;
  framework::WebviewOptions options{
      .label = kDrawerView,
      .url = framework::App::page_url("term.html"),
      .bounds = framework::Rect{{clip.x, clip.y}, {clip.width, clip.height}},
      .on_navigation =
          [](const std::string& url, bool) {
            if (app::is_local(url)) return true;
            auto parsed = base::Url::parse(url);
            return parsed && parsed->scheme() == "about";
          },
      .on_new_window = [](const std::string&, bool) { return false; },
  };
  if (auto made = handle->add_webview(kMain, options); !made) {
    app.log("kept: the drawer's view could not be made: " + made.error());
    return false;
  }
  app.log("kept: the drawer's view was laid over the page");
  return true;
}

std::vector<cut::Rect> cut_rects(const std::vector<Rect>& holes) {
  std::vector<cut::Rect> out;
  for (const auto& h : holes) out.push_back({h.x, h.y, h.width, h.height});
  return out;
}

}  // namespace

void emit(const app::App& app, const std::string& target, const std::string& event,
          const json& payload) {
  // The tap is copied out and called without the lock, so a tap that itself emits or replaces the
  // tap does not deadlock. It runs before the real send, and also when there is no handle to send
  // through.
  EventTap t;
  {
    std::lock_guard lock(tap_mu);
    t = tap;
  }
  if (t) t(target, event, payload);
  if (const auto& handle = app.handle()) handle->emit_to(target, event, payload);
}

void tap_events_for_tests(EventTap t) {
  std::lock_guard lock(tap_mu);
  tap = std::move(t);
}

void set_remote(json r) {
  std::lock_guard lock(remote_mu);
  remote_value = std::move(r);
}

std::optional<json> remote() {
  std::lock_guard lock(remote_mu);
  return remote_value;
}

base::Result<std::string> from_server_page(const Caller& caller, const app::App& app) {
  if (caller.webview == kMain && caller.window == kMain) return bridge::page_origin(caller, app);
  return base::fail("Only the page in Ombrel's window may ask this.");
}

bool usable(const Rect& r) {
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || v < -100000 || v >= 100000) return false;
  return r.width >= 0 && r.height >= 0;
}

std::vector<Rect> view_holes(const Rect& clip, const std::vector<Rect>& holes) {
  std::vector<Rect> out;
  std::size_t considered = 0;
  for (const auto& h : holes) {
    if (!usable(h)) continue;
    // Holes are counted before they are cut, so a usable hole lying wholly outside the clip still
    // takes one of the 16 places, while an unusable one does not.
    if (++considered > kMostHoles) break;
    double left = std::max(h.x, clip.x), top = std::max(h.y, clip.y);
    double right = std::min(h.x + h.width, clip.x + clip.width);
    double bottom = std::min(h.y + h.height, clip.y + clip.height);
    if (right - left < 1 || bottom - top < 1) continue;
    // Moves the hole from the page's points to the view's. With the clip at (100, 50) sized 400 by
    // 300 and a hole at (80, 60) sized 50 by 20, the overlap runs from (100, 60) to (130, 80),
    // giving a hole at (0, 10) sized 30 by 20.
    out.push_back({left - clip.x, top - clip.y, right - left, bottom - top});
  }
  return out;
}

bool window_in_front(const app::App& app) {
  const auto& handle = app.handle();
  if (!handle) return false;
  auto window = handle->window(kMain);
  if (!window) return false;
  auto focused = window->is_focused();
  // A failed focus query counts as not in front, so no focus is moved on a guess.
  return focused && *focused;
}

void tell_pages(const app::App& app) {
  emit(app, kDrawerView, "ombrel:kept-changed", nullptr);
  emit(app, kCardView, "ombrel:kept-changed", nullptr);
}

void close_drawer_view(const app::App& app) {
  // Goes first because it also raises the generation: a placement already posted but not yet run
  // then finds its number outdated and does not bring the view back.
  clear_area();
  {
    std::lock_guard lock(remote_mu);
    remote_value.reset();
  }
  emit(app, kMain, "ombrel:remote-want", json{{"ask", nullptr}, {"terminals", json::array()}});
  detach_view(kDrawerView);
  const auto& handle = app.handle();
  if (!handle) return;
  // The posted task holds the app weakly, so it does not keep the app alive; if the app or the
  // view is gone by the time it runs, there is nothing to do.
  std::weak_ptr<framework::App> weak = handle;
  handle->run_on_main([weak] {
    auto h = weak.lock();
    if (!h || !h->webview(kDrawerView)) return;
    cut::apply(*h, kDrawerView, {});
    (void)h->close_webview(kDrawerView);
  });
}

void set_drawer(const app::App& app, bool open, bool full) {
  // The comparison happens inside the same call that writes, and an unchanged state returns early,
  // so a repeated request neither saves nor sends events.
  bool changed = with_saved(app, [&](Saved& s) {
    Drawer before = s.drawer;
    s.drawer = {open, full};
    return !(before == s.drawer);
  });
  if (!changed) return;
  save(app);
  json payload = drawer_json({open, full});
  emit(app, kMain, "ombrel:drawer", payload);
  emit(app, kDrawerView, "ombrel:drawer", payload);
  if (open) return;
  // Drops a focus request that was not used, so that it cannot carry over to a later show.
  FOCUS_ON_SHOW = false;
  const auto& handle = app.handle();
  // Read before closing, which removes the view. The page gets the focus back only if there was a
  // view to take it from and the main window is in front, so closing the drawer does not pull the
  // focus from another window.
  bool existed = handle && handle->webview(kDrawerView).has_value();
  close_drawer_view(app);
  if (existed && window_in_front(app))
    if (auto page = handle->webview(kMain)) (void)page->focus();
}

void place(const app::App& app) {
  // Must be read before the area. If a clear and a new show come in between, the new area is
  // paired with the old number and the task drops it, leaving the work to that show's own
  // placement. In the reverse order an old area could carry the new number and be laid over the
  // page.
  const auto generation = area_generation();
  auto stored = area();
  if (!stored) return;
  const auto& handle = app.handle();
  if (!handle) return;
  std::weak_ptr<framework::App> weak = handle;
  // The view is only hidden, so its page stays loaded and can be shown again once there is room.
  if (too_small(stored->clip)) {
    handle->run_on_main([weak] {
      if (auto h = weak.lock())
        if (auto view = h->webview(kDrawerView)) (void)view->set_visible(false);
    });
    return;
  }
  // The app is held strongly and the area copied, since the task may run after this call has
  // returned. The app must therefore be owned by a shared pointer.
  auto shared = app.shared_from_this();
  handle->run_on_main([shared, stored = *stored, generation] {
    // The page this place was for has gone since (its view let go).
    if (area_generation() != generation) return;
    const auto& h = shared->handle();
    if (!make_view(*shared, stored.clip)) return;
    auto view = h->webview(kDrawerView);
    if (!view) return;
    const auto& c = stored.clip;
    (void)view->set_bounds(framework::Rect{{c.x, c.y}, {c.width, c.height}});
    cut::apply(*h, kDrawerView, cut_rects(view_holes(c, stored.holes)));
    (void)view->set_visible(true);
    // The exchange uses up the request even when the window is not in front, so one request gives
    // focus at most once. It comes after the view has been made visible.
    if (FOCUS_ON_SHOW.exchange(false) && window_in_front(*shared)) (void)view->focus();
    emit(*shared, kDrawerView, "ombrel:drawer-clip",
         json{{"area", rect_json(stored.area)}, {"clip", rect_json(stored.clip)}});
  });
}

void let_go(const app::App& app, const std::string& reason) {
  const auto& handle = app.handle();
  bool view = handle && handle->webview(kDrawerView).has_value();
  bool attached = terms([](Terms& t) { return !t.empty(); });
  if (view || attached)
    app.log(fmt::format("kept: let go of the terminals ({}); they keep running", reason));
  close_drawer_view(app);
  // Ids and labels are copied out first, so that detaching runs outside the terms call and not
  // while walking the map.
  auto views = terms([](Terms& t) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& [id, term] : t) out.emplace_back(id, term.view);
    return out;
  });
  for (const auto& [id, label] : views) detach_one(label, id);
}

base::Status drawer_set(const Caller& caller, app::App& app, std::optional<bool> open,
                        std::optional<bool> full) {
  if (auto origin = from_server_page(caller, app); !origin) return std::unexpected(origin.error());
  Drawer stored = with_saved(app, [](Saved& s) { return s.drawer; });
  if (open && *open) {
    auto a = area();
    // Focus is asked for only when the drawer is about to appear: it was closed, or open with a
    // clip too small to see. In the second case set_drawer may find nothing changed and return
    // early, and the flag waits for the next placement.
    if (!stored.open || (a && too_small(a->clip))) FOCUS_ON_SHOW = true;
  }
  set_drawer(app, open.value_or(stored.open), full.value_or(stored.full));
  return {};
}

base::Result<json> drawer_state(const Caller& caller, app::App& app) {
  if (auto origin = from_server_page(caller, app); !origin) return std::unexpected(origin.error());
  Drawer stored = with_saved(app, [](Saved& s) { return s.drawer; });
  auto why = available();
  return json{{"open", stored.open}, {"full", stored.full}, {"unavailable", why ? json(*why) : json(nullptr)}};
}

base::Result<json> drawer_ask(const Caller& caller, app::App& app, const std::string& what) {
  auto place = place_of(caller);
  if (!place) return std::unexpected(place.error());
  if (*place != kDrawer) return base::fail("Only the drawer may ask this.");
  // `full` and `restore` also open the drawer, while `toggle` and `close` leave the full flag
  // alone: a full drawer that is closed and toggled again comes back full.
  Drawer d = with_saved(app, [](Saved& s) { return s.drawer; });
  if (what == "full")
    d = {true, true};
  else if (what == "toggle")
    d.open = !d.open;
  else if (what == "restore")
    d = {true, false};
  else if (what == "close")
    d.open = false;
  else
    return base::fail("Not a drawer action.");
  set_drawer(app, d.open, d.full);
  return drawer_json(d);
}

base::Status drawer_term_show(const Caller& caller, app::App& app, desktop_main::Rect area_in,
                              desktop_main::Rect clip_in,
                              std::optional<std::vector<desktop_main::Rect>> holes) {
  std::lock_guard one(one_at_a_time);
  // Read before the page check: a page that goes after it ends the generation.
  const auto generation = area_generation();
  if (auto origin = from_server_page(caller, app); !origin) return std::unexpected(origin.error());
  Rect area_r = rect_of(area_in), clip_r = rect_of(clip_in);
  if (!usable(area_r) || !usable(clip_r)) return base::fail("That is not a place on the page.");
  bool open = with_saved(app, [](Saved& s) { return s.drawer.open; });
  // A show that arrives after the drawer was closed, or while the app is quitting, is no error; it
  // is ignored and stores nothing.
  if (app.quitting || !open) return {};
  Area a{area_r, clip_r, {}};
  if (holes)
    for (const auto& h : *holes) a.holes.push_back(rect_of(h));
  // Storing is refused when the place was cleared since the generation was read above, and then
  // nothing is placed either.
  if (set_area_of(a, generation)) place(app);
  return {};
}

base::Status drawer_term_hide(const Caller& caller, app::App& app) {
  std::lock_guard one(one_at_a_time);
  if (auto origin = from_server_page(caller, app); !origin) return std::unexpected(origin.error());
  // The saved open flag is not touched, so a later show from the page can bring the view back.
  close_drawer_view(app);
  return {};
}

}  // namespace kept
