// The "ipc" channel from page scripts to the app. The main frame gets
// `window.ipc.postMessage(text)`; the message crosses into an isolated script
// world that pages cannot reach, which hands it to the engine together with
// the sending frame's own URL, origin and whether it is the top frame. So a
// message from a sub-frame is never taken for one from the top page. A
// message past the bound crosses cut, with its length; and the top page's
// real clicks cross too, for telling navigations that follow one.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "vorl/inner.h"

namespace vorl {

const char* const kIpcWorld = "vorl";

const char* const kIpcPageScript =
    "(() => { const post = window.postMessage.bind(window); "
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(s) { "
    "post({ __vorl_ipc__: s }, '*'); } }) }); })();";

namespace {

// The first part of a message over the bound that still reaches the app, in
// UTF-16 code units: room for the ids of the call's answer and its command.
constexpr std::size_t kCutTo = 1024;
// How long after a click a navigation may still follow it.
constexpr auto kClickLasts = std::chrono::seconds(1);

}  // namespace

std::size_t max_script_message() {
  return OMBREL_PAGE_MESSAGE_MAX;
}

// Runs in the isolated world of every frame. Only messages a frame posted to
// itself count; the frame's location is read here, where pages cannot touch
// it. A message longer than the bound (in code units, each at least a byte)
// goes on cut, with its length. In the top page it also tells the app of the
// person's own clicks, and that the page lost the focus (to a frame, say),
// so that navigations can be told from those that follow the person's click.
std::string ipc_bridge_script() {
  return "(() => { const handler = window.webkit.messageHandlers.ipc; "
         "const most = " +
         std::to_string(max_script_message()) +
         "; "
         "window.addEventListener('message', (e) => { "
         "if (e.source !== window || !e.data || typeof e.data !== 'object' || "
         "!('__vorl_ipc__' in e.data)) return; "
         "e.stopImmediatePropagation(); const s = e.data.__vorl_ipc__; "
         "if (typeof s !== 'string') return; "
         "handler.postMessage([s.length > most ? s.slice(0, " +
         std::to_string(kCutTo) +
         ") : s, "
         "location.href, location.origin, window === window.top, s.length]); "
         "}, true); "
         "if (window !== window.top) return; "
         "const clicked = (e) => { if (!e.isTrusted) return; "
         "const a = e.target instanceof Element ? e.target.closest('a[href], area[href]') : null; "
         "handler.postMessage(['click', a && typeof a.href === 'string' ? a.href : '']); }; "
         "window.addEventListener('click', clicked, true); "
         "window.addEventListener('auxclick', clicked, true); "
         "window.addEventListener('blur', (e) => { if (e.target === window) "
         "handler.postMessage(['away']); }, true); "
         "})();";
}

bool InnerWebView::take_click(const std::string& url) {
  auto taken = std::exchange(click, std::nullopt);
  return taken && std::chrono::steady_clock::now() - taken->at <= kClickLasts &&
         (taken->link.empty() || taken->link == url);
}

bool InnerWebView::take_click() {
  auto taken = std::exchange(click, std::nullopt);
  return taken && std::chrono::steady_clock::now() - taken->at <= kClickLasts;
}

namespace {

// The "ipc" handler of one content manager and the web views that take its
// messages, first one first. When that view goes, the next one takes over, so
// a handler left behind by a dropped view never swallows later messages.
struct IpcState {
  gulong signal = 0;
  std::vector<std::pair<InnerWebView*, std::function<void(Request)>>> users;
};

std::map<WebKitUserContentManager*, IpcState>& ipc_states() {
  static std::map<WebKitUserContentManager*, IpcState> states;  // touched on the main thread only
  return states;
}

std::optional<std::string> string_at(JSCValue* list, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(list, index);
  std::optional<std::string> out;
  if (item && jsc_value_is_string(item)) {
    char* text = jsc_value_to_string(item);
    out = text;
    g_free(text);
  }
  if (item) g_object_unref(item);
  return out;
}

std::optional<double> number_at(JSCValue* list, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(list, index);
  std::optional<double> out;
  if (item && jsc_value_is_number(item)) out = jsc_value_to_double(item);
  if (item) g_object_unref(item);
  return out;
}

std::optional<bool> bool_at(JSCValue* list, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(list, index);
  std::optional<bool> out;
  if (item && jsc_value_is_boolean(item)) out = jsc_value_to_boolean(item);
  if (item) g_object_unref(item);
  return out;
}

guint length_of(JSCValue* list) {
  JSCValue* length = jsc_value_object_get_property(list, "length");
  guint out =
      length && jsc_value_is_number(length) ? static_cast<guint>(jsc_value_to_int32(length)) : 0;
  if (length) g_object_unref(length);
  return out;
}

void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer) {
  auto it = ipc_states().find(manager);
  if (it == ipc_states().end() || it->second.users.empty()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(value)) return;
  InnerWebView& inner = *it->second.users.front().first;
  const guint size = length_of(value);
  if (size == 2 && string_at(value, 0) == "click") {
    if (auto link = string_at(value, 1))
      inner.click = InnerWebView::Click{std::chrono::steady_clock::now(), *link};
    return;
  }
  if (size == 1 && string_at(value, 0) == "away") {
    inner.click.reset();
    return;
  }
  if (size != 5) return;
  auto body = string_at(value, 0);
  auto href = string_at(value, 1);
  auto origin = string_at(value, 2);
  auto top = bool_at(value, 3);
  auto length = number_at(value, 4);
  if (!body || !href || !origin || !top || !length || *length < 0) return;
  Request request;
  request.method = "POST";
  request.uri = std::move(*href);
  if (!g_uri_is_valid(request.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return;
  // A message is at least a byte a code unit: one longer than the bound in
  // either was cut where the page is, or is now.
  if (*length > static_cast<double>(max_script_message()) || body->size() > max_script_message()) {
    request.cut =
        static_cast<std::size_t>(std::max<double>(*length, static_cast<double>(body->size())));
    body->resize(std::min<std::size_t>(body->size(), kCutTo));
  }
  request.body = body->substr(0, body->find('\0'));  // the body ends at its first NUL
  request.frame = SendingFrame{request.uri, std::move(*origin), *top};
  auto handler = it->second.users.front().second;  // a copy: the handler may drop its view
  handler(std::move(request));
}

}  // namespace

bool attach_ipc(InnerWebView& inner, std::function<void(Request)> handler) {
  WebKitUserContentManager* manager = inner.configuration->manager;
  auto& state = ipc_states()[manager];
  bool first = state.users.empty() && state.signal == 0;
  state.users.emplace_back(&inner, std::move(handler));
  if (!first) return false;
  state.signal = g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, "ipc", kIpcWorld);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      ipc_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kIpcWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
  inner.init(kIpcPageScript, true);
  return true;
}

void detach_ipc(InnerWebView& inner, bool last_user_of_manager) {
  WebKitUserContentManager* manager = inner.configuration->manager;
  auto it = ipc_states().find(manager);
  if (it == ipc_states().end()) return;
  auto& users = it->second.users;
  std::erase_if(users, [&](const auto& u) { return u.first == &inner; });
  if (!last_user_of_manager) return;
  g_signal_handler_disconnect(manager, it->second.signal);
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager, "ipc", kIpcWorld);
  ipc_states().erase(it);
}

}  // namespace vorl
