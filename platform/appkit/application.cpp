/*
 * Holds the one application object and places it between GDK and GTK. Its constructor opens the
 * display, takes over GDK's event handler and starts following the desktop's dark preference. GDK
 * events then pass through dispatch_gdk_event to the virtual send_event, where a subclass can act
 * before GTK does. A subclass has to be installed before the first call of shared(), which
 * otherwise makes a plain Application.
 */
#include "platform/appkit/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/color_scheme/color_scheme.h"
#include "platform/appkit/run_loop.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {
Application* shared_app = nullptr;
}

Application::Application() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "appkit: GTK could not open the display %s\n", display ? display : "(none)");
    std::abort();
  }
  gdk_event_handler_set(dispatch_gdk_event, nullptr, nullptr);
  // Read before set_appearance, which falls back on system_dark_ while no appearance is named.
  system_dark_ = ::color_scheme::prefers_dark();
  set_appearance(appearance_);
  ::color_scheme::listen([this](bool dark) { set_system_dark(dark); });
}

bool Application::open_display() {
  return gtk_init_check(nullptr, nullptr);
}

bool Application::exists() {
  return shared_app != nullptr;
}

bool Application::install(std::unique_ptr<Application> app) {
  if (shared_app) return false;
  shared_app = app.release();  // lives for the process
  return true;
}

Application& Application::shared() {
  if (!shared_app) shared_app = new Application();
  return *shared_app;
}

void dispatch_gdk_event(GdkEvent* event, gpointer) {
  Application& app = Application::shared();
  // Dispatch can nest when a handler runs a main loop of its own; putting the outer event back
  // keeps current_event() right for the rest of that handler.
  GdkEvent* outer = app.current_event_;
  app.current_event_ = event;
  app.send_event(event);
  app.current_event_ = outer;
}

void Application::send_event(GdkEvent* event) {
  gtk_main_do_event(event);
}

void Application::run() {
  if (!launched_) {
    // Set before the delegate is told, so a run() from inside the callback does not launch again.
    launched_ = true;
    if (delegate_) delegate_->did_finish_launching();
  }
  appkit::run();
}

void Application::stop() {
  stop_running();
}

void Application::terminate() {
  if (delegate_) delegate_->will_terminate();
  std::fflush(nullptr);
  std::exit(0);
}

void Application::open_urls(const std::vector<std::string>& urls) {
  if (delegate_) delegate_->open_urls(urls);
}

void Application::reopen() {
  bool visible =
      std::any_of(windows_.begin(), windows_.end(), [](Window* w) { return w->is_visible(); });
  if (delegate_) delegate_->should_handle_reopen(visible);
}

Window* Application::key_window() const {
  for (Window* w : windows_)
    if (w->is_key_window()) return w;
  return nullptr;
}

void Application::activate_ignoring_other_apps(bool flag) {
  last_activation_ = flag;
  if (Window* w = key_window()) gtk_window_present(w->gtk());
}

void Application::set_appearance(std::optional<std::string> name) {
  appearance_ = std::move(name);
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_set(s, "gtk-application-prefer-dark-theme",
                 effective_appearance() == "NSAppearanceNameDarkAqua", nullptr);
}

std::string Application::effective_appearance() const {
  if (appearance_) return *appearance_;
  return system_dark_ ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
}

void Application::set_system_dark(bool dark) {
  system_dark_ = dark;
  // Setting the same name again recomputes GTK's preference; a named appearance still wins over
  // the system's.
  set_appearance(appearance_);
  // Walks a copy, because a callback that adds or removes a window changes windows_ and would
  // invalidate the loop's iterators.
  std::vector<Window*> now = windows_;
  for (Window* w : now)
    if (w->delegate()) w->delegate()->system_theme_changed();
}

void Application::add_window(Window* w) {
  windows_.push_back(w);
}
void Application::remove_window(Window* w) {
  std::erase(windows_, w);
}

}  // namespace appkit
