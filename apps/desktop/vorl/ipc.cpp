// The "ipc" channel from page scripts to the app. The main frame gets
// `window.ipc.postMessage(text)`; the message crosses into an isolated script
// world that pages cannot reach, which hands it to the engine together with
// the sending frame's own URL, origin and whether it is the top frame. So a
// message from a sub-frame is never taken for one from the top page.
#include <nlohmann/json.hpp>

#include "vorl/inner.h"

namespace vorl {

const char* const kIpcWorld = "vorl";

const char* const kIpcPageScript =
    "(() => { const post = window.postMessage.bind(window); "
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(s) { "
    "post({ __vorl_ipc__: s }, '*'); } }) }); })();";

// Runs in the isolated world of every frame. Only messages a frame posted to
// itself count; the frame's location is read here, where pages cannot touch it.
const char* const kIpcBridgeScript =
    "(() => { const handler = window.webkit.messageHandlers.ipc; "
    "window.addEventListener('message', (e) => { "
    "if (e.source !== window || !e.data || typeof e.data !== 'object' || "
    "!('__vorl_ipc__' in e.data)) return; "
    "e.stopImmediatePropagation(); const s = e.data.__vorl_ipc__; "
    "if (typeof s !== 'string') return; "
    "handler.postMessage(JSON.stringify([s, location.href, location.origin, window === window.top])); "
    "}, true); })();";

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

void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer) {
  auto it = ipc_states().find(manager);
  if (it == ipc_states().end() || it->second.users.empty()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!parsed.is_array() || parsed.size() != 4 || !parsed[0].is_string() ||
      !parsed[1].is_string() || !parsed[2].is_string() || !parsed[3].is_boolean())
    return;
  std::string body = parsed[0].get<std::string>();
  body = body.substr(0, body.find('\0'));  // the body ends at its first NUL
  Request request;
  request.method = "POST";
  request.uri = parsed[1].get<std::string>();
  if (!g_uri_is_valid(request.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return;
  request.body = std::move(body);
  request.frame = SendingFrame{request.uri, parsed[2].get<std::string>(), parsed[3].get<bool>()};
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
      kIpcBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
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
