// Custom URL schemes: every request of a registered scheme is handed, with the
// id of the web view that made it, to that web view's handler; the responder
// delivers the answer only while the task is still live and the view exists.
#include <atomic>
#include <random>
#include <set>

#include "platform/webkit/webkit.h"
#include "vorl/inner.h"

namespace vorl {

std::uint64_t WebViewState::add_custom_task_key(std::uintptr_t key) {
  static std::atomic<std::uint64_t> next{[] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }()};
  std::uint64_t uuid = next.fetch_add(1);
  std::lock_guard lock(tasks_mu);
  task_uuids[key] = uuid;
  return uuid;
}

std::optional<std::uint64_t> WebViewState::get_custom_task_uuid(std::uintptr_t key) {
  std::lock_guard lock(tasks_mu);
  auto it = task_uuids.find(key);
  if (it == task_uuids.end()) return std::nullopt;
  return it->second;
}

void WebViewState::remove_custom_task_key(std::uintptr_t key) {
  std::lock_guard lock(tasks_mu);
  task_uuids.erase(key);
}

Registry& Registry::get() {
  static Registry registry;
  return registry;
}

std::shared_ptr<WebViewState> Registry::find(const std::string& id) {
  std::shared_lock lock(mu);
  auto it = views.find(id);
  return it == views.end() ? nullptr : it->second;
}

// What a responder captures of its task. WebKit holds the request while the
// task is live and drops it when the task is stopped (a navigation away, the
// view closing); the responder holds it only weakly, so a stopped task is seen
// as gone.
struct RequestAsyncResponder::Task {
  std::string webview_id;
  std::uintptr_t key = 0;
  std::uint64_t uuid = 0;
  GWeakRef request;
  std::atomic<bool> used{false};
  ~Task() { g_weak_ref_clear(&request); }
};

namespace {

// Removes a task's key when WebKit lets go of its request.
struct StopWatch {
  std::string webview_id;
  std::uintptr_t key;
  std::uint64_t uuid;
};

void on_request_gone(gpointer data, GObject*) {
  std::unique_ptr<StopWatch> watch(static_cast<StopWatch*>(data));
  if (auto state = Registry::get().find(watch->webview_id)) {
    std::lock_guard lock(state->tasks_mu);
    auto it = state->task_uuids.find(watch->key);
    if (it != state->task_uuids.end() && it->second == watch->uuid) state->task_uuids.erase(it);
  }
}

bool task_is_live(const RequestAsyncResponder::Task& t) {
  auto state = Registry::get().find(t.webview_id);
  return state && state->get_custom_task_uuid(t.key) == t.uuid;
}

void answer_404(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 404, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;  // end of body, or a read error that ends it
    body.append(buf, static_cast<std::size_t>(n));
  }
  return body;
}

void start_task(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  InnerWebView* inner = view ? inner_of(view) : nullptr;
  if (!inner) return;  // a view of no host record: left unanswered
  auto route = inner->routes.routes.find(webkit_uri_scheme_request_get_scheme(request));
  if (route == inner->routes.routes.end()) return;
  const auto& [owner_id, index] = route->second;
  auto state = Registry::get().find(owner_id);
  if (!state) return;

  auto key = reinterpret_cast<std::uintptr_t>(request);
  std::uint64_t uuid = state->add_custom_task_key(key);
  g_object_weak_ref(G_OBJECT(request), on_request_gone, new StopWatch{owner_id, key, uuid});

  SchemeHandler handler;
  {
    std::shared_lock lock(Registry::get().mu);
    if (index < state->handlers.size()) handler = state->handlers[index].second;
  }
  if (!handler) return;

  Request record;
  record.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  record.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) record.headers.emplace_back(name, value);
  }
  record.body = read_body(request);
  if (!valid_request(record)) {
    answer_404(request);
    return;
  }
  auto task = std::make_shared<RequestAsyncResponder::Task>();
  task->webview_id = owner_id;
  task->key = key;
  task->uuid = uuid;
  g_weak_ref_init(&task->request, request);
  handler(owner_id, std::move(record), RequestAsyncResponder(task));
}

// Schemes WebKit serves itself; registering one would take it from the engine.
bool engine_scheme(const std::string& s) {
  static const std::set<std::string> own = {"http", "https", "file", "data", "about", "blob",
                                            "javascript", "ws", "wss", "ftp", "resource"};
  return own.contains(s);
}

bool scheme_syntax(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

Result<void> register_scheme(const std::string& scheme) {
  static std::set<std::string> registered;
  if (registered.contains(scheme)) return {};
  if (!scheme_syntax(scheme) || engine_scheme(scheme))
    return std::unexpected(Error::with(Error::Kind::UrlSchemeRegisterError, scheme));
  platform::webkit::each_context([scheme](WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), start_task, nullptr, nullptr);
  });
  registered.insert(scheme);
  return {};
}

void RequestAsyncResponder::respond(Response response) {
  auto task = task_;
  if (!task || task->used.exchange(true)) return;  // one answer per task
  platform::webkit::on_main_thread([task, response = std::move(response)]() mutable {
    if (!task_is_live(*task)) return;
    auto* request = static_cast<WebKitURISchemeRequest*>(g_weak_ref_get(&task->request));
    if (!request) return;
    Headers headers = delivered_headers(response);
    std::size_t length = response.body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(response.body.data(), length), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      soup_message_headers_replace(soup, name.c_str(), value.c_str());
      if (name == "content-type") webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, soup);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    if (auto state = Registry::get().find(task->webview_id)) state->remove_custom_task_key(task->key);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
  });
}

}  // namespace vorl
