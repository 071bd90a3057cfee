/*
 * Turns window events into saved state: frames go to the preferences, focus changes go to the
 * page, and a window that goes is cleared from the records held by its label. Closing the main
 * window hides it unless the app is quitting; extra windows are cleaned up when destroyed, the
 * meters window when its close is asked for.
 */
#include "windows/frames.h"

#include <cmath>

#include "framework/app.h"
#include "kept/drawer.h"
#include "watch/watch.h"
#include "windows/builder.h"
#include "windows/events.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace windows {

namespace {

constexpr const char* kWindowClosed = "the window was closed";

namespace we = framework::window_event;
using Weak = std::weak_ptr<app::App>;

// The frame to save of window `label`: none when it is missing, in full
// screen, or on its way out of it.
std::optional<prefs::Frame> frame_to_save(const app::Shared& app, const std::string& label) {
  auto window = app->handle()->window(label);
  if (!window || window->is_fullscreen().value_or(false)) return std::nullopt;
  {
    // A window may already say it is out of full screen while it is still changing size. An entry
    // here, whatever its value, marks that time, so the passing frame is not saved.
    auto& table = leaving();
    std::lock_guard lock(table.mutex);
    if (table.hide.contains(label)) return std::nullopt;
  }
  return frame_of(*window);
}

void focus_event(const app::Shared& app, const std::string& label, const we::Focused& focus) {
  app->emit_to(label, "ombrel:focus", focus.focused);
}

template <class F>
void handle(const app::Shared& app, const std::string& label, F on_event) {
  // Held weakly, so an installed handler does not keep the app alive; events after the app has
  // gone are dropped.
  app->handle()->on_window_event(label, [weak = Weak(app), on_event](const framework::WindowEvent& e) {
    if (auto app = weak.lock()) on_event(app, e);
  });
}

}  // namespace

std::optional<prefs::Frame> frame_of(const framework::Window& window) {
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  auto size = window.inner_size();
  // The finite check is needed beside the sign check, since NaN <= 0 is false. At scale 2, an
  // inner size of 1600 x 1200 becomes 800 x 600 points.
  if (!scale || !position || !size || !std::isfinite(*scale) || *scale <= 0) return std::nullopt;
  return prefs::Frame{position->x / *scale, position->y / *scale, size->width / *scale,
                      size->height / *scale};
}

// Both frames are read before the edit begins; one that cannot be had leaves the earlier saved
// frame in place.
void save_frames(const app::Shared& app) {
  auto main = frame_to_save(app, kMain);
  auto meters = frame_to_save(app, kMeters);
  app->prefs().edit([&](prefs::Prefs& p) {
    if (main) p.main_frame = *main;
    if (meters) p.meters.frame = *meters;
  });
}

void handle_main_events(const app::Shared& app) {
  handle(app, kMain, [](const app::Shared& app, const framework::WindowEvent& e) {
    if (auto* close = std::get_if<we::CloseRequested>(&e.event)) {
      // While quitting, the close is let through and the window really goes.
      if (app->quitting) return;
      close->prevent_close();
      // Saved before hide_main, which may start the way out of full screen. From full screen
      // nothing is saved for this window here; hide_main's later task does it.
      save_frames(app);
      if (auto closed = page_events().closed) closed(app, kMain, kWindowClosed);
      kept::let_go(*app, kWindowClosed);
      if (auto window = app->handle()->window(kMain)) hide_main(app, *window);
      watch::say_shown(app, kMain, false);
    } else if (auto* focus = std::get_if<we::Focused>(&e.event)) {
      focus_event(app, kMain, *focus);
    }
  });
}

void handle_extra_events(const app::Shared& app, const std::string& label) {
  handle(app, label, [label](const app::Shared& app, const framework::WindowEvent& e) {
    if (std::holds_alternative<we::Destroyed>(e.event)) {
      app->bars_ready.with([&](auto& ready) { ready.erase(label); });
      watch::forget(app, label);
      app->committed.with([&](auto& map) { map.erase(label); });
      if (auto gone = page_events().gone) gone(app, label);
      app->log("windows: " + label + ": closed");
    } else if (auto* focus = std::get_if<we::Focused>(&e.event)) {
      focus_event(app, label, *focus);
    }
  });
}

void handle_meters_events(const app::Shared& app) {
  handle(app, kMeters, [](const app::Shared& app, const framework::WindowEvent& e) {
    if (std::holds_alternative<we::CloseRequested>(e.event)) {
      // The frame has to be read now, while the window still exists.
      save_frames(app);
      app->bars_ready.with([](auto& ready) { ready.erase(kMeters); });
      watch::forget(app, kMeters);
      // A meters window closed by quitting stays recorded as open.
      if (!app->quitting) app->prefs().edit([](prefs::Prefs& p) { p.meters.open = false; });
    } else if (auto* focus = std::get_if<we::Focused>(&e.event)) {
      focus_event(app, kMeters, *focus);
    }
  });
}

}  // namespace windows
