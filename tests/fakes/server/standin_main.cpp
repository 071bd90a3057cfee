// `standin-server`: the stand-in Ombrel server as a program of its own, for
// `make demo` and the end-to-end suite. On 127.0.0.1 over plain HTTP it
// serves the app file "/ombrel-app.json" and a small page that shows the app
// facts, opens the drawer with a kept terminal (at once on the first page),
// opens a card terminal and links to a second page; like a server's page it
// tells the app its build at once and every minute. What the page learns it
// POSTs to "/report" (and the app's self-test its page facts to "/result");
// each report is appended, one JSON line, to the file that --report names.
//
//   standin-server [--port N] [--report FILE] [--card REF] [--holes]
//                  [--wants VERSION UPDATE-URL]
//
// On the page, a click in the left box opens the card terminal there, the
// key "n" follows the link, the key "w" hands the drawer a shared workspace
// with another computer's shell and the key "d" saves a file the page made
// ("standin.txt"); the button "Show the saved file" asks the app to show the
// last saved file in its folder, and so does the key "r", with no click
// ("reveal" reports each answer, "reveal-at" where the button lies); the
// page facts, keep-awake, saved files and the drawer's writes and orders are
// reported, and each order is answered with words.
// With --card, the first page (without a query) also opens the card
// terminal for REF. The drawer and that card open once the page is seen.
// With --holes each box carries a hole, a patch of the page that the
// terminal over it leaves visible and clickable (the card's orange, the
// drawer's blue); where each hole lies is reported as "hole", and every
// press on the page as "page-click" with the id of what it landed on. The
// terminals are placed again whenever the boxes change size (the window
// resized), and the page reports "boxes": its own size and where the boxes
// lie.
//
// With --wants the app file names that app version for this computer and
// the address of its update file.
//
// It prints its origin on the first line of its output once it listens, and
// runs until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server/server.h"

namespace {

// The app file; with `wants` it names that app version and its update file.
std::string app_file(const std::string& wants, const std::string& update) {
  nlohmann::json app = nlohmann::json::object();
  if (!wants.empty()) app = {{"version", wants}, {"update", update}};
  return nlohmann::json{{"ombrel", 1}, {"name", "Stand-in"}, {"web", "/"}, {"api", "/api"},
                        {"anonKey", "stand-in"}, {"app", app}}
      .dump();
}

std::string page(const std::string& title, const std::string& other_path,
                 const std::string& other_name) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>)" +
         title + R"(</title>
<style>
  html, body { margin: 0; height: 100%; box-sizing: border-box; font: 15px/1.4 sans-serif; background: #f6f4ef; color: #222; }
  #root { display: flex; flex-direction: column; height: 100%; }
  header { padding: 12px 18px; }
  h1 { font-size: 20px; margin: 0 0 6px; }
  #facts { font-family: monospace; }
  #said { min-height: 1.4em; }
  button { margin-right: 8px; }
  #places { flex: 1; display: flex; gap: 8px; padding: 0 8px 8px; min-height: 0; }
  #card, #drawer { flex: 1; position: relative; min-height: 0; overflow: hidden; border: 1px solid #bbb; background: #e8e5dc; }
  #card { cursor: pointer; }
  .hole { position: absolute; right: 40px; bottom: 40px; width: 160px; height: 80px; }
  #card-hole { background: #ff8000; }
  #drawer-hole { background: #0080ff; }
  .hint { position: absolute; left: 0; right: 0; top: 45%; margin: 0; color: #777; text-align: center; }
</style></head>
<body><div id="root">
<header>
  <h1 id="title">)" +
         title + R"(</h1>
  <div>App: <span id="facts">asking…</span></div>
  <div>A command this page is not granted: <span id="refused">asking…</span></div>
  <p><button id="open-drawer">Open the drawer</button><button id="open-card">Open a card terminal</button><button id="reveal">Show the saved file</button>
  <a id="other" href=")" +
         other_path + R"(">)" + other_name + R"(</a></p>
  <div id="said"></div>
</header>
<div id="places"><div id="card"><p class="hint">Click here for a card terminal</p></div><div id="drawer"></div></div>
</div><script src="/standin.js"></script></body></html>
)";
}

// The page's script; `@CARD@` is the card the first page opens once seen, or
// null; `@HOLES@` whether the boxes carry holes.
const char* const kScript = R"JS(
(() => {
  const firstCard = @CARD@;
  const withHoles = @HOLES@;
  const $ = (id) => document.getElementById(id);
  const report = (what, value) => fetch('/report', {
    method: 'POST', body: JSON.stringify({ page: location.pathname, what, value }),
  }).catch(() => {});
  const call = (cmd, args) => window.__FRAMEWORK__.invoke(cmd, args);
  const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
  const said = (text) => { $('said').textContent = text; };
  if (withHoles) {
    // The page draws no bar of the app's: one drawn later would move the
    // holes from where the terminal views leave them.
    document.documentElement.setAttribute('data-app-bar', 'ready');
    for (const box of ['card', 'drawer']) {
      const hole = document.createElement('div');
      hole.id = box + '-hole';
      hole.className = 'hole';
      // A press in the card's hole is not one for its box.
      hole.onclick = (e) => e.stopPropagation();
      $(box).appendChild(hole);
    }
    document.addEventListener('mousedown', (e) => report('page-click', e.target.id || e.target.tagName), true);
  }
  // The box's holes, each reported where it lies.
  const holes = (box) => {
    if (!withHoles) return [];
    const hole = rect($(box + '-hole'));
    report('hole', { box, rect: hole });
    return [hole];
  };
  // Each answer is reported as {ok: value} or {err: text}.
  const settle = (what, promise) => promise.then(
    (v) => { report(what, { ok: v ?? null }); return { ok: v ?? null }; },
    (e) => { report(what, { err: String(e) }); return { err: String(e) }; });

  // The terminals are placed over the boxes as they lie now, and again
  // whenever a box changes (the window resized), as a server's page does.
  let drawerShown = false;
  let cardShown = null;
  const placeDrawer = () => {
    const area = rect($('drawer'));
    return settle('drawer_term_show', call('drawer_term_show', { area, clip: area, holes: holes('drawer') }));
  };
  const placeCard = (card) => {
    const area = rect($('card'));
    return settle('card_term_show', call('card_term_show', { card, area, clip: area, holes: holes('card') }));
  };
  new ResizeObserver(() => {
    report('boxes', { width: innerWidth, height: innerHeight, drawer: rect($('drawer')), card: rect($('card')) });
    if (drawerShown) placeDrawer();
    if (cardShown) placeCard(cardShown);
  }).observe($('places'));
  async function openDrawer() {
    const set = await settle('drawer_set', call('drawer_set', { open: true }));
    if (set.err) return said('drawer: ' + set.err);
    const shown = await placeDrawer();
    drawerShown = !shown.err;
    said(shown.err ? 'drawer: ' + shown.err : 'the drawer shows a kept terminal');
  }
  async function openCard(card = 'stand-in#1') {
    const shown = await placeCard(card);
    cardShown = shown.err ? null : card;
    said(shown.err ? 'card terminal: ' + shown.err : 'the card terminal is open');
  }
  const listen = (event, fn) => call('plugin:event|listen', {
    event, target: { kind: 'Any' }, handler: window.__FRAMEWORK__.transformCallback((d) => fn(d.payload)),
  }).catch((e) => report('refused-listen', { event, err: String(e) }));
  const BUILD = 'stand-in (2026-12-01, 5a1d0e0)';
  const HERE = 'c0ffee00-1111-4000-8000-000000000001';
  const NAS = '0a5e0a5e-2222-4000-8000-000000000002';
  const BACKUP = '00000000-0000-4000-8000-000000000050';
  // Another computer's shell, in a tab opened for this computer.
  const handOver = () => settle('drawer_workspace', call('drawer_workspace', { workspace: {
    version: 1, here: HERE, places: [],
    layout: { tabs: [{ key: 'open-c0ffee00-standin', tree: { pane: BACKUP } }] },
    terminals: [{ id: BACKUP, machine_id: NAS, keeper_id: 3, started_at: '2026-12-17T10:00:00Z', kind: 'shell',
      title: 'backup', folder: '/srv/backup' }],
    computers: [{ id: HERE, name: 'laptop', online: true, remote: true }, { id: NAS, name: 'nas', online: true, remote: true }],
  } }));
  // As a server's page does: its build at once and every minute, so the
  // app's watch hears from it.
  const reportBuild = () => settle('report_build', call('report_build', { build: BUILD }));
  const download = () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['made by the stand-in page\n'], { type: 'text/plain' }));
    a.download = 'standin.txt';
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  async function start() {
    report('loaded', location.pathname);
    reportBuild();
    setInterval(reportBuild, 60000);
    listen('ombrel:workspace-write', (w) => report('workspace-write', w));
    listen('ombrel:caffeine', (status) => report('caffeine', status));
    let lastSaved = 0;
    listen('ombrel:downloaded', (saved) => {
      lastSaved = saved.id ?? 0;
      report('reveal-at', rect($('reveal')));
      report('downloaded', saved);
    });
    const reveal = () => settle('reveal', call('reveal_download', { id: lastSaved }));
    $('reveal').onclick = reveal;
    report('page-facts', window.__OMBREL_APP__ ?? null);
    listen('ombrel:drawer-order', (order) => {
      report('drawer-order', order);
      settle('drawer_order_said', call('drawer_order_said', { words: 'nas closed it.' }));
    });
    const info = await settle('app_info', call('app_info'));
    $('facts').textContent = info.err ? info.err : `${info.ok.app} ${info.ok.version} on ${info.ok.system}`;
    const refused = await settle('refused', call('connect_server', { address: 'http://127.0.0.1:9' }));
    $('refused').textContent = refused.err ? 'refused: ' + refused.err : 'granted (it should not be)';
    $('open-drawer').onclick = openDrawer;
    $('open-card').onclick = () => openCard();
    $('card').onclick = () => openCard();
    // "n" on the page follows the link to the other page; "w" hands over a
    // workspace; "d" saves a file the page made.
    document.addEventListener('keydown', (e) => {
      if (e.key === 'n') $('other').click();
      if (e.key === 'w') handOver();
      if (e.key === 'd') download();
      if (e.key === 'r') reveal();
    });
    // The first page opens the drawer at once, so a shell shows without a
    // click, and the card given by --card; both once the page is seen, so
    // they are laid out for real (a window can start hidden).
    const opening = () => {
      if (location.pathname !== '/') return;
      openDrawer();
      if (firstCard && !location.search) openCard(firstCard);
    };
    const seen = () => {
      if (document.visibilityState !== 'visible') return false;
      document.removeEventListener('visibilitychange', seen);
      opening();
      return true;
    };
    if (!seen()) document.addEventListener('visibilitychange', seen);
  }
  let waited = 0;
  const begin = () => {
    if (window.__FRAMEWORK__) return start();
    if (++waited > 100) return report('no-framework', location.pathname);
    setTimeout(begin, 50);
  };
  begin();
})();
)JS";

volatile sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string report_file, card, wants, update;
  bool holes = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--report" && i + 1 < argc) {
      report_file = argv[++i];
    } else if (a == "--card" && i + 1 < argc) {
      card = argv[++i];
    } else if (a == "--holes") {
      holes = true;
    } else if (a == "--wants" && i + 2 < argc) {
      wants = argv[++i];
      update = argv[++i];
    } else {
      std::cerr << "usage: standin-server [--port N] [--report FILE] [--card REF] [--holes] "
                   "[--wants VERSION UPDATE-URL]\n";
      return 2;
    }
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  try {
    fakes::Server server(fakes::Server::Scheme::Http, port);
    server.serve("/ombrel-app.json", app_file(wants, update), 200, "application/json");
    server.serve("/", page("Stand-in Ombrel", "/other", "Another page of this server"), 200,
                 "text/html");
    server.serve("/other", page("Another stand-in page", "/", "Back to the first page"), 200,
                 "text/html");
    std::string script = kScript;
    script.replace(script.find("@CARD@"), 6, card.empty() ? "null" : nlohmann::json(card).dump());
    script.replace(script.find("@HOLES@"), 7, holes ? "true" : "false");
    server.serve("/standin.js", script, 200, "text/javascript");
    std::mutex mu;
    server.on_post("/report", [&](const std::string& body) {
      if (report_file.empty()) return;
      std::lock_guard lock(mu);
      std::ofstream(report_file, std::ios::app) << body << '\n';
    });
    // The app's self-test posts the main page's facts here; they are kept
    // as the report {"what": "result", "value": facts}.
    server.on_post("/result", [&](const std::string& body) {
      if (report_file.empty()) return;
      auto facts = nlohmann::json::parse(body, nullptr, false);
      std::lock_guard lock(mu);
      if (facts.is_discarded()) facts = body;
      std::ofstream(report_file, std::ios::app)
          << nlohmann::json{{"what", "result"}, {"value", facts}}.dump() << '\n';
    });
    std::cout << server.origin() << std::endl;
    while (!stop) pause();
  } catch (const std::exception& e) {
    std::cerr << "standin-server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
