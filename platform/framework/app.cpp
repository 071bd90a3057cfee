/*
 * Carries calls from pages to command handlers, and answers, events and channel messages back to
 * pages as scripts. A page's message enters through on_message, is checked by the authority, and
 * then goes to the built-in commands, a plug-in or the app's handler. Whatever goes back is
 * wrapped as a callback script and evaluated on the main thread. Each web view gets a serial
 * number, and deliveries are matched against it, so late traffic for a closed view is dropped even
 * when its label is in use again. Callbacks hold the App weakly and do nothing once it is gone;
 * only the listener list is shared under a mutex.
 */
#include "platform/framework/app.h"

#include <algorithm>

#include "platform/framework/page_script.h"
#include "platform/framework/plugin.h"
#include "platform/webkit/webkit.h"

namespace framework {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The replace handler turns invalid UTF-8 into the replacement character; with the default
// handler, dump would throw on such a string.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string base64(std::string_view bytes) {
  gchar* out = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(out);
  g_free(out);
  return text;
}

// Runs `fn` on a later turn of the event loop, so that a page's call can end
// its own web view without pulling it away under the running handler.
void later(std::function<void()> fn) {
  // The function is boxed because the idle source outlives this call. G_SOURCE_REMOVE makes it run
  // once, and GLib then calls the destroy notifier, which frees the box.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// One web view and the window it sits in. `view` stays empty until the build has succeeded, and
// `fills` marks a view made without bounds, which is resized along with its window.
struct WebviewRecord {
  std::string label;
  std::string window_label;
  std::uint64_t serial = 0;
  bool fills = true;
  std::optional<vorl::WebView> view;
};

// `fixed` is the container the window's web views are built into; the size handler also uses it to
// tell which views belong to this window.
struct App::WindowRecord {
  std::string label;
  tessin::window::Window window;
  GtkWidget* fixed = nullptr;
};

// ---- Channel ----

void Channel::deliver(std::string value_script) {
  // A channel may outlive the App; its messages are then dropped silently.
  auto app = app_.lock();
  if (!app) return;
  app->run_in(serial_, callback_script(id_, value_script));
}

void Channel::send(const nlohmann::json& message) {
  // Copies of a channel share the counter, so their numbers never collide: the first message goes
  // out as {"index":0,"message":…}, the next with index 1. Taking a number and queueing the script
  // are separate steps, so with several sending threads it is the index that tells the order.
  std::uint64_t index = next_index_->fetch_add(1);
  deliver("{\"index\":" + std::to_string(index) + ",\"message\":" + json_text(message) + "}");
}

void Channel::send_bytes(std::string_view bytes) {
  std::uint64_t index = next_index_->fetch_add(1);
  // This is a script expression rather than JSON: the page's own `bytes` function decodes the
  // base64 text while the callback script is evaluated.
  deliver("{\"index\":" + std::to_string(index) + ",\"message\":window.__FRAMEWORK__.bytes(\"" + base64(bytes) + "\")}");
}

// The end mark carries no index and takes none from the counter.
void Channel::close() { deliver("{\"end\":true}"); }

// ---- Invoke ----

void Invoke::resolve(const nlohmann::json& answer) const {
  // The flag is shared by all copies of the call, so the first resolve or reject on any thread
  // wins and later ones do nothing.
  if (answered_->exchange(true)) return;
  if (auto app = app_.lock()) app->answer(serial_, ok_, answer);
}

void Invoke::reject(const std::string& error) const {
  if (answered_->exchange(true)) return;
  if (auto app = app_.lock()) app->answer(serial_, err_, nlohmann::json(error));
}

base::Result<Channel> Invoke::channel(const std::string& name) const {
  // Arguments that are not an object, a missing name, a value that is not a string and a wrong
  // prefix all end in the same failure.
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end() || !it->is_string() || !it->get<std::string>().starts_with(kChannelPrefix))
    return base::fail("The argument {} is not a channel", name);
  std::string number = it->get<std::string>().substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  // Nine digits reach at most 999999999, which fits 32 bits, so the conversion below cannot
  // overflow. "__CHANNEL__:42" gives id 42; an empty, signed or longer number is refused.
  if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), ::isdigit))
    return base::fail("The argument {} is not a channel", name);
  id = static_cast<std::uint32_t>(std::stoul(number));
  // The channel is tied to the calling view's serial. Its counter is new, so asking twice for the
  // same argument gives two channels that both count from 0.
  Channel c;
  c.app_ = app_;
  c.label_ = webview_label;
  c.serial_ = serial_;
  c.id_ = id;
  return c;
}

// ---- App ----

App::App(Context context, InvokeHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)) {
  // Reads the member `context_`, since the parameter has already been moved from.
  authority_ = std::make_unique<acl::Authority>(context_.manifests, context_.resolved);
}

App::~App() {
  // Web views go first because they are children of the windows' containers. The weak pointers
  // held by callbacks have expired by now, so none of them can reach the App during the teardown.
  webviews_.clear();
  for (auto& [label, w] : windows_) w->window.inner().ns_window()->close();
  windows_.clear();
}

base::Result<std::shared_ptr<App>> App::build(Context context, InvokeHandler handler,
                                              std::vector<std::unique_ptr<Plugin>> plugins) {
  if (!platform::webkit::is_main_thread()) return base::fail("The app must be built on the event-loop thread");
  if (!context.assets) return base::fail("The application context holds no page files");
  // Module scripts with `crossorigin` need the page scheme to answer CORS
  // requests, and 'self' sources need it treated like a secure origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(platform::webkit::context());
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // The constructor is private, hence `new` rather than make_shared. The shared pointer must exist
  // before weak_from_this can give a usable pointer.
  std::shared_ptr<App> app(new App(std::move(context), std::move(handler)));
  app->plugins_ = std::move(plugins);
  // Set-up starts only when the whole list is in place, so a plug-in can already find the others
  // through plugin().
  for (auto& p : app->plugins_) p->setup(*app);
  return app;
}

std::string App::page_url(const std::string& path) {
  return std::string(kPageOrigin) + "/" + (path.starts_with("/") ? path.substr(1) : path);
}

const nlohmann::json* App::plugin_config(const std::string& name) const {
  auto it = context_.plugins.find(name);
  return it == context_.plugins.end() ? nullptr : &it->second;
}

Plugin* App::plugin(const std::string& name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

base::Status App::add_capability(acl::Capability capability) {
  return authority_->add_capability(std::move(capability));
}

// The pointer is borrowed: it stays good while other windows come and go, but ends with
// close_window for this label.
tessin::window::Window* App::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second->window;
}

vorl::WebView* App::webview(const std::string& label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() || !it->second->view ? nullptr : &*it->second->view;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

base::Status App::create_window(const WindowOptions& options, const WebviewOptions& webview) {
  // Both labels are checked before anything is made, so a duplicate does not leave an empty window
  // behind.
  if (windows_.contains(options.label)) return base::fail("A window labelled {} already exists", options.label);
  if (webviews_.contains(webview.label)) return base::fail("A web view labelled {} already exists", webview.label);
  tessin::window::WindowAttributes attrs;
  attrs.title = options.title;
  attrs.inner_size = tessin::dpi::LogicalSize{options.width, options.height};
  attrs.visible = options.visible;
  // The icon must be exactly 4096 bytes, 32 × 32 pixels of four bytes; with any other size, empty
  // included, the window gets no icon.
  if (context_.default_window_icon.size() == 32 * 32 * 4)
    attrs.window_icon = tessin::window::Icon{context_.default_window_icon, 32, 32};
  auto record = std::make_unique<WindowRecord>(WindowRecord{options.label, tessin::window::Window::create(attrs), nullptr});
  record->fixed = gtk_fixed_new();
  GtkWidget* content = record->window.window_handle();
  // An empty single-child container takes `fixed` directly; anything else has its content replaced
  // through the window itself.
  if (GTK_IS_BIN(content) && !gtk_bin_get_child(GTK_BIN(content))) gtk_container_add(GTK_CONTAINER(content), record->fixed);
  else record->window.set_content_view(record->fixed);
  gtk_widget_show(record->fixed);
  // Web views that fill the window follow its size.
  using Allocated = void (*)(GtkWidget*, GdkRectangle*, gpointer);
  // The lambda captures nothing so that it converts to a plain C callback; the App comes in as
  // `data`. Views under another window's container are passed over, as are those with bounds of
  // their own. Comparing sizes first keeps an allocation that changes nothing from setting the
  // bounds again, which could bring on further allocations.
  Allocated follow = [](GtkWidget* fixed, GdkRectangle* area, gpointer data) {
                     auto* self = static_cast<App*>(data);
                     vorl::Rect full{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{double(area->width), double(area->height)}};
                     for (auto& [label, w] : self->webviews_) {
                       if (!w->fills || !w->view || gtk_widget_get_parent(GTK_WIDGET(w->view->webview())) != fixed) continue;
                       GtkAllocation now;
                       gtk_widget_get_allocation(GTK_WIDGET(w->view->webview()), &now);
                       if (now.width != area->width || now.height != area->height) (void)w->view->set_bounds(full);
                     }
  };
  g_signal_connect(record->fixed, "size-allocate", G_CALLBACK(follow), this);
  // The window must be registered before add_webview, which looks it up by label.
  windows_.emplace(options.label, std::move(record));
  return add_webview(options.label, webview);
}

base::Result<vorl::WebView> App::build_webview(WebviewRecord& record, GtkWidget* fixed, const WebviewOptions& options) {
  vorl::WebViewBuilder b;
  auto& a = b.attributes();
  a.id = record.label;
  a.url = options.url;
  // The framework's script comes first in the list, ahead of the caller's scripts, which may rely
  // on window.__FRAMEWORK__.
  a.initialization_scripts.push_back({page_script(record.window_label, record.label), true});
  for (const auto& s : options.init_scripts) a.initialization_scripts.push_back({s, true});
  // The handlers live inside a view the App owns, so a strong pointer here would be a cycle that
  // keeps both alive. Label and serial are copied so that the handler does not depend on the
  // record.
  std::weak_ptr<App> weak = weak_from_this();
  std::string label = record.label;
  std::uint64_t serial = record.serial;
  a.ipc_handler = [weak, label, serial](vorl::Request request) {
    if (auto app = weak.lock()) app->on_message(label, serial, request);
  };
  b.with_custom_protocol(kPageScheme, [weak](const std::string&, vorl::Request request, vorl::RequestAsyncResponder r) {
    if (auto app = weak.lock()) app->serve(std::move(request), std::move(r));
  });
  if (options.bounds) {
    a.initial_bounds = options.bounds;
  } else {
    // A filling view starts at the window's present size; the size handler adjusts it only on
    // later allocations.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(fixed)), &w, &h);
    a.initial_bounds = vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{double(w), double(h)}};
  }
  auto view = b.build_as_child(fixed);
  if (!view) return base::fail("The web view {} could not be made: {}", record.label, view.error().text());
  return std::move(*view);
}

base::Status App::add_webview(const std::string& window_label, const WebviewOptions& options) {
  auto w = windows_.find(window_label);
  if (w == windows_.end()) return base::fail("No window labelled {}", window_label);
  if (webviews_.contains(options.label)) return base::fail("A web view labelled {} already exists", options.label);
  auto record = std::make_unique<WebviewRecord>();
  record->label = options.label;
  record->window_label = window_label;
  // Serials start at 1 and are not reused, so a remade view with the same label differs from the
  // old one, and the 0 of a default-made channel matches no view.
  record->serial = next_serial_++;
  record->fills = !options.bounds;
  auto view = build_webview(*record, w->second->fixed, options);
  if (!view) return std::unexpected(view.error());
  // The record enters the map only once its view exists, so a failed build leaves the label free.
  record->view.emplace(std::move(*view));
  webviews_.emplace(options.label, std::move(record));
  return {};
}

base::Status App::close_webview(const std::string& label) {
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return base::fail("No web view labelled {}", label);
  {
    // Listeners are dropped while the record can still supply its serial. The block ends the lock
    // before the view is destroyed.
    std::lock_guard lock(listeners_mu_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.serial == it->second->serial; });
  }
  webviews_.erase(it);
  return {};
}

base::Status App::close_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail("No window labelled {}", label);
  // The labels are collected first because close_webview erases from `webviews_`, which would
  // invalidate the iterator of a loop over it.
  std::vector<std::string> views;
  for (const auto& [l, v] : webviews_)
    if (v->window_label == label) views.push_back(l);
  for (const auto& l : views) (void)close_webview(l);
  it->second->window.inner().ns_window()->close();
  windows_.erase(it);
  return {};
}

void App::run_in(std::uint64_t serial, std::string script) {
  std::weak_ptr<App> weak = weak_from_this();
  // The view is looked up when the script runs, not when it is queued, so one closed in between
  // gets nothing. The map is keyed by label, hence the walk to find the serial.
  platform::webkit::on_main_thread([weak, serial, script = std::move(script)] {
    auto app = weak.lock();
    if (!app) return;
    for (auto& [label, w] : app->webviews_)
      if (w->serial == serial && w->view) (void)w->view->evaluate_script(script);
  });
}

void App::answer(std::uint64_t serial, std::uint32_t callback, const nlohmann::json& value) {
  run_in(serial, callback_script(callback, json_text(value)));
}

void App::serve(vorl::Request request, vorl::RequestAsyncResponder responder) {
  vorl::Response response;
  auto served = assets::serve(*context_.assets, request.uri, kPageOrigin, context_.csp);
  if (!served) {
    response.status = 404;
    return responder.respond(std::move(response));
  }
  // The allow-origin header goes with the scheme's CORS registration in build: module scripts
  // marked `crossorigin` need both.
  response.headers = {{"Content-Type", served->mime}, {"Access-Control-Allow-Origin", kPageOrigin}};
  if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
  response.body = std::move(served->body);
  responder.respond(std::move(response));
}

void App::on_message(const std::string& webview_label, std::uint64_t serial, const vorl::Request& request) {
  auto it = webviews_.find(webview_label);
  // A message from an earlier view with this label carries an old serial and is ignored.
  if (it == webviews_.end() || it->second->serial != serial) return;
  // Only the top page holds the IPC object; a sub-frame's message is not a call.
  if (!request.frame || !request.frame->main_frame) return;
  // With exceptions off, bad JSON yields a discarded value, which is not an object. A message
  // without usable callback numbers is dropped without an answer, since there is no callback to
  // send one to.
  auto message = nlohmann::json::parse(request.body, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() ||
      !message.contains("callback") || !message["callback"].is_number_unsigned() || !message.contains("error") ||
      !message["error"].is_number_unsigned())
    return;
  Invoke call;
  call.app_ = weak_from_this();
  call.serial_ = serial;
  call.ok_ = message["callback"].get<std::uint32_t>();
  call.err_ = message["error"].get<std::uint32_t>();
  call.command = message["cmd"].get<std::string>();
  call.args = message.value("payload", nlohmann::json::object());
  call.window_label = it->second->window_label;
  call.webview_label = webview_label;
  call.url = request.frame->url;
  call.origin = call.url.starts_with(std::string(kPageOrigin) + "/") ? acl::Origin{true, {}} : acl::Origin{false, call.url};

  // Unknown commands are told apart from refused ones: the first get "not found", the second the
  // authority's own error. No handler runs before both checks have passed.
  if (!authority_->knows(call.command)) return call.reject("Command " + call.command + " not found");
  auto allowed = authority_->check(call.command, call.window_label, call.webview_label, call.origin);
  if (!allowed) return call.reject(allowed.error());
  call.entries = std::move(*allowed);
  if (call.command.starts_with("plugin:")) {
    // Built-in commands come first; a plug-in sees only what they leave unanswered.
    if (framework_command(call)) return;
    // For "plugin:event|listen" the bar is at 12, so 12 - 7 = 5 characters give "event". Without a
    // bar the length is huge and the rest of the string is taken.
    std::string group = call.command.substr(7, call.command.find('|') - 7);
    if (Plugin* p = plugin(group); p && p->handle(call)) return;
    return call.reject("Command " + call.command + " not found");
  }
  if (!handler_ || !handler_(call)) call.reject("Command " + call.command + " not found");
}

void App::deliver_event(const std::string& event, const nlohmann::json& payload,
                        const std::function<bool(const WebviewRecord&)>& to) {
  // The matching listeners are copied under the lock, and the scripts run later without it. A page
  // that starts listening after the emit does not get this event.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(listeners_mu_);
    for (const auto& l : listeners_)
      if (l.event == event) targets.push_back(l);
  }
  std::weak_ptr<App> weak = weak_from_this();
  platform::webkit::on_main_thread([weak, targets, event, payload, to] {
    auto app = weak.lock();
    if (!app) return;
    for (const auto& l : targets) {
      auto it = app->webviews_.find(l.webview_label);
      // The view may have closed, or been remade under the same label, since the copy was taken.
      if (it == app->webviews_.end() || it->second->serial != l.serial || !it->second->view) continue;
      if (to && !to(*it->second)) continue;
      nlohmann::json value = {{"event", event}, {"id", l.id}, {"payload", payload}};
      (void)it->second->view->evaluate_script(callback_script(l.handler, json_text(value)));
    }
  });
}

void App::emit(const std::string& event, const nlohmann::json& payload) { deliver_event(event, payload, nullptr); }

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  // The label is captured by value because the test runs later on the main thread. It matches a
  // view by its own label, or every view in the window of that name.
  deliver_event(event, payload, [label](const WebviewRecord& w) { return w.label == label || w.window_label == label; });
}

bool App::framework_command(const Invoke& call) {
  const std::string& c = call.command;
  const auto& args = call.args;
  if (c == "plugin:event|listen") {
    if (!args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
        !args["handler"].is_number_unsigned()) {
      call.reject("Listening needs an event name and a handler");
      return true;
    }
    // The lock is held through resolve, so nothing on the path through answer and run_in may take
    // this mutex: a thread cannot lock it twice.
    std::lock_guard lock(listeners_mu_);
    std::uint64_t id = next_listener_++;
    listeners_.push_back({id, args["event"].get<std::string>(), call.webview_label, call.serial_,
                          args["handler"].get<std::uint32_t>()});
    call.resolve(id);
    return true;
  }
  if (c == "plugin:event|unlisten") {
    // Listener ids start at 1, so the default 0 removes nothing. The serial test limits a page to
    // its own listeners, and the answer is null whether or not one was found.
    std::uint64_t id = args.value("eventId", std::uint64_t{0});
    std::lock_guard lock(listeners_mu_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.serial == call.serial_; });
    call.resolve(nullptr);
    return true;
  }
  if (c == "plugin:event|emit" || c == "plugin:event|emit_to") {
    std::string event = args.value("event", "");
    nlohmann::json payload = args.value("payload", nlohmann::json());
    if (c == "plugin:event|emit") emit(event, payload);
    else emit_to(args.value("target", nlohmann::json::object()).value("label", ""), event, payload);
    call.resolve(nullptr);
    return true;
  }
  // resolve returns nothing; the comma operator lets the same statement return true, meaning the
  // call was answered.
  if (c == "plugin:app|version") return call.resolve(context_.package.version), true;
  if (c == "plugin:app|name") return call.resolve(context_.package.name), true;
  if (!c.starts_with("plugin:window|")) return false;

  // A page acts on its own window only.
  std::string label = args.is_object() && args.contains("label") && args["label"].is_string()
                          ? args["label"].get<std::string>()
                          : call.window_label;
  // A page in "main" that names "settings" is told the window was not found, even if it exists.
  auto* w = window(label);
  if (!w || label != call.window_label) {
    call.reject("Window " + label + " not found");
    return true;
  }
  auto& inner = w->inner();
  // "plugin:window|" is 14 characters long, so "plugin:window|close" leaves "close".
  std::string op = c.substr(14);
  if (op == "minimize") inner.set_minimized(true), call.resolve(nullptr);
  else if (op == "toggle_maximize" || op == "internal_toggle_maximize") inner.set_maximized(!inner.is_zoomed()), call.resolve(nullptr);
  else if (op == "start_dragging") inner.drag_window(), call.resolve(nullptr);
  else if (op == "close") {
    // The waiting close holds the App weakly and copies the label, because the call may be gone
    // when it runs.
    std::weak_ptr<App> weak = weak_from_this();
    later([weak, label] {
      if (auto app = weak.lock()) (void)app->close_window(label);
    });
    call.resolve(nullptr);
  } else if (op == "is_maximized") call.resolve(inner.is_zoomed());
  else if (op == "is_minimized") call.resolve(inner.ns_window()->is_miniaturized());
  else if (op == "is_visible") call.resolve(inner.ns_window()->is_visible());
  else if (op == "is_focused") call.resolve(inner.ns_window()->is_key_window());
  else if (op == "is_decorated") call.resolve(inner.is_decorated());
  else if (op == "title") call.resolve(inner.title());
  else if (op == "scale_factor") call.resolve(inner.scale_factor());
  else if (op == "inner_size") call.resolve({{"width", inner.inner_size().width}, {"height", inner.inner_size().height}});
  else if (op == "outer_size") call.resolve({{"width", inner.outer_size().width}, {"height", inner.outer_size().height}});
  else if (op == "get_all_windows") call.resolve(window_labels());
  else return false;
  return true;
}

}  // namespace framework
