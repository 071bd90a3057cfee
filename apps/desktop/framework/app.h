#pragma once
// The app framework's run-time. `App` owns the event loop and everything on
// it: windows and their web views by label, page-command calls checked by the
// command authority, events to listening pages, message channels, the app
// menu, the tray and the plug-ins. The app supplies hooks (`Hooks`): the
// set-up step once the loop is ready, the run-event handler, the command
// dispatcher, the menu handler and the content-process hook.
//
// Threads: the loop's thread (the process's main thread) makes and touches
// every window, web view, menu and the tray. Every other thread reaches it
// one way only, `run_on_main`, which goes through the loop's proxy; answers,
// events and channel messages take the same route. The window and web-view
// handles (window.h, webview.h) may be used from any thread.
//
// No GTK or WebKitGTK type appears here; framework/native.h is the one door
// to the native objects, for the app's few native settings.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/result.h"
#include "framework/context.h"
#include "framework/events.h"
#include "framework/invoke.h"
#include "framework/menu.h"
#include "framework/plugin.h"
#include "framework/window.h"

namespace framework {

class App;

struct Hooks {
  InvokeHandler invoke = {};                                         // every allowed page command
  // Sees every allowed page command first, the framework's own "plugin:"
  // ones too; a call it answers (true) goes no further.
  InvokeHandler check = {};
  std::function<void(App&)> setup = {};                              // once, when the loop is ready
  std::function<void(App&, const RunEvent&)> run_event = {};         // run and window events
  std::function<void(App&, const std::string& id)> menu_event = {};  // an app-menu item was chosen
  std::function<void(App&, const std::string& label)> page_process_ended =
      {};  // its content process ended
  // A line for the app's log: what the framework refused a page (any thread).
  std::function<void(const std::string& line)> log = {};
};

class App : public std::enable_shared_from_this<App> {
 public:
  // Main thread, before `run`. Registers the page scheme, makes the event
  // loop (once per process) and sets the plug-ins up in their order.
  static base::Result<std::shared_ptr<App>> build(
      Context context, Hooks hooks, std::vector<std::unique_ptr<Plugin>> plugins = {});
  // Main thread, first: the display the windows go on, or why there is none.
  static base::Status open_display();
  static base::Result<std::shared_ptr<App>> build(
      Context context, InvokeHandler handler, std::vector<std::unique_ptr<Plugin>> plugins = {});
  ~App();

  // Runs the loop on the main thread for the rest of the process: the set-up
  // hook first, then run events until the loop ends; then the output is
  // flushed and the process ends with the exit code, without running static
  // destructors under threads that still run.
  [[noreturn]] void run();
  // Tests drive the loop turn by turn (`appkit::run_once`) instead: this
  // attaches the app to the loop and runs the set-up hook.
  void attach_for_tests();

  // Asks the loop to end with `code` (any thread): an exit request with the
  // code goes to the run-event handler first, which may prevent it.
  void exit(std::int32_t code);
  // Runs `job` on the loop's thread: at once when called there, else queued
  // through the loop's proxy (any thread). Jobs run in the order queued.
  void run_on_main(std::function<void()> job);
  // Queues `job` for a later turn even on the loop's thread, so that a call
  // can end the window it came from without pulling it away under itself.
  void run_later(std::function<void()> job);

  // Windows and web views (main thread; the handles are for any thread).
  base::Status create_window(const WindowOptions& window, const WebviewOptions& webview);
  base::Status add_webview(const std::string& window_label, const WebviewOptions& webview);
  base::Status close_window(const std::string& label);  // no close request, no question
  base::Status close_webview(const std::string& label);
  std::optional<Window> window(const std::string& label);
  std::optional<Webview> webview(const std::string& label);
  std::vector<std::string> window_labels();
  std::vector<std::string> webview_labels();
  // A handler for the events of one window, beside the run-event handler.
  void on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler);

  // To every listening page, or to the pages of the window or web view `label`.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);
  // The pages hear the payload's text as written, its keys in its own order.
  void emit_text_to(const std::string& label, const std::string& event,
                    const base::JsonText& payload);
  // The app's own listeners of events that pages and plug-ins emit (any
  // thread; the handler runs on the loop's thread). Returns its id.
  std::uint64_t listen(const std::string& event,
                       std::function<void(const nlohmann::json& payload)> handler);
  void unlisten(std::uint64_t id);

  // The app menu: shown as a menu bar in every window; its items' ids go to
  // the menu hook. `default_menu` is the framework's standard menu to edit.
  menu::Menu default_menu() const;
  void set_menu(menu::Menu menu);
  const menu::Menu& app_menu() const { return menu_; }
  // Carries out a menu item as a click on it does (main thread).
  void menu_chosen(const menu::Item& item);

  // Adds a grant while the app runs (any thread).
  base::Status add_capability(acl::Capability capability);

  const PackageInfo& package_info() const { return context_.package; }
  const nlohmann::json* plugin_config(const std::string& name) const;
  const Context& context() const { return context_; }
  const acl::Authority& authority() const { return *authority_; }
  Plugin* plugin(const std::string& name) const;
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins_)
      if (auto* hit = dynamic_cast<P*>(p.get())) return hit;
    return nullptr;
  }
  static std::string page_url(const std::string& path);

  struct Records;  // the loop thread's records of windows and web views

 private:
  friend class Channel;
  friend class Invoke;
  friend class Window;
  friend class Webview;
  friend struct Native;
  App(Context context, Hooks hooks);
  void ready();
  void request_exit(std::optional<std::int32_t> code);
  void deliver_run_event(const RunEvent& event);
  void answer(const std::string& label, std::uint64_t page, std::uint32_t callback,
              const std::string& value_json);
  // Runs `script` in the page; then `done`, when given, on the main thread
  // once it has run, or at once when the page is gone. Any thread.
  void run_in(const std::string& label, std::uint64_t page, std::string script,
              std::function<void()> done = nullptr);
  bool framework_command(const Invoke& call);
  bool window_command(const Invoke& call);
  // Listening pages hear `payload_json`; the app's own listeners hear
  // `payload`, and only when the event goes to all (`to` empty).
  void deliver_event(
      const std::string& event, std::string payload_json, nlohmann::json payload,
      std::function<bool(const std::string& label, const std::string& window_label)> to);
  void page_committed(const std::string& label);
  // Gives a window the shell views' accelerators while one of its pages has
  // the focus in a shell view, and its own ones otherwise.
  void refresh_shell_keys(const std::string& window_label);
  // A script message of web view `label`; `cut` (its whole length) when
  // it was over the bound and `body` is only its first part.
  void on_message(const std::string& label, std::uint64_t instance, const std::string& body,
                  const std::string& url, bool main_frame, std::optional<std::size_t> cut);
  void log(const std::string& line) const;

  Context context_;
  Hooks hooks_;
  std::unique_ptr<acl::Authority> authority_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Records> records_;
  bool ready_ = false;
  bool running_ = false;  // in `run`, not driven by a test
  std::optional<std::int32_t> exit_code_;
  menu::Menu menu_;

  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string webview_label;
    std::uint64_t page;  // 0 for the app's own listeners
    std::uint32_t handler;
    std::function<void(const nlohmann::json&)> native;
  };
  mutable std::mutex listeners_mu_;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace framework
