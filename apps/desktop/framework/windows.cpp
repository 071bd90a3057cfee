// Making and closing windows and web views by label, and the web views'
// hooks from the host to the app.
#include <algorithm>

#include "framework/app.h"
#include "framework/detail/records.h"
#include "framework/page_script.h"
#include "platform/appkit/window.h"
#include "platform/webkit/webkit.h"
#include "vorl/layer.h"

namespace framework {

namespace {

// Options that are unset leave the attribute's own default in place. The taskbar hint is not
// carried here: create_window sets it on the GTK window, and title_bar_of takes the overlay title
// bar.
tessin::window::WindowAttributes attributes_of(const WindowOptions& o) {
  tessin::window::WindowAttributes a;
  a.title = o.title;
  a.inner_size = tessin::dpi::LogicalSize{o.size.width, o.size.height};
  if (o.position) a.position = tessin::dpi::LogicalPosition{o.position->x, o.position->y};
  // Width and height are limited together, since the option holds a whole size.
  if (o.min_size) {
    a.inner_size_constraints.min_width = o.min_size->width;
    a.inner_size_constraints.min_height = o.min_size->height;
  }
  if (o.max_size) {
    a.inner_size_constraints.max_width = o.max_size->width;
    a.inner_size_constraints.max_height = o.max_size->height;
  }
  a.visible = o.visible;
  a.focused = o.focused;
  a.resizable = o.resizable;
  a.decorations = o.decorations;
  a.client_title_bar = o.client_title_bar;
  a.always_on_top = o.always_on_top;
  a.visible_on_all_workspaces = o.visible_on_all_workspaces;
  a.transparent = o.transparent;
  if (o.background_color)
    a.background_color = {o.background_color->r, o.background_color->g, o.background_color->b,
                          o.background_color->a};
  return a;
}

// The overlay needs all three flags: a see-through bar, no title text, and content that reaches
// under the bar. The buttons' inset is carried on its own, with or without the overlay.
tessin::window::MacWindowAttributes title_bar_of(const WindowOptions& o) {
  tessin::window::MacWindowAttributes m;
  if (o.overlay_title_bar) {
    m.titlebar_transparent = true;
    m.title_hidden = true;
    m.fullsize_content_view = true;
  }
  if (o.buttons_inset)
    m.traffic_light_inset = tessin::dpi::LogicalPosition{o.buttons_inset->x, o.buttons_inset->y};
  return m;
}

// Both sides count in logical units, so the numbers pass unscaled.
vorl::Rect host_rect(const Rect& r) {
  return vorl::Rect{vorl::LogicalPosition{r.position.x, r.position.y},
                    vorl::LogicalSize{r.size.width, r.size.height}};
}

}  // namespace

base::Status set_web_data_folder(const std::string& folder) {
  if (!platform::webkit::set_data_folder(folder))
    return base::fail("The web data folder is set before the first web view is made");
  return {};
}

// Builds the native window, puts a box with the web view layer in it, registers the record and
// then adds the first web view through add_webview. Both labels are checked before anything is
// made, so a duplicate leaves no half-made window behind.
base::Status App::create_window(const WindowOptions& options, const WebviewOptions& webview) {
  auto& r = *records_;
  if (r.windows.contains(options.label))
    return base::fail("A window labelled {} already exists", options.label);
  if (r.webviews.contains(webview.label))
    return base::fail("A web view labelled {} already exists", webview.label);
  auto attrs = attributes_of(options);
  // The icon is taken only as 32 by 32 pixels of four bytes, 4096 bytes in all. With any other
  // length, empty included, the window gets no icon from here.
  if (context_.default_window_icon.size() == 32 * 32 * 4)
    attrs.window_icon = tessin::window::Icon{context_.default_window_icon, 32, 32};
  auto record = std::make_unique<WindowRecord>(
      WindowRecord{options.label, tessin::window::Window::create(attrs, title_bar_of(options))});
  GtkWindow* gtk = record->window.inner().ns_window()->gtk();
  // One option drives both hints, so a window kept out of the taskbar is kept out of the pager
  // too.
  gtk_window_set_skip_taskbar_hint(gtk, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, options.skip_taskbar);
  keep_keys_in_web_views(gtk);
  // After the unref below, the record's pointer is a borrowed one: it is good only as long as the
  // window lives.
  record->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(gtk, record->accel);
  g_object_unref(record->accel);  // the window holds it
  // The menu bar (when the app has a menu) sits above the layer the web views fill.
  record->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  record->fixed = vorl::new_layer();
  // Packed at the end with expand and fill, the layer takes all the height that a menu bar leaves
  // it.
  gtk_box_pack_end(GTK_BOX(record->box), record->fixed, TRUE, TRUE, 0);
  // An empty single-child container takes the box directly; anything else has its content replaced
  // through the window.
  GtkWidget* content = record->window.window_handle();
  if (GTK_IS_BIN(content) && !gtk_bin_get_child(GTK_BIN(content)))
    gtk_container_add(GTK_CONTAINER(content), record->box);
  else
    record->window.set_content_view(record->box);
  // Only the layer and the box are shown here, not the window, so a window made with visible off
  // stays hidden.
  gtk_widget_show(record->fixed);
  gtk_widget_show(record->box);
  // Web views that fill the window follow its size, on a later turn: a size
  // asked for while GTK lays the window out would wait for the next layout.
  using Allocated = void (*)(GtkWidget*, GdkRectangle*, gpointer);
  // The widget can outlive the app (GTK ends a window on a later turn), so
  // the handler holds the app weakly, and the holder goes with the handler.
  using Weak = std::weak_ptr<App>;
  Allocated follow = [](GtkWidget*, GdkRectangle*, gpointer data) {
    // Copied out of the holder because the queued job may run after the handler, and the holder
    // with it, is gone.
    Weak weak = *static_cast<Weak*>(data);
    auto self = weak.lock();
    if (!self) return;
    self->run_later([weak] {
      auto app = weak.lock();
      if (!app) return;
      // Goes over the web views of all windows, as the job does not know which layer changed; each
      // view is measured against the layer of its own window.
      for (auto& [label, w] : app->records_->webviews) {
        WindowRecord* window = app->records_->window(w->window_label);
        // Views made with bounds of their own keep them, and a record without a view or a window
        // has nothing to resize.
        if (!w->fills || !w->view || !window) continue;
        GtkAllocation area, now;
        gtk_widget_get_allocation(window->fixed, &area);
        gtk_widget_get_allocation(GTK_WIDGET(w->view->webview()), &now);
        // The comparison lets the resizing settle. With a layer of 1000 by 700 and a view of 800
        // by 600 the view is set to 1000 by 700; the next pass finds them equal and asks for
        // nothing.
        if (now.width != area.width || now.height != area.height)
          (void)w->view->set_bounds(
              vorl::Rect{vorl::LogicalPosition{0, 0},
                         vorl::LogicalSize{double(area.width), double(area.height)}});
      }
    });
  };
  // GLib runs the last function when the handler is disconnected or the widget ends, which frees
  // the holder exactly once.
  g_signal_connect_data(
      record->fixed, "size-allocate", G_CALLBACK(follow), new Weak(weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
  r.labels_by_id[record->window.id()] = options.label;
  // Taken before the move: the unique_ptr changes hands but the record stays where it is, so the
  // reference remains good.
  WindowRecord& made = *record;
  r.windows.emplace(options.label, std::move(record));
  if (!menu_.empty()) show_menu_bar(*this, made, menu_);
  // Must come after the emplace, since add_webview looks the window up by its label.
  return add_webview(options.label, webview);
}

// Fills a record, sets up the builder's hooks, builds the view inside the window's layer and
// registers the record last. Until it is registered the hooks find no record and give their
// fallback answers.
base::Status App::add_webview(const std::string& window_label, const WebviewOptions& options) {
  auto& r = *records_;
  WindowRecord* window = r.window(window_label);
  if (!window) return base::fail("No window labelled {}", window_label);
  if (r.webviews.contains(options.label))
    return base::fail("A web view labelled {} already exists", options.label);
  auto record = std::make_unique<WebviewRecord>();
  record->label = options.label;
  record->window_label = window_label;
  // Both numbers come from one counter, so they never match each other: from 7, the instance is 7,
  // the page 8, and the next view starts at 9. A view that reuses a closed one's label still gets
  // a new instance.
  record->instance = r.next_serial++;
  record->page = r.next_serial++;
  record->fills = !options.bounds;
  // The record keeps its own copy, and the hooks are called from that copy, not from the caller's
  // options.
  record->options = options;

  vorl::WebViewBuilder b;
  auto& a = b.attributes();
  a.id = options.label;
  a.url = options.url;
  // The framework's page script goes in ahead of the app's scripts, which keep their given order.
  a.initialization_scripts.push_back({page_script(window_label, options.label), true});
  for (const auto& s : options.init_scripts) a.initialization_scripts.push_back({s, true});
  a.user_agent = options.user_agent;
  a.transparent = options.transparent;
  a.focused = options.focused;
  if (options.background_color)
    a.background_color = vorl::Rgba{options.background_color->r, options.background_color->g,
                                    options.background_color->b, options.background_color->a};
  // The hooks outlast this call, so they capture copies: `options` belongs to the caller, and the
  // record is moved away below.
  std::weak_ptr<App> weak = weak_from_this();
  std::string label = options.label;
  std::uint64_t instance = record->instance;
  // Each hook finds its record again, so a hook never outlives its view's record.
  auto hooks_of = [weak, label]() -> WebviewOptions* {
    auto app = weak.lock();
    auto* w = app ? app->records_->webview(label) : nullptr;
    return w ? &w->options : nullptr;
  };
  // A message without a frame is dropped, as its address and whether it is the top frame are part
  // of what on_message is told. The instance is the one from creation, so a message names the very
  // view that sent it and not just its label.
  a.ipc_handler = [weak, label, instance](vorl::Request request) {
    auto app = weak.lock();
    if (!app || !request.frame) return;
    app->on_message(label, instance, request.body, request.frame->url, request.frame->main_frame,
                    request.cut);
  };
  // Serves two kinds of request under the page scheme: addresses that begin with the pull path go
  // to the pipes, and the rest are looked up among the app's assets.
  b.with_custom_protocol(kPageScheme, [weak, label](const std::string&, vorl::Request request,
                                                    vorl::RequestAsyncResponder r) {
    auto app = weak.lock();
    if (!app) return;
    // A page pulling its channel's bytes (see detail/pipes.h).
    if (std::string pull = std::string(kPageOrigin) + std::string(kPullPath);
        request.uri.starts_with(pull)) {
      auto* w = app->records_->webview(label);
      // A view into the request's own address, valid only while this handler runs. The responder,
      // in contrast, is moved over and belongs to the pipes from then on.
      std::string_view secret = std::string_view(request.uri).substr(pull.size());
      if (w) app->records_->pipes->pull(label, w->page, secret, std::move(r));
      return;
    }
    vorl::Response response;
    // An address with no asset gets a bare 404, without headers or a body.
    auto served = assets::serve(*app->context_.assets, request.uri, kPageOrigin, app->context_.csp);
    if (!served) {
      response.status = 404;
      return r.respond(std::move(response));
    }
    response.headers = {{"Content-Type", served->mime},
                        {"Access-Control-Allow-Origin", kPageOrigin}};
    // The policy header is sent only when the asset lookup supplied one.
    if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
    response.body = std::move(served->body);
    r.respond(std::move(response));
  });
  // Set whether or not the app has a load hook, because the framework itself must learn of each
  // commit.
  a.on_page_load_handler = [weak, label, hooks_of](vorl::PageLoadEvent event,
                                                   const std::string& url) {
    auto app = weak.lock();
    if (!app) return;
    // Runs before the app's hook, so that hook already finds the framework moved on to the new
    // page.
    if (event == vorl::PageLoadEvent::Committed) app->page_committed(label);
    if (auto* h = hooks_of(); h && h->on_page_load)
      h->on_page_load(event == vorl::PageLoadEvent::Started     ? PageLoad::Started
                      : event == vorl::PageLoadEvent::Committed ? PageLoad::Committed
                                                                : PageLoad::Finished,
                      url);
  };
  // This handler and the optional ones below are set only when the app gave the hook, which leaves
  // the engine's own behaviour otherwise. Each still checks the record when called, as the view
  // may have closed since.
  if (options.on_load_failed)
    a.load_failed_handler = [hooks_of](const std::string& url) {
      auto* h = hooks_of();
      return h && h->on_load_failed && h->on_load_failed(url);
    };
  if (options.on_navigation)
    a.navigation_handler = [hooks_of](const vorl::Navigation& n) {
      auto* h = hooks_of();
      // Without a record or a hook the navigation goes ahead; only a hook that answers false stops
      // it.
      return !h || !h->on_navigation || h->on_navigation(n.url, n.by_click);
    };
  if (options.on_new_window)
    a.new_window_req_handler = [hooks_of](const std::string& url,
                                          const vorl::NewWindowFeatures& f) {
      auto* h = hooks_of();
      // The reverse default of navigation: a new window opens only when a hook is there and says
      // yes.
      bool allow = h && h->on_new_window && h->on_new_window(url, f.by_click);
      return vorl::NewWindowResponse{allow ? vorl::NewWindowResponse::Kind::Allow
                                           : vorl::NewWindowResponse::Kind::Deny};
    };
  if (options.on_download_started)
    a.download_started_handler = [hooks_of](const std::string& url,
                                            std::filesystem::path& destination) {
      auto* h = hooks_of();
      if (!h || !h->on_download_started) return false;
      // The hook edits a string while the engine holds a path, so the destination is copied out
      // and back. It is written back even when the hook refuses the download.
      std::string to = destination.string();
      bool go = h->on_download_started(url, to);
      destination = to;
      return go;
    };
  if (options.on_download_finished)
    a.download_completed_handler = [hooks_of](const std::string& url,
                                              std::optional<std::filesystem::path> path, bool ok) {
      auto* h = hooks_of();
      if (!h || !h->on_download_finished) return;
      // A missing path stays missing, so the hook can tell it from an empty one.
      std::optional<std::string> at;
      if (path) at = path->string();
      h->on_download_finished(url, at, ok);
    };
  if (options.on_title_changed)
    a.document_title_changed_handler = [hooks_of](const std::string& title) {
      if (auto* h = hooks_of(); h && h->on_title_changed) h->on_title_changed(title);
    };
  if (options.on_media_permission)
    a.media_permission_handler = [hooks_of](std::uint8_t kind) -> std::uint8_t {
      auto* h = hooks_of();
      // With nobody left to ask, the answer is to deny.
      if (!h || !h->on_media_permission) return static_cast<std::uint8_t>(Permission::Deny);
      // Kinds 0 and 1 map to microphone and camera; any other number, such as 2, becomes Other.
      // The answer goes back as the number of the Permission value, so Ask returns 2.
      MediaKind k = kind == 0   ? MediaKind::Microphone
                    : kind == 1 ? MediaKind::Camera
                                : MediaKind::Other;
      return static_cast<std::uint8_t>(h->on_media_permission(k));
    };
  // This one calls a hook of the app as a whole, not of the view's options, and passes the label
  // to say whose page process ended.
  b.platform().web_content_terminated_handler = [weak, label] {
    auto app = weak.lock();
    if (app && app->hooks_.page_process_ended) app->hooks_.page_process_ended(*app, label);
  };
  if (options.bounds) {
    a.initial_bounds = host_rect(*options.bounds);
  } else {
    // A layer that GTK has not laid out yet reports 1 by 1, so a new 800 by 600 window would start
    // with a one-pixel view. The window's size stands in until the size-allocate handler sets the
    // exact one.
    GtkAllocation area;
    gtk_widget_get_allocation(window->fixed, &area);
    int w = area.width, h = area.height;
    if (w <= 1 || h <= 1) gtk_window_get_size(window->window.inner().ns_window()->gtk(), &w, &h);
    a.initial_bounds =
        vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{double(w), double(h)}};
  }
  auto view = b.build_as_child(window->fixed);
  // On failure the record is dropped here unregistered, so the label stays free for another try.
  if (!view)
    return base::fail("The web view {} could not be made: {}", options.label, view.error().text());
  record->view.emplace(std::move(*view));
  r.webviews.emplace(options.label, std::move(record));
  return {};
}

// The label is read again after the record is erased, so it must not be a reference into that
// record.
base::Status App::close_webview(const std::string& label) {
  auto& r = *records_;
  auto it = r.webviews.find(label);
  if (it == r.webviews.end()) return base::fail("No web view labelled {}", label);
  {
    // Only the page's own listeners go; native ones stay even when they carry this label. The lock
    // is released before the view is destroyed, so nothing that destruction sets off runs under
    // it.
    std::lock_guard lock(listeners_mu_);
    std::erase_if(listeners_,
                  [&](const Listener& l) { return !l.native && l.webview_label == label; });
  }
  // Copied because the erase below destroys the record that holds it, and the shell keys are
  // refreshed after that.
  const std::string window_label = it->second->window_label;
  r.webviews.erase(it);
  r.pipes->drop(label);
  refresh_shell_keys(window_label);  // a shell view that goes takes its keys along
  return {};
}

base::Status App::close_window(const std::string& label) {
  auto& r = *records_;
  auto it = r.windows.find(label);
  if (it == r.windows.end()) return base::fail("No window labelled {}", label);
  // The labels are gathered first, because close_webview erases from the very map this loop walks.
  std::vector<std::string> views;
  for (const auto& [l, v] : r.webviews)
    if (v->window_label == label) views.push_back(l);
  // The views go while the layer they sit in still exists.
  for (const auto& l : views) (void)close_webview(l);
  // The record goes first: the Destroyed event finds the label by the window's id.
  auto record = std::move(it->second);
  r.windows.erase(it);
  // The local record keeps the window alive through the close, though lookups by label already
  // find nothing. The entry in labels_by_id is left in place here for the event to use.
  record->window.inner().ns_window()->close();
  return {};
}

// Reads the records directly on the main thread and otherwise waits for the loop to read them; no
// answer from the loop counts as not found. The handle holds only the label, so the window can
// still go afterwards, and the handle's calls then fail.
std::optional<Window> App::window(const std::string& label) {
  bool known = false;
  if (appkit::is_main_thread())
    known = records_->window(label) != nullptr;
  else
    known = on_main_sync<bool>(*this, [this, label]() -> base::Result<bool> {
              return records_->window(label) != nullptr;
            }).value_or(false);
  if (!known) return std::nullopt;
  return Window(weak_from_this(), label);
}

// Works as window() does, on the web view records.
std::optional<Webview> App::webview(const std::string& label) {
  bool known = false;
  if (appkit::is_main_thread())
    known = records_->webview(label) != nullptr;
  else
    known = on_main_sync<bool>(*this, [this, label]() -> base::Result<bool> {
              return records_->webview(label) != nullptr;
            }).value_or(false);
  if (!known) return std::nullopt;
  return Webview(weak_from_this(), label);
}

namespace {

template <class Records>
base::Result<std::vector<std::string>> labels_of(const Records& records) {
  // The labels are copied, so the list can leave the loop's thread while the records change behind
  // it.
  std::vector<std::string> out;
  for (const auto& [label, record] : records) out.push_back(label);
  return out;
}

}  // namespace

// The records belong to the loop's thread: another thread reads them there.
std::vector<std::string> App::window_labels() {
  // An empty list means either no windows or no answer from the loop.
  return on_main_sync<std::vector<std::string>>(*this, [this] { return labels_of(records_->windows); })
      .value_or(std::vector<std::string>{});
}

std::vector<std::string> App::webview_labels() {
  return on_main_sync<std::vector<std::string>>(*this, [this] { return labels_of(records_->webviews); })
      .value_or(std::vector<std::string>{});
}

// The handler is added by a job on the loop's thread, so it hears only events that come after that
// job has run. Handlers for one label add up, and the window need not exist yet: indexing the map
// makes the list on first use.
void App::on_window_event(const std::string& label,
                          std::function<void(const WindowEvent&)> handler) {
  std::weak_ptr<App> weak = weak_from_this();
  // The lambda is mutable so that the handler can be moved out of it; in a const one the move
  // would turn into a copy.
  run_on_main([weak, label, handler = std::move(handler)]() mutable {
    if (auto app = weak.lock()) app->records_->window_handlers[label].push_back(std::move(handler));
  });
}

}  // namespace framework
