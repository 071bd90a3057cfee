/*
 * Holds and builds the JavaScript for the pages under test. Most scripts leave their findings in
 * `window.__selftest`, and `kRead` fetches that object as text. Scripts that await something
 * finish after their evaluation has returned, so a read made too soon sees only part of the
 * findings.
 */
#include "selftest/kept_scripts.h"

#include <nlohmann/json.hpp>

namespace selftest::kept_scripts {

// Asks one command after another and stores each outcome as `ok` with a value. A rejection is
// recorded and does not end the probe, so the reader of the findings must judge whether a refusal
// came.
const char* const kDrawerProbe = R"JS((async () => {
  try {
    const ipc = window.__FRAMEWORK__;
    const s = window.__selftest = { location: location.href, internals: !!ipc };
    const ask = async (key, cmd, args) => {
      try { s[key] = { ok: true, value: (await ipc.invoke(cmd, args)) ?? null }; }
      catch (e) { s[key] = { ok: false, value: String(e?.message ?? e) }; }
    };
    const box = { x: 0, y: 0, width: 10, height: 10 };
    await ask('drawerSetRefused', 'drawer_set', { open: false });
    await ask('showRefused', 'drawer_term_show', { area: box, clip: box });
    await ask('appInfoRefused', 'app_info');
    await ask('agentRefused', 'term_write', { data: 'x' });
    await ask('place', 'kept_place');
  } catch (e) { window.__probeError = String(e?.message ?? e); }
})())JS";

// Does nothing unless an earlier script made `__selftest`. `tabPanes` maps a page to the kept
// numbers inside it: the id "term-page-3" gives the key "3".
const char* const kTabs = R"JS((() => {
  const s = window.__selftest;
  if (!s) return;
  const all = (q, root = document) => Array.from(root.querySelectorAll(q));
  s.tabs = all('[role="tab"]').map((e) => e.textContent);
  s.panes = all('.term-kept').map((e) => Number(e.dataset.kept));
  s.splits = all('.term-split').map((e) => e.dataset.dir ?? null);
  s.canvases = all('.term-kept canvas').length;
  const status = document.querySelector('.term-tabs .term-status');
  s.status = status ? status.textContent : null;
  s.tabKeys = all('.term-tabs [data-tab-value]').map((e) => e.getAttribute('data-tab-value'));
  s.tabPanes = {};
  for (const page of all('.term-page'))
    s.tabPanes[page.id.replace(/^term-page-/, '')] = all('.term-kept', page).map((e) => Number(e.dataset.kept));
})())JS";

// Drags the first tab to 4 px inside the last one's right edge in ten moves: from 100 to 400 the
// steps are 130, 160 and so on up to 400. Its eleven waits of 120 ms take at least 1.32 s, and
// `after` is missing until then. With no tabs the script throws, and `error` holds the reason.
const char* const kTabDrag = R"JS((async () => {
  const s = window.__selftest || (window.__selftest = {});
  const drag = s.drag = { steps: [] };
  try {
    const tabs = () => Array.from(document.querySelectorAll('.term-tabs [data-tab-value]'));
    const values = () => tabs().map((e) => e.getAttribute('data-tab-value'));
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const list = tabs();
    drag.before = values();
    drag.rects = list.map((t) => {
      const r = t.getBoundingClientRect();
      return { left: Math.round(r.left), width: Math.round(r.width) };
    });
    const first = list[0], a = first.getBoundingClientRect(), b = list[list.length - 1].getBoundingClientRect();
    const x0 = a.left + a.width / 2, y = a.top + a.height / 2, x1 = b.right - 4;
    const at = (x, buttons) => ({ pointerId: 7, pointerType: 'mouse', isPrimary: true, button: 0, buttons,
      clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true });
    first.dispatchEvent(new PointerEvent('pointerdown', at(x0, 1)));
    for (let i = 1; i <= 10; i++) {
      await wait(120);
      const x = x0 + ((x1 - x0) * i) / 10;
      window.dispatchEvent(new PointerEvent('pointermove', at(x, 1)));
      drag.steps.push(Math.round(x));
    }
    drag.marker = !!document.querySelector('.term-tab-drop');
    drag.dimmed = first.hasAttribute('data-dragging');
    window.dispatchEvent(new PointerEvent('pointerup', at(x1, 0)));
    first.dispatchEvent(new MouseEvent('click', { clientX: x1, clientY: y, bubbles: true, cancelable: true, composed: true }));
    await wait(120);
    drag.after = values();
    const front = tabs().find((e) => e.getAttribute('aria-selected') === 'true');
    drag.front = front ? front.getAttribute('data-tab-value') : null;
    drag.markerAfter = !!document.querySelector('.term-tab-drop');
  } catch (e) {
    drag.error = e?.stack ? String(e) + '\n' + e.stack : String(e);
  }
})())JS";

// Makes `__selftest` when it is missing. It writes `tabs` and `panes` as `kTabs` does, so the
// later of the two scripts wins.
const char* const kLeftSessions = R"JS((() => {
  const s = window.__selftest || (window.__selftest = {});
  const all = (q) => Array.from(document.querySelectorAll(q));
  s.left = all('.term-left').map((e) => e.textContent);
  s.buttons = all('.term-left button').map((e) => e.textContent);
  s.tabs = all('[role="tab"]').map((e) => e.textContent);
  s.panes = all('.term-kept').map((e) => Number(e.dataset.kept));
})())JS";

// Clicks the first match only and records nothing; without such a button it does nothing.
const char* const kMoveLeft = R"JS((() => {
  const move = Array.from(document.querySelectorAll('.term-left button')).find((b) => b.textContent.includes('Move'));
  if (move) move.click();
})())JS";

// Stringified in the page, so the answer is a JSON string holding JSON, the double layer that
// `findings` decodes.
const char* const kRead =
    R"JS(JSON.stringify(window.__selftest ?? { missing: true, href: location.href, errors: window.__probeError ?? null }))JS";

namespace {

// `dump` escapes quotes and control characters, so the data cannot break out of its literal. It
// throws on text that is not valid UTF-8.
std::string invoke(const std::string& command, const nlohmann::json& args) {
  return "window.__FRAMEWORK__.invoke(" + nlohmann::json(command).dump() + ", " + args.dump() + ")";
}

}  // namespace

// The empty catch keeps a refusal from becoming an unhandled rejection, and the outcome is lost;
// `write_noted` keeps it.
std::string write(std::uint32_t id, const std::string& data) {
  return invoke("kept_write", {{"data", data}, {"id", id}}) + ".catch(() => {})";
}

// `wrote` changes only when the call settles, so after a second write it still shows the first
// outcome for a while.
std::string write_noted(std::uint32_t id, const std::string& data) {
  return "(() => { const s = window.__selftest || (window.__selftest = {}); " +
         invoke("kept_write", {{"data", data}, {"id", id}}) +
         ".then(() => { s.wrote = 'ok'; }, (e) => { s.wrote = String(e?.message ?? e); }); })()";
}

std::string close(std::uint32_t id) {
  return invoke("kept_close", {{"id", id}}) + ".catch(() => {})";
}

// Appends and never resets: ["asked", "ok"] is a finished call, and a last entry "asked" is one
// still pending.
std::string velsar(std::uint32_t id) {
  return "(() => { const s = window.__selftest || (window.__selftest = {}); "
         "const v = s.velsar || (s.velsar = []); v.push('asked'); " +
         invoke("kept_velsar", {{"id", id}}) +
         ".then(() => v.push('ok'), (e) => v.push('error: ' + String(e?.message ?? e))); })()";
}

std::string marker_loop(const std::filesystem::path& count_file) {
  // One shell word in single quotes, whatever the path holds.
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so it closes the word, adds an escaped quote
  // and opens it again: a'b becomes 'a'\''b'.
  for (char c : count_file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // The inner quotes make the typed command differ from its output, so the plain text kept-marker
  // appears only once the shell has run it. Each `>` truncates the file, which thus holds just the
  // latest count, and the final carriage return enters the line.
  return "echo kept-\"marker\"; n=1; while :; do printf '%s\\n' \"$n\" > " + quoted +
         "; n=$((n+1)); sleep 0.25; done\r";
}

// With `clip_is_area` false the clip has no size, while the area stays the same.
std::string drawer_show(bool clip_is_area, bool hole) {
  const nlohmann::json area = {{"height", 360}, {"width", 900}, {"x", 260}, {"y", 400}};
  nlohmann::json args = {
      {"area", area},
      {"clip",
       clip_is_area ? area : nlohmann::json{{"height", 0}, {"width", 0}, {"x", 0}, {"y", 0}}}};
  // The hole spans x 900 to 1120 and y 380 to 580; the area starts at y 400, so the hole's top 20
  // px lie outside it.
  if (hole) args["holes"] = {{{"height", 200}, {"width", 220}, {"x", 900}, {"y", 380}}};
  return invoke("drawer_term_show", args) + ".catch(() => {})";
}

}  // namespace selftest::kept_scripts
