/*
 * Builds the script that gives a page its `window.__FRAMEWORK__` object, and the short scripts
 * that call back into it. The page keeps its callbacks by number and posts those numbers with each
 * call; the app answers by running callback_script with one of them.
 */
#include "platform/framework/page_script.h"

#include <nlohmann/json.hpp>

namespace framework {

namespace {

// Each invoke registers a success and an error callback, and whichever runs first deletes the
// other, so a settled call leaves neither behind. The opening test keeps a second run from
// replacing live callbacks.
const char* const kScript = R"JS((() => {
  if (window.__FRAMEWORK__) return;
  const callbacks = new Map();
  let next = 1 + Math.floor(Math.random() * 0x10000);
  const register = (fn, once) => {
    const id = next++;
    callbacks.set(id, { fn, once });
    return id;
  };
  const runCallback = (id, value) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  };
  const bytes = (b64) => {
    const text = atob(b64);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out.buffer;
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let error = 0;
    const callback = register((v) => { callbacks.delete(error); resolve(v); }, true);
    error = register((e) => { callbacks.delete(callback); reject(e); }, true);
    window.ipc.postMessage(JSON.stringify({ cmd, callback, error, payload: args === undefined ? {} : args }));
  });
  Object.defineProperty(window, '__FRAMEWORK__', { value: Object.freeze({
    invoke,
    transformCallback: (fn, once = false) => register(fn, once),
    unregisterCallback: (id) => callbacks.delete(id),
    runCallback,
    bytes,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: @WINDOW@ }),
      currentWebview: Object.freeze({ label: @WEBVIEW@, windowLabel: @WINDOW@ }),
    }),
  }) });
})();)JS";

// The search resumes after the inserted text, so a replacement that contains `from` cannot loop
// forever.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string page_script(const std::string& window_label, const std::string& webview_label) {
  std::string s = kScript;
  // Dumping as JSON adds quotes and escapes: the label main becomes "main", a valid script
  // literal.
  replace_all(s, "@WINDOW@", nlohmann::json(window_label).dump());
  replace_all(s, "@WEBVIEW@", nlohmann::json(webview_label).dump());
  return s;
}

// `value_json` is inserted as a script expression, so it may also hold a function call. Pages
// without the object skip the call.
std::string callback_script(std::uint32_t id, const std::string& value_json) {
  return "window.__FRAMEWORK__ && window.__FRAMEWORK__.runCallback(" + std::to_string(id) + ", " + value_json + ");";
}

}  // namespace framework
