#pragma once
// Window work that must run on the main thread. A "sync" routine runs the work
// at once on the main thread and otherwise waits for the main queue; an
// "async" routine always queues it and returns, even on the main thread.
#include <memory>
#include <string>

#include "platform/appkit/window.h"
#include "tessin/platform_impl/window.h"

namespace tessin::platform_impl::platform::util::async {

using WindowRef = std::shared_ptr<appkit::Window>;
using ViewRef = std::shared_ptr<view::TessinView>;
using WeakState = std::weak_ptr<window::SharedStateCell>;

bool is_main_thread();
void close_async(WindowRef window);
void order_out_sync(WindowRef window);
void make_key_and_order_front_sync(WindowRef window);
void set_focus(WindowRef window);
void set_style_mask_sync(WindowRef window, ViewRef view, std::uint64_t mask);
void set_style_mask_async(WindowRef window, ViewRef view, std::uint64_t mask);
void set_level_async(WindowRef window, long level);
void set_title_async(WindowRef window, ViewRef view, std::string title);
void set_content_size_async(WindowRef window, double width, double height);
void set_frame_top_left_point_async(WindowRef window, double x, double y);
void set_ignore_mouse_events(WindowRef window, bool ignore);
void toggle_full_screen_async(WindowRef window, ViewRef view, bool not_fullscreen, WeakState state);
void set_maximized_async(WindowRef window, bool was_zoomed, bool maximize, WeakState state);

}  // namespace tessin::platform_impl::platform::util::async
