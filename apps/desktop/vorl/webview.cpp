// Building web views and the operations the app framework drives them with.
#include "vorl/webview.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/webkit/webkit.h"
#include "vorl/inner.h"
#include "vorl/layer.h"

namespace vorl {
namespace {

// Key under which a web view's GObject carries a raw pointer to its InnerWebView. build_as_child
// sets it and the destructor clears it, so inner_of gives null from then on.
constexpr const char* kInnerKey = "vorl-inner";

std::unexpected<Error> err(Error e) { return std::unexpected(std::move(e)); }

double scale_of(GtkWidget* widget) {
  int s = gtk_widget_get_scale_factor(widget);
  return s > 0 ? s : 1;
}

// The parent a child web view is placed in: a GtkFixed, made the window's
// content when a bare window is given.
GtkWidget* content_fixed(GtkWidget* target) {
  if (GTK_IS_FIXED(target)) return target;
  if (!GTK_IS_WINDOW(target)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(target));
  if (child && GTK_IS_FIXED(child)) return child;
  // A GtkWindow takes a single child, so a window already filled with something else cannot get a
  // layer; callers turn the null into UnsupportedWindowHandle.
  if (child) return nullptr;
  GtkWidget* fixed = new_layer();
  gtk_container_add(GTK_CONTAINER(target), fixed);
  gtk_widget_show(fixed);
  return fixed;
}

// Moves and sizes the view inside its GtkFixed. The view must already be a child of ns_view. The
// frame is recorded here because bounds() reads it back and reparent() places the view by it.
void place(InnerWebView& inner, const Frame& frame) {
  inner.frame = frame;
  gtk_fixed_move(GTK_FIXED(inner.ns_view), GTK_WIDGET(inner.webview), frame.x, frame.y);
  // Clamped before the cast, since GTK takes signed sizes: a width of 3000000000 becomes
  // 2147483647 instead of a negative number.
  gtk_widget_set_size_request(GTK_WIDGET(inner.webview), static_cast<int>(std::min<std::uint32_t>(frame.width, INT32_MAX)),
                              static_cast<int>(std::min<std::uint32_t>(frame.height, INT32_MAX)));
}

// Waits for a cookie-store answer while keeping the main loop turning, for
// at most 10 s by the clock. A data store's first answer waits for its
// network process to start, which on a loaded machine takes seconds; a count
// of loop turns ran out early whenever other events kept the loop busy.
template <class T>
Result<T> wait_for(const std::shared_ptr<std::optional<T>>& slot) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The answer is delivered by this same main loop, so blocking without turning it would never end
  // the wait early. Other events are handled meanwhile too, so code that waits here can be
  // re-entered.
  while (!*slot && std::chrono::steady_clock::now() < deadline)
    platform::webkit::turn_main_loop(std::chrono::milliseconds(2));
  // The slot is tested again after the loop, so an answer that came in the very last turn counts
  // even though the deadline has passed.
  if (*slot) return std::move(**slot);
  return err(Error::io(Error::IoKind::TimedOut, "timed out waiting for cookies response"));
}

// An X screen that no compositor redirects: a window uncovered there (a menu
// closing over it, another window moving off) paints the uncovered part again
// from what its views hold.
bool uncomposited_x11(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  return GDK_IS_X11_DISPLAY(gdk_screen_get_display(screen)) && !gdk_screen_is_composited(screen);
}

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

}  // namespace

// How many live views use each content manager. build_as_child counts up and ~InnerWebView counts
// down; the first view adds the initialization scripts and the last one to go ends the shared IPC
// set-up. The map is per thread, so a view has to be destroyed on the thread that built it.
std::map<WebKitUserContentManager*, int>& controller_ref_count() {
  thread_local std::map<WebKitUserContentManager*, int> counts;
  return counts;
}

// Holds one reference to the content manager for as long as some view or caller shares this
// configuration.
Configuration::Configuration() : manager(webkit_user_content_manager_new()) {}
Configuration::~Configuration() { g_object_unref(manager); }

InnerWebView* inner_of(WebKitWebView* view) {
  return static_cast<InnerWebView*>(g_object_get_data(G_OBJECT(view), kInnerKey));
}

void InnerWebView::init(const std::string& script, bool main_frame_only) {
  WebKitUserScript* user = webkit_user_script_new(
      script.c_str(),
      main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager keeps its own reference to the script, so ours is dropped right after. The two
  // null lists above mean that no URL is singled out or left out.
  webkit_user_content_manager_add_script(configuration->manager, user);
  webkit_user_script_unref(user);
}

void InnerWebView::eval(const std::string& script, std::function<void(std::string)> callback) {
  {
    // The test and the push share one lock, so the queue cannot be flushed and emptied between
    // them. A callback passed in this phase is dropped without being called.
    std::lock_guard lock(*pending_mu);
    if (*pending_scripts) {
      // Before the first commit: run after it, without a result.
      (*pending_scripts)->push_back(script);
      return;
    }
  }
  if (!callback) {
    webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return;
  }
  // The C callback carries a single pointer, so the function is moved to the heap; the unique_ptr
  // in the lambda takes it back and frees it after the call.
  auto* boxed = new std::function<void(std::string)>(std::move(callback));
  webkit_web_view_evaluate_javascript(
      webview, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> cb(
            static_cast<std::function<void(std::string)>*>(data));
        // The value is null when the script failed. The callback runs in that case as well, which
        // is why only the unref is guarded.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string json = platform::webkit::json_of(value);
        if (value) g_object_unref(value);
        (*cb)(std::move(json));
      },
      boxed);
}

void InnerWebView::navigate_to_url(const std::string& url, const Headers* headers) {
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  if (headers) {
    SoupMessageHeaders* soup = webkit_uri_request_get_http_headers(request);
    // A value that visible_ascii rejects is sent as an empty header rather than left out. Headers
    // are appended, so a name given twice is sent twice. The header table is null for a request
    // that is not HTTP.
    for (const auto& [name, value] : *headers)
      if (soup) soup_message_headers_append(soup, name.c_str(), visible_ascii(value) ? value.c_str() : "");
  }
  webkit_web_view_load_request(webview, request);
  g_object_unref(request);
}

// Also runs for a view whose construction stopped half-way, so each step copes with what was never
// set up. The order matters: the view leaves the registry first, then its handlers are cut off,
// and only then are widgets destroyed.
InnerWebView::~InnerWebView() {
  {
    std::unique_lock lock(Registry::get().mu);
    Registry::get().views.erase(id);
  }
  auto& counts = controller_ref_count();
  bool last = false;
  // There is no entry when building returned before the count was raised. With two views on one
  // manager the first destruction takes 2 to 1 and leaves last false; the second takes 1 to 0 and
  // erases the entry.
  if (auto it = counts.find(configuration->manager); it != counts.end()) {
    last = --it->second <= 0;
    if (last) counts.erase(it);
  }
  if (ipc_user || last) detach_ipc(*this, last);
  if (!webview) return;  // construction stopped before the view was made
  // These handlers hold a raw pointer to this object, so they must be gone before the widget work
  // below can set off more signals.
  for (gulong s : signals) g_signal_handler_disconnect(webview, s);
  detach_drag(*this);
  g_object_set_data(G_OBJECT(webview), kInnerKey, nullptr);
  // Loops over a copy: destroying a window fires the "destroy" handler from on_create, which
  // erases that window from new_windows and would upset a loop over the list itself.
  for (GtkWidget* w : std::vector<GtkWidget*>(new_windows)) gtk_widget_destroy(w);
  // Removing the view drops the container's reference; the unref below drops the one taken with
  // g_object_ref_sink in build_as_child.
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(webview)))
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(webview));
  g_object_unref(webview);
}

WebViewBuilder::WebViewBuilder(std::shared_ptr<WebContext> context)
    : context_(context ? std::move(context) : std::make_shared<WebContext>()) {}

WebViewBuilder& WebViewBuilder::with_proxy_config(ProxyConfig proxy) {
  attrs_.proxy_config = std::move(proxy);
  return *this;
}

WebViewBuilder& WebViewBuilder::with_custom_protocol(const std::string& scheme, SchemeHandler handler) {
  if (attrs_.custom_protocols.contains(scheme)) {
    // Builder calls chain and cannot fail, so the error is kept until build_as_child returns it.
    // Only the first duplicate is reported, and the handler registered first stays.
    if (!error_) error_ = Error::with(Error::Kind::DuplicateCustomProtocol, scheme);
    return *this;
  }
  attrs_.custom_protocols.emplace(scheme, std::move(handler));
  return *this;
}

WebViewBuilder& WebViewBuilder::with_webview_configuration(std::shared_ptr<Configuration> configuration) {
  platform_.webview_configuration = std::move(configuration);
  return *this;
}

// Turns the collected attributes into a live view. They are moved out at once, so the builder is
// spent even when the build fails. Schemes and handlers are set up before the first load, and each
// early return leaves the clean-up to ~InnerWebView.
Result<WebView> WebViewBuilder::build_as_child(GtkWidget* window_content) {
  WebViewAttributes attrs = std::move(attrs_);
  PlatformSpecificWebViewAttributes platform = std::move(platform_);
  if (error_) return err(*error_);
  if (!window_content)
    return err(Error::with(Error::Kind::WindowHandleError, "the window has no native handle"));
  GtkWidget* fixed = content_fixed(window_content);
  if (!fixed) return err(Error::simple(Error::Kind::UnsupportedWindowHandle));
  if (!platform::webkit::is_main_thread()) return err(Error::simple(Error::Kind::NotMainThread));

  static std::atomic<std::uint32_t> counter{1};
  auto inner = std::make_unique<InnerWebView>();
  // The counter is shared by the whole process and starts at 1; a view that brings its own id uses
  // up no number.
  inner->id = attrs.id ? *attrs.id : std::to_string(counter.fetch_add(1));
  bool given_configuration = platform.webview_configuration != nullptr;
  inner->configuration = given_configuration ? platform.webview_configuration : std::make_shared<Configuration>();
  auto& config = *inner->configuration;

  // URL schemes: one route per scheme; a given configuration's routes stay.
  auto state = std::make_shared<WebViewState>();
  for (auto& [scheme, handler] : attrs.custom_protocols) {
    // The scheme already belongs to a view built earlier with this configuration. This view's
    // route points to that owner's handler, and the handler passed here is not stored.
    if (auto owned = config.scheme_owner.find(scheme); owned != config.scheme_owner.end()) {
      inner->routes.routes[scheme] = owned->second;
      continue;
    }
    if (auto ok = register_scheme(scheme); !ok) return err(ok.error());
    state->handlers.emplace_back(scheme, std::move(handler));
    // A route is the owner's id plus an index into its handlers. The index counts stored handlers,
    // not schemes: if "a" is already owned and "b" is new, "b" gets index 0.
    inner->routes.routes[scheme] = {inner->id, state->handlers.size() - 1};
    config.scheme_owner[scheme] = {inner->id, state->handlers.size() - 1};
  }
  {
    // Registered once the handler list is complete and before anything loads, so the ids and
    // indexes in the routes already lead somewhere.
    std::unique_lock lock(Registry::get().mu);
    Registry::get().views[inner->id] = state;
  }

  WebKitWebContext* web_context = platform::webkit::context();
  // Incognito wins over a named data store: with both set, the default context is used and the
  // view is made ephemeral.
  if (platform.data_store_identifier && !attrs.incognito) {
    web_context = platform::webkit::context_for(*platform.data_store_identifier);
    if (!web_context)
      return err(Error::io(Error::IoKind::Other, "named data stores need the app's data folder"));
  }
  // The context, content manager and ephemeral flag can be set only at construction, hence
  // g_object_new with properties instead of setters afterwards.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", config.manager,
                                              "is-ephemeral", attrs.incognito ? TRUE : FALSE, nullptr));
  // Turns the floating reference into one of our own, apart from the container's. It keeps the
  // view alive while reparent() has it out of any container.
  inner->webview = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
  inner->ns_view = fixed;
  g_object_set_data(G_OBJECT(inner->webview), kInnerKey, inner.get());

  WebKitSettings* settings = webkit_web_view_get_settings(inner->webview);
  webkit_settings_set_enable_javascript(settings, !attrs.javascript_disabled);
  webkit_settings_set_media_playback_requires_user_gesture(settings, !attrs.autoplay);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // no web inspector
  if (attrs.user_agent) webkit_settings_set_user_agent(settings, attrs.user_agent->c_str());
  // The accelerated view keeps nothing to paint an uncovered part with, so
  // without a compositor the patch a menu leaves stays blank until the page
  // draws anew; the unaccelerated one paints it from what it shows.
  if (uncomposited_x11(fixed))
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (attrs.transparent || attrs.background_color) {
    Rgba c = attrs.background_color.value_or(Rgba{0, 0, 0, 0});
    // Transparent overrides the colour's own alpha: {255, 0, 0, 255} becomes (1, 0, 0, 0). Without
    // it an alpha of 51 becomes 0.2.
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, attrs.transparent ? 0.0 : c.a / 255.0};
    webkit_web_view_set_background_color(inner->webview, &rgba);
  }

  Frame frame;
  if (attrs.initial_bounds) {
    frame = frame_from_rect(*attrs.initial_bounds, scale_of(fixed));
  } else {
    // Without given bounds the view fills the top-level window. The max keeps a size not yet
    // allocated at 1 or more, as -1 cast to unsigned would become 4294967295.
    GtkAllocation alloc;
    gtk_widget_get_allocation(gtk_widget_get_toplevel(fixed), &alloc);
    frame = {0, 0, static_cast<std::uint32_t>(std::max(alloc.width, 1)),
             static_cast<std::uint32_t>(std::max(alloc.height, 1))};
  }

  auto& counts = controller_ref_count();
  // Counts this view in: the first one on a manager gets 1 and is not shared, the second gets 2
  // and is. ~InnerWebView gives the count back.
  bool shared = ++counts[config.manager] > 1;
  if (attrs.ipc_handler) {
    attach_ipc(*inner, std::move(attrs.ipc_handler));
    inner->ipc_user = true;
  }
  // The handlers are stored before the attach calls below because attaching looks at them:
  // attach_ui connects the title signal only if title_handler is set, so one stored later would
  // never be called.
  inner->title_handler = std::move(attrs.document_title_changed_handler);
  if (attrs.download_started_handler || attrs.download_completed_handler) {
    inner->download_delegate = std::make_unique<DownloadDelegate>();
    inner->download_delegate->started = std::move(attrs.download_started_handler);
    inner->download_delegate->completed = std::move(attrs.download_completed_handler);
    inner->has_download_handler = static_cast<bool>(inner->download_delegate->started);
  }
  inner->navigation_handler = std::move(attrs.navigation_handler);
  inner->on_page_load_handler = std::move(attrs.on_page_load_handler);
  inner->load_failed_handler = std::move(attrs.load_failed_handler);
  inner->web_content_terminated_handler = std::move(platform.web_content_terminated_handler);
  inner->new_window_handler = std::move(attrs.new_window_req_handler);
  inner->permission_handler = std::move(attrs.media_permission_handler);
  inner->drag_handler = std::move(attrs.drag_drop_handler);
  attach_navigation(*inner);
  attach_ui(*inner);
  attach_drag(*inner);

  // A shared content manager already holds the scripts.
  if (!shared)
    for (const auto& s : attrs.initialization_scripts) inner->init(s.script, s.main_frame_only);

  // A URL takes precedence over HTML, and with neither the view stays empty. Loading comes after
  // the handlers and scripts are in place, so they cover the first page too.
  if (attrs.url) {
    inner->navigate_to_url(*attrs.url, attrs.headers ? &*attrs.headers : nullptr);
  } else if (attrs.html) {
    webkit_web_view_load_html(inner->webview, attrs.html->c_str(), nullptr);
  }
  // The view has to be put into the container before place() can move it, so it starts at 0,0 and
  // gets its real position on the next line.
  gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
  place(*inner, frame);
  if (attrs.visible) gtk_widget_show(widget);
  if (attrs.visible && attrs.focused) {
    // Focus never shows a window that was made hidden (a start at log-in).
    GtkWidget* top = gtk_widget_get_toplevel(fixed);
    if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top)) gtk_window_present(GTK_WINDOW(top));
    gtk_widget_grab_focus(widget);
  }
  return WebView(std::move(inner));
}

WebView::WebView(std::unique_ptr<InnerWebView> inner) : inner_(std::move(inner)) {}
WebView::~WebView() = default;
// Moving a WebView moves only the pointer. The InnerWebView keeps its address, which the signal
// handlers and the GObject data rely on.
WebView::WebView(WebView&&) noexcept = default;
WebView& WebView::operator=(WebView&&) noexcept = default;

const std::string& WebView::id() const { return inner_->id; }
WebKitWebView* WebView::webview() const { return inner_->webview; }
WebKitUserContentManager* WebView::manager() const { return inner_->configuration->manager; }
std::shared_ptr<Configuration> WebView::configuration() const { return inner_->configuration; }

// The null callback makes eval() take its path without a result. Success means the script was
// queued or handed to the engine, not that it ran without error.
Result<void> WebView::evaluate_script(const std::string& script) {
  inner_->eval(script, nullptr);
  return {};
}

Result<void> WebView::evaluate_script_with_callback(const std::string& script,
                                                    std::function<void(std::string)> callback) {
  inner_->eval(script, std::move(callback));
  return {};
}

// Returns as soon as the load has been asked for; whether the page arrives is not known here.
Result<void> WebView::load_url(const std::string& url) {
  inner_->navigate_to_url(url, nullptr);
  return {};
}

Result<void> WebView::load_url_with_headers(const std::string& url, const Headers& headers) {
  inner_->navigate_to_url(url, &headers);
  return {};
}

Result<void> WebView::reload() {
  webkit_web_view_reload(inner_->webview);
  return {};
}

Result<void> WebView::zoom(double factor) {
  // on_button divides pointer positions by this level, so at zoom 2 a press at x = 300 reaches the
  // page as 150.
  webkit_web_view_set_zoom_level(inner_->webview, factor);
  return {};
}

bool WebView::take_click() {
  return inner_->take_click();
}

Result<void> WebView::focus() {
  gtk_widget_grab_focus(GTK_WIDGET(inner_->webview));
  return {};
}

Result<void> WebView::print() {
  WebKitPrintOperation* op = webkit_print_operation_new(inner_->webview);
  GtkPageSetup* setup = gtk_page_setup_new();
  // The four setters share one signature, so a loop over their addresses clears each margin. The
  // operation holds its own reference to the setup, so ours can go at the end.
  for (auto side : {&gtk_page_setup_set_top_margin, &gtk_page_setup_set_right_margin,
                    &gtk_page_setup_set_bottom_margin, &gtk_page_setup_set_left_margin})
    (*side)(setup, 0, GTK_UNIT_POINTS);
  webkit_print_operation_set_page_setup(op, setup);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(inner_->webview));
  webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  g_object_unref(setup);
  g_object_unref(op);
  return {};
}

Result<void> WebView::set_visible(bool visible) {
  GtkWidget* widget = GTK_WIDGET(inner_->webview);
  gtk_widget_set_visible(widget, visible);
  // A frame set while the view was hidden is laid out only when asked again.
  if (visible) gtk_widget_queue_resize(widget);
  return {};
}

Result<void> WebView::set_bounds(const Rect& rect) {
  // The rectangle is converted with the scale factor at the time of the call, so a later change of
  // scale does not touch the stored frame.
  place(*inner_, frame_from_rect(rect, scale_of(GTK_WIDGET(inner_->webview))));
  return {};
}

// Gives back the frame last asked for, not the size GTK has allocated, so it is right for a hidden
// view as well.
Result<Rect> WebView::bounds() const {
  const Frame& f = inner_->frame;
  return Rect{LogicalPosition{static_cast<double>(f.x), static_cast<double>(f.y)},
              LogicalSize{static_cast<double>(f.width), static_cast<double>(f.height)}};
}

// Unlike at build time the alpha comes from the colour alone, so an opaque colour set here ends
// the transparency a view was built with.
Result<void> WebView::set_background_color(Rgba c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(inner_->webview, &rgba);
  return {};
}

Result<std::string> WebView::url() const {
  const char* uri = webkit_web_view_get_uri(inner_->webview);
  // The engine has no URL until something has been loaded.
  if (!uri) return err(Error::io(Error::IoKind::Other, "WKWebView URL is nil"));
  if (!g_utf8_validate(uri, -1, nullptr))
    return err(Error::with(Error::Kind::Utf8Error, "invalid utf-8 sequence in the URL"));
  return std::string(uri);
}

Result<std::vector<Cookie>> WebView::cookies() {
  auto slot = std::make_shared<std::optional<std::vector<Cookie>>>();
  // The callback gets its own heap-held share of the slot. If wait_for gives up after 10 s, a late
  // answer still writes to live memory and then releases it.
  auto* keep = new std::shared_ptr<std::optional<std::vector<Cookie>>>(slot);
  webkit_cookie_manager_get_all_cookies(
      cookie_manager(inner_->webview), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<std::vector<Cookie>>>> slot(
            static_cast<std::shared_ptr<std::optional<std::vector<Cookie>>>*>(data));
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        std::vector<Cookie> out;
        // Each cookie is converted before the next line frees the list together with the cookies
        // in it. A failed read gives a null list, so the answer is then an empty vector.
        for (GList* l = list; l; l = l->next) out.push_back(cookie_from_store(static_cast<SoupCookie*>(l->data)));
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        **slot = std::move(out);
      },
      keep);
  return wait_for(slot);
}

Result<std::vector<Cookie>> WebView::cookies_for_url(const std::string& url) {
  GError* error = nullptr;
  // The URL is parsed before the store is asked, so a malformed one fails at once instead of after
  // a wait of up to 10 s.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid URL";
    g_clear_error(&error);
    return err(Error::with(Error::Kind::UrlParse, text));
  }
  std::string scheme = g_uri_get_scheme(uri);
  std::optional<std::string> host;
  if (const char* h = g_uri_get_host(uri); h && *h && !g_hostname_is_ip_address(h)) host = h;
  g_uri_unref(uri);
  auto all = cookies();
  if (!all) return err(all.error());
  return cookies_for(*all, scheme, host);
}

namespace {

// Adds or deletes one cookie and waits for the store to answer, with the same shared slot as
// cookies() so that an answer after the timeout does no harm.
Result<void> change_cookie(WebKitWebView* view, const Cookie& cookie, bool add) {
  auto slot = std::make_shared<std::optional<bool>>();
  auto* keep = new std::shared_ptr<std::optional<bool>>(slot);
  SoupCookie* c = cookie_to_store(cookie);
  // Captures nothing, so it converts to the plain C callback both calls take. The slot travels
  // through data instead.
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<std::optional<bool>>> slot(static_cast<std::shared_ptr<std::optional<bool>>*>(data));
    (void)source;
    (void)result;
    **slot = true;
  };
  if (add)
    webkit_cookie_manager_add_cookie(cookie_manager(view), c, nullptr, done, keep);
  else
    webkit_cookie_manager_delete_cookie(cookie_manager(view), c, nullptr, done, keep);
  soup_cookie_free(c);
  auto r = wait_for(slot);
  if (!r) return err(r.error());
  return {};
}

}  // namespace

Result<void> WebView::set_cookie(const Cookie& cookie) { return change_cookie(inner_->webview, cookie, true); }
Result<void> WebView::delete_cookie(const Cookie& cookie) { return change_cookie(inner_->webview, cookie, false); }

Result<void> WebView::clear_all_browsing_data() {
  // A time span of 0 clears data of any age. The work goes on after the return, and with no
  // callback passed its end is not reported.
  webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(inner_->webview),
                                    WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return {};
}

Result<void> WebView::reparent(GtkWidget* content) {
  // The new container is found before the view leaves the old one, so an unsupported target
  // returns an error with the view still in place.
  GtkWidget* fixed = content ? content_fixed(content) : nullptr;
  if (!fixed) return err(Error::simple(Error::Kind::UnsupportedWindowHandle));
  GtkWidget* widget = GTK_WIDGET(inner_->webview);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
  // Only the position has to be given again; the size request belongs to the widget and moves
  // along with it. ns_view must follow, because place() moves the view inside it.
  gtk_fixed_put(GTK_FIXED(fixed), widget, inner_->frame.x, inner_->frame.y);
  inner_->ns_view = fixed;
  return {};
}

std::string webview_version() { return platform::webkit::engine_version(); }

// The callback runs exactly once, before this function returns, and carries errors as well as
// success.
void remove_data_store(const DataStoreId& id, std::function<void(Result<void>)> callback) {
  if (!platform::webkit::is_main_thread()) return callback(err(Error::simple(Error::Kind::NotMainThread)));
  if (!platform::webkit::remove_store(id)) return callback(err(Error::simple(Error::Kind::DataStoreInUse)));
  callback({});
}

Result<void> fetch_data_store_identifiers(std::function<void(std::vector<DataStoreId>)> callback) {
  if (!platform::webkit::is_main_thread()) return err(Error::simple(Error::Kind::NotMainThread));
  // The callback runs before the return, and only on success; the wrong thread is reported through
  // the result instead, unlike in remove_data_store.
  callback(platform::webkit::stores_on_disk());
  return {};
}

}  // namespace vorl
