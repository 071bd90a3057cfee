#pragma once
// The web-view host: one set of attributes becomes one WebKit web view placed
// in a window's content, wired to the handlers the app framework supplies.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "vorl/cookie.h"
#include "vorl/error.h"
#include "vorl/geometry.h"
#include "vorl/http.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vorl {

template <class T>
using Result = std::expected<T, Error>;

// The longest script message a page may send, in bytes (a build setting,
// OMBREL_PAGE_MESSAGE_MAX). A longer one is cut where the page is, before it
// crosses to the app: the app learns its length and reads only its first
// bytes, so its cost to the app is that of its length only.
std::size_t max_script_message();

struct InitializationScript {
  std::string script;
  bool main_frame_only = true;
};

// Answers one URL-scheme request, once, from any thread. A responder dropped
// without being called leaves the request unanswered.
class RequestAsyncResponder {
 public:
  struct Task;
  explicit RequestAsyncResponder(std::shared_ptr<Task> task) : task_(std::move(task)) {}
  void respond(Response response);

 private:
  std::shared_ptr<Task> task_;
};

using SchemeHandler =
    std::function<void(const std::string& webview_id, Request request, RequestAsyncResponder)>;

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave } kind = Kind::Leave;
  std::vector<std::filesystem::path> paths;
  std::int32_t x = 0, y = 0;
};

// A page load: `Started` when the engine begins to load an address (the old
// document still runs), `Committed` when the new document replaces it,
// `Finished` when it has loaded.
enum class PageLoadEvent { Started, Committed, Finished };

// Whether what a page asked for follows the person's own click: the engine
// counts it as done on a user gesture, and the top page of this web view saw a
// real click (or a key press on a link) of the person within the second
// before, on that same address when it was a link, that nothing since has
// taken or undone. A click inside a frame is not seen by the top page and
// moves the focus away from it, so what a frame asks for never follows one;
// and each click is taken by the first navigation or window that asks.
struct Navigation {
  std::string url;
  bool by_click = false;
};

struct NewWindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  WebKitWebView* opener = nullptr;
  bool by_click = false;  // as for a navigation (Navigation)
};
struct NewWindowResponse {
  enum class Kind { Allow, Create, Deny } kind = Kind::Deny;
  WebKitWebView* webview = nullptr;  // for Create: handed to WebKit as the new view
};

enum class BackgroundThrottling { Disabled, Suspend, Throttle };
struct ProxyConfig {
  std::string kind, host, port;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Media-capture kinds asked of the permission hook: 0 microphone, 1 camera,
// 15 other; answers 0 allow, 1 deny, 2 ask the person.
using MediaPermissionHandler = std::function<std::uint8_t(std::uint8_t kind)>;

struct WebViewAttributes {
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<Headers> headers;
  std::optional<std::string> user_agent;
  std::vector<InitializationScript> initialization_scripts;
  std::map<std::string, SchemeHandler> custom_protocols;
  // Each script message of the web view's pages; one longer than
  // `max_script_message()` bytes arrives cut to its first bytes, `cut` set.
  std::function<void(Request)> ipc_handler;
  std::function<bool(const DragDropEvent&)> drag_drop_handler;
  std::function<bool(const Navigation&)> navigation_handler;
  std::function<bool(const std::string& url, std::filesystem::path& destination)>
      download_started_handler = [](const std::string&, std::filesystem::path&) { return true; };
  std::function<void(const std::string& url, std::optional<std::filesystem::path>, bool success)>
      download_completed_handler;
  std::function<NewWindowResponse(const std::string& url, const NewWindowFeatures&)>
      new_window_req_handler;
  std::function<void(const std::string& title)> document_title_changed_handler;
  std::function<void(PageLoadEvent, const std::string& url)> on_page_load_handler;
  // A top-frame load of `url` failed (not one given up for another load or a
  // download): true when the app shows something of its own in its place,
  // so the engine shows no error page of its own.
  std::function<bool(const std::string& url)> load_failed_handler;
  MediaPermissionHandler media_permission_handler;
  std::optional<Rect> initial_bounds;
  bool visible = true;
  bool focused = true;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool accept_first_mouse = false;
  bool back_forward_navigation_gestures = false;
  bool incognito = false;
  bool autoplay = true;
  bool javascript_disabled = false;
  std::optional<BackgroundThrottling> background_throttling;
  std::optional<ProxyConfig> proxy_config;  // accepted, not applied
};

// A configuration several web views can share: its content manager (scripts
// and the "ipc" handler) and the schemes already routed for it.
struct Configuration {
  Configuration();
  ~Configuration();
  WebKitUserContentManager* manager = nullptr;
  std::map<std::string, std::pair<std::string, std::size_t>> scheme_owner;  // scheme → (id, index)
};

// A named data store: a UUID.
using DataStoreId = std::array<std::uint8_t, 16>;

struct PlatformSpecificWebViewAttributes {
  std::shared_ptr<Configuration> webview_configuration;
  // Web data kept apart from the app's own store, under the data folder
  // (platform::webkit::set_data_folder); ignored for incognito views.
  std::optional<DataStoreId> data_store_identifier;
  bool allow_link_preview = true;
  std::function<void()> web_content_terminated_handler;
};

class WebContext {
 public:
  explicit WebContext(std::optional<std::filesystem::path> data_directory = std::nullopt)
      : data_directory_(std::move(data_directory)) {}
  const std::optional<std::filesystem::path>& data_directory() const { return data_directory_; }

 private:
  std::optional<std::filesystem::path> data_directory_;
};

struct InnerWebView;

class WebView {
 public:
  explicit WebView(std::unique_ptr<InnerWebView> inner);
  ~WebView();
  WebView(WebView&&) noexcept;
  WebView& operator=(WebView&&) noexcept;

  const std::string& id() const;
  Result<void> evaluate_script(const std::string& script);
  Result<void> evaluate_script_with_callback(const std::string& script,
                                             std::function<void(std::string json)> callback);
  Result<void> load_url(const std::string& url);
  Result<void> load_url_with_headers(const std::string& url, const Headers& headers);
  Result<void> reload();
  Result<void> zoom(double factor);
  Result<void> focus();
  Result<void> print();
  // Whether the person's last click in the top page came within the second
  // before (Navigation); the click is taken either way.
  bool take_click();
  Result<void> set_visible(bool visible);
  Result<void> set_bounds(const Rect& rect);
  Result<Rect> bounds() const;
  Result<void> set_background_color(Rgba color);
  Result<std::string> url() const;
  Result<std::vector<Cookie>> cookies();
  Result<std::vector<Cookie>> cookies_for_url(const std::string& url);
  Result<void> set_cookie(const Cookie& cookie);
  Result<void> delete_cookie(const Cookie& cookie);
  Result<void> clear_all_browsing_data();
  Result<void> reparent(GtkWidget* content);

  WebKitWebView* webview() const;
  WebKitUserContentManager* manager() const;
  std::shared_ptr<Configuration> configuration() const;

 private:
  std::unique_ptr<InnerWebView> inner_;
};

class WebViewBuilder {
 public:
  explicit WebViewBuilder(std::shared_ptr<WebContext> context = nullptr);
  WebViewAttributes& attributes() { return attrs_; }
  PlatformSpecificWebViewAttributes& platform() { return platform_; }
  WebViewBuilder& with_proxy_config(ProxyConfig proxy);
  WebViewBuilder& with_custom_protocol(const std::string& scheme, SchemeHandler handler);
  WebViewBuilder& with_webview_configuration(std::shared_ptr<Configuration> configuration);
  // Builds the web view into a window's content: a GtkWindow (whose content
  // becomes a GtkFixed when it has none) or a GtkFixed already in a window.
  Result<WebView> build_as_child(GtkWidget* window_content);

 private:
  std::shared_ptr<WebContext> context_;
  WebViewAttributes attrs_;
  PlatformSpecificWebViewAttributes platform_;
  std::optional<Error> error_;
};

// The web engine's version text.
std::string webview_version();

// Removes a named data store with everything in it. The callback is called
// once: success, or DataStoreInUse when a web view of this process has
// opened the store (it stays open until the process ends) or the store
// could not be removed. Main thread; off it the callback gets NotMainThread.
void remove_data_store(const DataStoreId& id, std::function<void(Result<void>)> callback);

// The named data stores kept under the data folder, by identifier order;
// the callback is called once. Main thread, else NotMainThread and the
// callback is dropped.
Result<void> fetch_data_store_identifiers(std::function<void(std::vector<DataStoreId>)> callback);

}  // namespace vorl
