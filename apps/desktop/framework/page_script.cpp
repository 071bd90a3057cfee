/*
 * Makes the JavaScript that joins a page to the app. `page_script` gives the script that installs
 * `window.__FRAMEWORK__`, where page functions are kept under numbers; a command call posts two of
 * these numbers with its arguments. The other two builders make short scripts that hand a value
 * back to such numbers through `runCallback`, which ignores a number no longer registered. They
 * paste their JSON arguments in as JavaScript expressions, so callers must pass complete JSON
 * texts.
 */
#include "framework/page_script.h"

#include <nlohmann/json.hpp>

namespace framework {

namespace {

// The first line keeps a second run from replacing the callbacks already registered. In `invoke`
// whichever callback runs first deletes the other, so neither stays in the map. `pull` asks again
// only after the whole batch is handed out, which keeps the frames in order: with frames of 5 and
// 3 bytes the headers start at 0 and 17, the bytes at 12 and 29, and the loop ends at 32. The
// focusout check waits for a timeout because the newly focused element is not yet active during
// that event. The @ marks stand without quotes, since the JSON text filled in brings its own.
const char* const kScript = R"JS((() => {
  if (window.__FRAMEWORK__) return;
  const callbacks = new Map();
  // Numbers belong to this page load: the app drops what it owes an old page.
  let next = 1;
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
  // A channel's bytes: one pull at a time on the page scheme, each answer a
  // batch of frames (length, index low, index high as 32-bit little-endian
  // numbers, then the bytes); 204 ends the channel, any other answer stops.
  const take = window.fetch.bind(window);
  const pull = (id, secret) => {
    const url = 'app://localhost/__framework__/pull/' + secret;
    const next = () => take(url, { cache: 'no-store' }).then((r) => {
      if (r.status === 204) { runCallback(id, { end: true }); return null; }
      return r.ok ? r.arrayBuffer() : null;
    }).then((batch) => {
      if (!batch) return;
      const view = new DataView(batch);
      for (let at = 0; at + 12 <= batch.byteLength;) {
        const length = view.getUint32(at, true);
        const index = view.getUint32(at + 4, true) + view.getUint32(at + 8, true) * 4294967296;
        at += 12;
        try { runCallback(id, { index, message: batch.slice(at, at + length) }); } catch (e) { reportError(e); }
        at += length;
      }
      next();
    }, () => {});
    next();
  };
  // A small frame the app pushed rather than left for the pull: base64.
  const push = (id, index, text) => {
    const bytes = atob(text);
    const message = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) message[i] = bytes.charCodeAt(i);
    try { runCallback(id, { index, message: message.buffer }); } catch (e) { reportError(e); }
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let error = 0;
    const callback = register((v) => { callbacks.delete(error); resolve(v); }, true);
    error = register((e) => { callbacks.delete(callback); reject(e); }, true);
    // The answer's ids go first: a call whose name or arguments the app
    // cannot read is still answered.
    window.ipc.postMessage(JSON.stringify({ callback, error, cmd, payload: args === undefined ? {} : args }));
  });
  // Elements marked data-drag-region move the window when pressed and
  // maximise it (or put it back) on a double press.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging').catch(() => {});
  });
  // Whether the focus is in a shell view (an element marked data-shell-keys):
  // there the window's menu shortcuts leave Control with a key to the page.
  let shellKeys = false;
  const shellFocus = () => {
    const on = document.hasFocus() && !!document.activeElement?.closest?.('[data-shell-keys]');
    if (on === shellKeys) return;
    shellKeys = on;
    window.ipc.postMessage(JSON.stringify({ shellKeys: on }));
  };
  window.addEventListener('focusin', shellFocus, true);
  window.addEventListener('focusout', () => setTimeout(shellFocus, 0), true);
  window.addEventListener('focus', shellFocus);
  window.addEventListener('blur', shellFocus);
  // An element that becomes a shell view, or stops being one, while the
  // focus is in it (a terminal that turns writable) moves no focus.
  new MutationObserver(shellFocus).observe(document, { attributes: true, attributeFilter: ['data-shell-keys'], subtree: true });
  Object.defineProperty(window, '__FRAMEWORK__', { value: Object.freeze({
    invoke,
    transformCallback: (fn, once = false) => register(fn, once),
    unregisterCallback: (id) => callbacks.delete(id),
    runCallback,
    pull,
    push,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: @WINDOW@ }),
      currentWebview: Object.freeze({ label: @WEBVIEW@, windowLabel: @WINDOW@ }),
    }),
  }) });
})();)JS";

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// dump() turns a label into a quoted, escaped string literal, so main becomes "main" and a quote
// in a label cannot end the literal early. It throws on a label that is not valid UTF-8.
std::string page_script(const std::string& window_label, const std::string& webview_label) {
  std::string s = kScript;
  replace_all(s, "@WINDOW@", nlohmann::json(window_label).dump());
  replace_all(s, "@WEBVIEW@", nlohmann::json(webview_label).dump());
  return s;
}

// For id 7 and the value {"a":1} the call reads runCallback(7, {"a":1}). The test before it makes
// the script do nothing in a document without the framework object.
std::string callback_script(std::uint32_t id, const std::string& value_json) {
  return "window.__FRAMEWORK__ && window.__FRAMEWORK__.runCallback(" + std::to_string(id) + ", " +
         value_json + ");";
}

// One script serves all the listeners, so the payload's text is sent once. The pairs (3, 10) and
// (4, 11) become [[3,10],[4,11]]: callback 3 gets the event with id 10, callback 4 with id 11. An
// empty list gives a loop that calls nothing.
std::string event_script(const std::string& event_json, const std::string& payload_json,
                         const std::vector<std::pair<std::uint32_t, std::uint64_t>>& listeners) {
  std::string list;
  for (const auto& [handler, id] : listeners) {
    if (!list.empty()) list += ",";
    list += "[" + std::to_string(handler) + "," + std::to_string(id) + "]";
  }
  // `record` evaluates the literal anew for each listener, so one that changes its payload does
  // not affect the next. The try inside the loop lets the remaining listeners run when one throws.
  return "(() => { const F = window.__FRAMEWORK__; if (!F) return; "
         "const record = (id) => ({\"event\":" +
         event_json + ",\"id\":id,\"payload\":" + payload_json + "}); for (const [h, id] of [" +
         list +
         "]) { try { F.runCallback(h, record(id)); } "
         "catch (e) { reportError(e); } } })();";
}

}  // namespace framework
