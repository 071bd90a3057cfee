/*
 * Carries window changes over to the main queue. The closures hold the window and view by shared
 * pointer, so both outlive the wait, while the shared state is held weakly and may be gone when
 * the work runs. Full screen and maximizing read the style mask inside the closure, so they see
 * changes queued before them.
 */
#include "tessin/platform_impl/util.h"

#include "platform/appkit/application.h"
#include "platform/appkit/main_queue.h"
#include "platform/appkit/run_loop.h"

namespace tessin::platform_impl::platform::util::async {

namespace mq = appkit::main_queue;

bool is_main_thread() {
  return appkit::is_main_thread();
}

void close_async(WindowRef w) {
  mq::sync([w] { w->close(); });
}

void order_out_sync(WindowRef w) {
  mq::sync([w] { w->order_out(); });
}

void make_key_and_order_front_sync(WindowRef w) {
  mq::sync([w] { w->make_key_and_order_front(); });
}

void set_focus(WindowRef w) {
  mq::sync([w] {
    w->make_key_and_order_front();
    appkit::Application::shared().activate_ignoring_other_apps(true);
  });
}

namespace {
// The view is made first responder after the mask is set, so key input ends up with it whatever
// the mask change did to the focus.
void apply_style_mask(appkit::Window& w, view::TessinView& v, std::uint64_t mask) {
  w.set_style_mask(mask);
  w.make_first_responder(v.widget());
}
}  // namespace

void set_style_mask_sync(WindowRef w, ViewRef v, std::uint64_t mask) {
  mq::sync([w, v, mask] { apply_style_mask(*w, *v, mask); });
}

void set_style_mask_async(WindowRef w, ViewRef v, std::uint64_t mask) {
  mq::async([w, v, mask] { apply_style_mask(*w, *v, mask); });
}

void set_level_async(WindowRef w, long level) {
  mq::async([w, level] { w->set_level(level); });
}

void set_title_async(WindowRef w, ViewRef v, std::string title) {
  mq::async([w, v, title = std::move(title)] {
    w->set_title(title);
    // Placed after the title is set, so the buttons end at the inset even if the title change
    // moved them.
    if (auto& inset = v->state().traffic_light_inset)
      view::inset_traffic_lights(*w, inset->x, inset->y);
  });
}

void set_content_size_async(WindowRef w, double width, double height) {
  mq::async([w, width, height] { w->set_content_size({width, height}); });
}

void set_frame_top_left_point_async(WindowRef w, double x, double y) {
  mq::async([w, x, y] { w->set_frame_top_left_point({x, y}); });
}

void set_ignore_mouse_events(WindowRef w, bool ignore) {
  mq::async([w, ignore] { w->ignores_mouse_events = ignore; });
}

void toggle_full_screen_async(WindowRef w, ViewRef v, bool not_fullscreen, WeakState weak) {
  mq::async([w, v, not_fullscreen, weak] {
    if (not_fullscreen) {
      std::uint64_t mask = w->style_mask();
      std::uint64_t needed = appkit::kTitled | appkit::kResizable;
      // Full screen needs both bits. A borderless window lacks kTitled, so it gets exactly these
      // two and its old mask goes into saved_style; a window that has both keeps its mask.
      if ((mask & needed) != needed) {
        apply_style_mask(*w, *v, needed);
        if (auto state = weak.lock()) state->lock()->saved_style = mask;
      }
    }
    // A window raised to level 5 drops to the normal level before the switch.
    w->set_level(0);
    w->toggle_full_screen();
  });
}

void set_maximized_async(WindowRef w, bool was_zoomed, bool maximize, WeakState weak) {
  mq::async([w, was_zoomed, maximize, weak] {
    auto state = weak.lock();
    if (!state) return;
    auto s = state->lock();
    // Recorded only when the window was not zoomed, or the maximized frame would replace the one
    // to return to.
    if (!was_zoomed) s->standard_frame = w->frame();
    s->maximized = maximize;
    if (s->fullscreen) return;  // leaving full screen applies it
    std::uint64_t mask = w->style_mask();
    if ((mask & appkit::kTitled) && (mask & appkit::kResizable)) {
      // zoom() switches between the two states and is not told which one is wanted, so callers
      // must ask only for a real change.
      w->zoom();
      return;
    }
    appkit::Rect frame;
    if (maximize) {
      auto screen = appkit::main_screen();
      if (!screen) return;  // no screen attached: nothing to fill
      frame = screen->visible_frame;
    } else {
      // A window with no recorded frame goes back to 800 by 600 at (50, 50).
      frame = s->standard_frame.value_or(appkit::Rect{{50, 50}, {800, 600}});
    }
    w->set_frame(frame, false);
  });
}

}  // namespace tessin::platform_impl::platform::util::async
