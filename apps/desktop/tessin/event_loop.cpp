/*
 * Prepares the process for an event loop: it sets up the control-flow observers, makes sure the
 * shared application is a TessinApp, and attaches a new delegate to it.
 */
#include "tessin/event_loop.h"

namespace tessin::event_loop::detail {

using platform_impl::platform::app::TessinApp;
using platform_impl::platform::app_delegate::AppDelegate;

std::unique_ptr<AppDelegate> install_application(
    const std::weak_ptr<platform_impl::platform::event_loop::PanicInfo>& panic_info) {
  platform_impl::platform::observer::setup_control_flow_observers(panic_info);
  if (!appkit::is_main_thread()) fatal("On macOS, `EventLoop` must be created on the main thread!");
  if (!appkit::Application::exists()) appkit::Application::install(std::make_unique<TessinApp>());
  auto& app = appkit::Application::shared();
  if (!dynamic_cast<TessinApp*>(&app))
    fatal("the shared application was made before the event loop");
  auto delegate = AppDelegate::create();
  // The application gets a raw pointer, so the caller has to keep the returned delegate alive
  // until it is detached.
  app.set_delegate(delegate.get());
  return delegate;
}

}  // namespace tessin::event_loop::detail
