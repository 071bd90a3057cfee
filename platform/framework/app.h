#pragma once
// The app framework's run-time: the application context handed over at
// start-up, windows and their web views by label, page-command calls checked
// by the command authority, events to listening pages and message channels
// bound to the web view that opened them. Windows and web views are made and
// touched on the event-loop thread; answers, events and channel messages may
// be sent from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/framework/acl.h"
#include "platform/framework/assets.h"
#include "platform/framework/plugin.h"
#include "tessin/window.h"
#include "vorl/webview.h"

namespace framework {

struct PackageInfo {
  std::string name;
  std::string version;
};

// What the app hands the framework at start-up, built before the loop runs.
struct Context {
  acl::Manifests manifests;
  acl::Resolved resolved;
  std::shared_ptr<const assets::Assets> assets;
  std::optional<std::string> csp;
  std::map<std::string, nlohmann::json> plugins;  // plug-in settings by name
  PackageInfo package;
  std::vector<std::uint8_t> default_window_icon;  // 32 × 32 RGBA, may be empty
};

// The page scheme the embedded page files are served under.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

class App;
struct WebviewRecord;

// Messages from the app to one page callback, in order ("index" counts from
// 0), delivered only to the web view that opened the channel.
class Channel {
 public:
  Channel() = default;
  std::uint32_t id() const { return id_; }
  const std::string& webview_label() const { return label_; }
  void send(const nlohmann::json& message);
  void send_bytes(std::string_view bytes);  // arrives as an ArrayBuffer
  void close();                             // sends the end mark

 private:
  friend class App;
  friend class Invoke;
  void deliver(std::string value_script);
  std::weak_ptr<App> app_;
  std::string label_;
  std::uint64_t serial_ = 0;  // the web view instance, so a remade view of the same label gets nothing
  std::uint32_t id_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> next_index_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// One allowed page-command call, answered once, from any thread.
class Invoke {
 public:
  std::string command;
  nlohmann::json args;  // the JSON object of arguments
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling page's address
  acl::Origin origin;
  std::vector<acl::Entry> entries;  // the grant entries that allowed it

  void resolve(const nlohmann::json& answer) const;
  void reject(const std::string& error) const;
  // The channel passed as argument `name` ("__CHANNEL__:" and a number).
  base::Result<Channel> channel(const std::string& name) const;

 private:
  friend class App;
  std::weak_ptr<App> app_;
  std::uint64_t serial_ = 0;
  std::uint32_t ok_ = 0, err_ = 0;
  std::shared_ptr<std::atomic<bool>> answered_ = std::make_shared<std::atomic<bool>>(false);
};

// The app's command dispatcher: answers `invoke` (now or later), or answers
// false when it has no such command.
using InvokeHandler = std::function<bool(const Invoke& invoke)>;

struct WindowOptions {
  std::string label;
  std::string title = {};
  double width = 800, height = 600;
  bool visible = true;
};

struct WebviewOptions {
  std::string label;
  std::string url;                     // "app://localhost/index.html" or a server page
  std::optional<vorl::Rect> bounds = {};  // none: fills the window and follows its size
  std::vector<std::string> init_scripts = {};
};

class App : public std::enable_shared_from_this<App> {
 public:
  // Main thread. Registers the page scheme and takes the plug-ins.
  static base::Result<std::shared_ptr<App>> build(Context context, InvokeHandler handler,
                                                  std::vector<std::unique_ptr<Plugin>> plugins = {});
  ~App();

  base::Status create_window(const WindowOptions& window, const WebviewOptions& webview);
  base::Status add_webview(const std::string& window_label, const WebviewOptions& webview);
  base::Status close_window(const std::string& label);
  base::Status close_webview(const std::string& label);

  tessin::window::Window* window(const std::string& label);
  vorl::WebView* webview(const std::string& label);
  std::vector<std::string> window_labels() const;

  // To every listening page, or to the pages of the window or web view `label`.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);

  // Adds a grant while the app runs (any thread).
  base::Status add_capability(acl::Capability capability);

  const PackageInfo& package_info() const { return context_.package; }
  const nlohmann::json* plugin_config(const std::string& name) const;
  const Context& context() const { return context_; }
  const acl::Authority& authority() const { return *authority_; }
  Plugin* plugin(const std::string& name) const;
  static std::string page_url(const std::string& path);

  // A page call as the web view's message handler receives it (main thread).
  void on_message(const std::string& webview_label, std::uint64_t serial, const vorl::Request& request);

 private:
  friend class Channel;
  friend class Invoke;
  App(Context context, InvokeHandler handler);
  void answer(std::uint64_t serial, std::uint32_t callback, const nlohmann::json& value);
  void run_in(std::uint64_t serial, std::string script);  // any thread
  bool framework_command(const Invoke& call);
  void deliver_event(const std::string& event, const nlohmann::json& payload,
                     const std::function<bool(const WebviewRecord&)>& to);
  base::Result<vorl::WebView> build_webview(WebviewRecord& record, GtkWidget* fixed, const WebviewOptions& options);
  void serve(vorl::Request request, vorl::RequestAsyncResponder responder);

  Context context_;
  InvokeHandler handler_;
  std::unique_ptr<acl::Authority> authority_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  struct WindowRecord;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::map<std::string, std::unique_ptr<WebviewRecord>> webviews_;
  std::uint64_t next_serial_ = 1;

  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string webview_label;
    std::uint64_t serial;
    std::uint32_t handler;
  };
  mutable std::mutex listeners_mu_;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace framework
