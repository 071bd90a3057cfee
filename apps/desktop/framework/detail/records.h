#pragma once
// The loop thread's records behind the app's labels: each window with its
// shell window, menu bar and content box, each web view with its host view
// and the page load it shows. Only the framework's own sources include this.
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/detail/pipes.h"
#include "platform/appkit/run_loop.h"
#include "tessin/event_loop.h"
#include "tessin/window.h"
#include "vorl/webview.h"

namespace framework {

using Job = std::function<void()>;

struct WebviewRecord {
  std::string label;
  std::string window_label;
  std::uint64_t instance = 0;  // this built view; a remade view of the label is another
  std::uint64_t page = 0;      // the page load it shows now
  bool fills = true;
  bool shell_keys = false;  // its page's focus is in a shell view
  // What its page holds (invoke.h): its calls not yet answered, its listeners,
  // and which of its refusals were logged.
  std::shared_ptr<std::atomic<std::size_t>> waiting = std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t listeners = 0;
  bool logged_too_large = false, logged_waiting = false, logged_listeners = false;
  WebviewOptions options;  // its hooks
  std::optional<vorl::WebView> view;
};

struct WindowRecord {
  std::string label;
  tessin::window::Window window;
  GtkWidget* box = nullptr;  // the menu bar above the web views' layer
  GtkWidget* menubar = nullptr;
  GtkWidget* fixed = nullptr;  // where the web views sit
  GtkAccelGroup* accel = nullptr;
  // The menu's items with a shortcut, and whether the window's focus is in
  // a shell view; shared with the window's key-press hook.
  struct Shortcut {
    GtkWidget* widget;
    menu::Item item;
  };
  struct Keys {
    bool shell = false;
    std::vector<Shortcut> shortcuts;
    GtkWidget* menubar = nullptr;  // the window's, while it has one
  };
  std::shared_ptr<Keys> keys = {};
};

struct App::Records {
  std::map<std::string, std::unique_ptr<WindowRecord>> windows;
  std::map<std::string, std::unique_ptr<WebviewRecord>> webviews;
  std::map<tessin::event::WindowId, std::string> labels_by_id;  // until the window's Destroyed
  std::map<std::string, std::vector<std::function<void(const WindowEvent&)>>> window_handlers;
  std::optional<tessin::event_loop::Proxy<Job>> proxy;
  // Channel byte queues; reached from any thread (it has its own lock).
  const std::shared_ptr<Pipes> pipes = std::make_shared<Pipes>();
  std::uint64_t next_serial = 1;

  WindowRecord* window(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  WebviewRecord* webview(const std::string& label) {
    auto it = webviews.find(label);
    return it == webviews.end() || !it->second->view ? nullptr : it->second.get();
  }
};

// The loop's side of the app: what the shell's closure hands it, and the
// records for the framework's own sources.
struct Native {
  static tessin::event_loop::Callback<Job> closure(std::weak_ptr<App> weak);
  static void window_event(App& app, tessin::event::WindowId id,
                           const tessin::event::WindowEventKind& kind);
  static App::Records& records(App& app) { return *app.records_; }
};

// The one event loop of the process, made by the first app.
tessin::event_loop::EventLoop<Job>& event_loop();

// Runs `f` on the loop's thread and waits for its value: at once there,
// else through the proxy. Fails when the loop no longer runs jobs.
template <class T>
base::Result<T> on_main_sync(App& app, std::function<base::Result<T>()> f) {
  if (appkit::is_main_thread()) return f();
  auto done = std::make_shared<std::promise<base::Result<T>>>();
  auto answer = done->get_future();
  app.run_on_main([done, f = std::move(f)] { done->set_value(f()); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return base::fail("The event loop did not answer in time");
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the job was dropped: the loop has ended
    return base::fail("The event loop has ended");
  }
}

// Main thread, before the window's other key hooks. While one of the
// window's web views has the focus, no key moves GTK's focus out of it, and
// Shift+Tab reaches the page as Tab with Shift.
void keep_keys_in_web_views(GtkWindow* window);

// Builds the GTK menu bar of `menu` into a window (replacing an earlier one).
void show_menu_bar(App& app, WindowRecord& window, const menu::Menu& menu);
// Shows in the window's menu the shortcuts that act where its focus is now.
void show_shortcuts(WindowRecord& window);

}  // namespace framework
