#pragma once
// The page-side IPC object the framework injects into every top-level page:
// `window.__FRAMEWORK__` with `invoke(cmd, args)` (a promise), callbacks
// registered by number, the labels of the page's window and web view, and
// the drag region: elements marked `data-drag-region` move the window.
// While the focus is inside an element marked `data-shell-keys` the page
// says so ({"shellKeys": true}), and the window's menu takes the shell
// views' shortcuts.
// Calls travel as JSON over the web view's `window.ipc` message channel;
// answers, events and channel messages come back as `runCallback` calls.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace framework {

std::string page_script(const std::string& window_label, const std::string& webview_label);

// The script that hands `value` (JSON text) to callback `id` in the page.
std::string callback_script(std::uint32_t id, const std::string& value_json);

// Runs, in one evaluation, the page's listeners of one event: each listener
// (its page callback and listener id) gets a record {event, id, payload} of
// its own, the payload's text as written; one that throws stops no other.
std::string event_script(const std::string& event_json, const std::string& payload_json,
                         const std::vector<std::pair<std::uint32_t, std::uint64_t>>& listeners);

}  // namespace framework
