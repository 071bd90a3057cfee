#pragma once
// The host's record of one built web view, shared by its parts (construction,
// schemes, script messages, navigation and the UI delegate).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "vorl/webview.h"

namespace vorl {

// What the registry keeps per live web view: its scheme handlers in
// registration order and its table of live scheme tasks.
struct WebViewState {
  std::vector<std::pair<std::string, SchemeHandler>> handlers;
  std::mutex tasks_mu;
  std::map<std::uintptr_t, std::uint64_t> task_uuids;  // task key → id drawn at start

  std::uint64_t add_custom_task_key(std::uintptr_t key);
  std::optional<std::uint64_t> get_custom_task_uuid(std::uintptr_t key);
  void remove_custom_task_key(std::uintptr_t key);
};

// The web view registry, id → state.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<WebViewState>> views;
  static Registry& get();
  std::shared_ptr<WebViewState> find(const std::string& id);
};

// Routes of one web view's scheme requests: scheme → (owning id, handler index).
struct SchemeRoutes {
  std::map<std::string, std::pair<std::string, std::size_t>> routes;
};

struct DownloadDelegate {
  decltype(WebViewAttributes::download_started_handler) started;
  decltype(WebViewAttributes::download_completed_handler) completed;
  bool in_started = false;
};

// A drag over the web view, from its first motion to its leave or drop.
struct DragState {
  GdkDragContext* context = nullptr;  // the drag, compared only
  std::vector<std::filesystem::path> paths;
  bool consumed = false;  // the app took the entering
  bool waiting = false;   // the paths were asked for and have not come
  std::int32_t x = 0, y = 0;
  guint time = 0;
  guint leave_source = 0;  // a leaving held back one turn
};

struct InnerWebView {
  std::string id;
  WebKitWebView* webview = nullptr;  // one strong reference (sunk)
  std::shared_ptr<Configuration> configuration;
  GtkWidget* ns_view = nullptr;  // the GtkFixed the view was added to
  std::shared_ptr<std::mutex> pending_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::vector<std::string>>> pending_scripts =
      std::make_shared<std::optional<std::vector<std::string>>>(std::vector<std::string>{});
  bool ipc_user = false;  // takes messages of its content manager's "ipc" handler
  std::unique_ptr<DownloadDelegate> download_delegate;
  SchemeRoutes routes;
  Frame frame;

  // The person's last click in the top page, until a navigation takes it or
  // the top page loses the focus (Navigation, webview.h).
  struct Click {
    std::chrono::steady_clock::time_point at;
    std::string link;  // the link's address, or empty for a click on no link
  };
  std::optional<Click> click;
  // Whether a navigation or window for `url`, asked for on a user gesture,
  // follows the last click; the click is taken either way.
  bool take_click(const std::string& url);
  // Whether what the page asks of the app now follows its last click, on
  // a link or not; the click is taken either way.
  bool take_click();

  // Handlers kept from the attributes for the delegates.
  std::function<bool(const Navigation&)> navigation_handler;
  bool has_download_handler = false;
  std::function<void(PageLoadEvent, const std::string&)> on_page_load_handler;
  std::function<bool(const std::string&)> load_failed_handler;
  std::function<void()> web_content_terminated_handler;
  std::function<void(const std::string&)> title_handler;
  decltype(WebViewAttributes::new_window_req_handler) new_window_handler;
  MediaPermissionHandler permission_handler;
  std::vector<GtkWidget*> new_windows;  // windows opened for pages, until they close
  std::function<bool(const DragDropEvent&)> drag_handler;
  DragState drag;
  std::vector<gulong> signals;

  ~InnerWebView();
  void init(const std::string& script, bool main_frame_only);
  void eval(const std::string& script, std::function<void(std::string)> callback);
  void navigate_to_url(const std::string& url, const Headers* headers);
};

// The InnerWebView a WebKit view belongs to, or null.
InnerWebView* inner_of(WebKitWebView* view);

// Parts of construction that live beside their behaviour.
Result<void> register_scheme(const std::string& scheme);  // on the shared context, once
// Makes `inner` a taker of its content manager's "ipc" messages; the first
// taker installs the handler and the scripts (true when this call did).
bool attach_ipc(InnerWebView& inner, std::function<void(Request)> handler);
// Removes `inner` as a taker; the handler goes with the manager's last web view.
void detach_ipc(InnerWebView& inner, bool last_user_of_manager);
void attach_navigation(InnerWebView& inner);
void attach_ui(InnerWebView& inner);
void attach_drag(InnerWebView& inner);
void detach_drag(InnerWebView& inner);

// The scripts that give the main frame `window.ipc` and carry each message
// with the sending frame's URL and origin (and the top page's clicks).
extern const char* const kIpcPageScript;
std::string ipc_bridge_script();
extern const char* const kIpcWorld;

// Per-thread count of live web views per content manager.
std::map<WebKitUserContentManager*, int>& controller_ref_count();

}  // namespace vorl
