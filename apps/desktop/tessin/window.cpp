/*
 * Creates the platform window and its delegate in one call and moves both into the portable window
 * it returns.
 */
#include "tessin/window.h"

namespace tessin::window {

Window Window::create(WindowAttributes attributes, MacWindowAttributes mac) {
  auto [record, delegate] =
      platform_impl::platform::window::UnownedWindow::create(std::move(attributes), std::move(mac));
  Window w;
  w.window_ = std::move(record);
  w.delegate_ = std::move(delegate);
  return w;
}

}  // namespace tessin::window
