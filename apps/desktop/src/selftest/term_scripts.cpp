/*
 * Holds the JavaScript that the card-terminal step evaluates in the card page and the main page.
 * Commands sent through the page's bridge answer later than the script returns, so the card
 * scripts leave their outcomes on window objects, and separate read scripts turn those into JSON
 * text. The probe creates window.__selftest anew, so it belongs before the scripts that add to it.
 * The main-page scripts only place the card; their effect is looked for in the app's terminal
 * report.
 */
#include "selftest/term_scripts.h"

namespace selftest::term_scripts {

// The commands run one by one, and each key appears once its answer is in, so an early read shows
// only some of them. A missing answer is stored as null because JSON.stringify would drop an
// undefined value. frameRan is false when no animation frame comes within 1000 ms.
const char* const kCardProbe = R"JS((async () => {
  try {
    const ipc = window.__FRAMEWORK__;
    const s = window.__selftest = { location: location.href, internals: !!ipc };
    const ask = async (key, cmd, args) => {
      try { s[key] = { ok: true, value: (await ipc.invoke(cmd, args)) ?? null }; }
      catch (e) { s[key] = { ok: false, value: String(e?.message ?? e) }; }
    };
    const box = { x: 0, y: 0, width: 10, height: 10 };
    await ask('screenStateRefused', 'screen_state');
    await ask('appInfoRefused', 'app_info');
    await ask('showRefused', 'card_term_show', { card: 'other#2', area: box, clip: box });
    await ask('writeWatching', 'term_write', { data: 'watching\r' });
    s.canvas = !!document.querySelector('.term-screen canvas');
    s.visibility = document.visibilityState;
    s.frameRan = await new Promise((done) => {
      const timer = setTimeout(() => done(false), 1000);
      requestAnimationFrame(() => { clearTimeout(timer); done(true); });
    });
    const button = document.querySelector('.term-strip button');
    s.button = button ? button.textContent : null;
    s.tabStrip = !!document.querySelector('.term-tabs');
  } catch (e) { window.__probeError = String(e?.message ?? e); }
})())JS";

const char* const kRead =
    R"JS(JSON.stringify(window.__selftest ?? { missing: true, href: location.href, ready: document.readyState, errors: window.__probeError ?? null }))JS";

// tabName stays on window because the read script needs it as well. "AgentAgent" has two equal
// halves and gives "Agent"; "Agent" has an odd length and stays whole.
const char* const kKeptCard = R"JS((() => {
  window.tabName = (e) => {
    if (!e) return null;
    const t = e.textContent;
    // A tab whose label is drawn twice counts once.
    return t.length % 2 === 0 && t.slice(0, t.length / 2) === t.slice(t.length / 2) ? t.slice(0, t.length / 2) : t;
  };
  window.__keptCard = {
    tabs: Array.from(document.querySelectorAll('[role="tab"]')).map((e) => window.tabName(e)),
    panes: document.querySelectorAll('.term-kept').length,
  };
})())JS";

// Tabs and panes are as kKeptCard noted them, but the front tab is looked up at each read, so
// repeated reads can wait for it to change.
const char* const kKeptCardRead =
    R"JS(JSON.stringify({ ...(window.__keptCard ?? {}), front: window.tabName ? window.tabName(document.querySelector('[role="tab"][aria-selected="true"]')) : null }))JS";

// "typed" says only that the key events were sent. Whether the card was stepped into shows in the
// app's report, by stepped_in.
const char* const kStepIn = R"JS((() => {
  for (const key of ['h', 'i', 'Enter'])
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  const s = window.__selftest || (window.__selftest = {});
  s.stepIn = 'typed';
})())JS";

// The strip button's text is taken before the write. writeIn stays absent until the command
// settles, then is true or the error text. In the raw string "\r" reaches JavaScript as an escape
// and becomes a carriage return there.
const char* const kHello = R"JS((() => {
  const s = window.__selftest || (window.__selftest = {});
  const button = document.querySelector('.term-strip button');
  s.buttonIn = button ? button.textContent : null;
  window.__FRAMEWORK__.invoke('term_write', { data: 'hello from the card\r' })
    .then(() => { s.writeIn = true; }, (e) => { s.writeIn = String(e?.message ?? e); });
})())JS";

const char* const kLeave = R"JS((() => {
  const s = window.__selftest || (window.__selftest = {});
  window.__FRAMEWORK__.invoke('term_leave')
    .then(() => { s.leave = true; }, (e) => { s.leave = String(e?.message ?? e); });
})())JS";

const char* const kGoodbye = R"JS((() => {
  const s = window.__selftest || (window.__selftest = {});
  window.__FRAMEWORK__.invoke('term_write', { data: 'bye\r' })
    .then(() => { s.quit = true; }, (e) => { s.quit = String(e?.message ?? e); });
})())JS";

// Sends 20 equal placements without waiting in between. The area spans y 120 to 540 and the clip
// 220 to 540, so the top 100 pixels are cut. Each failure is turned into text, so one cannot
// reject the joined promise.
const char* const kClipBurst = R"JS((() => {
  const area = { x: 40, y: 120, width: 720, height: 420 }, clip = { x: 40, y: 220, width: 720, height: 320 };
  const show = () => window.__FRAMEWORK__.invoke('card_term_show', { card: 'Self#1', area, clip })
    .then(() => true, (e) => String(e?.message ?? e));
  window.__clipBurst = Promise.all(Array.from({ length: 20 }, show));
})())JS";

// The area ends at y -400 + 420 = 20, above the clip's top at 56, and the clip has no height:
// nothing is left to show.
const char* const kOffScreen =
    R"JS(window.__FRAMEWORK__.invoke('card_term_show', { card: 'Self#1', area: { x: 40, y: -400, width: 720, height: 420 }, clip: { x: 40, y: 56, width: 720, height: 0 } }).catch(() => {}))JS";

// The hole spans y 40 to 300 and begins above the area's top at 120, so only its lower 180 pixels
// lie over the terminal.
const char* const kHole =
    R"JS(window.__FRAMEWORK__.invoke('card_term_show', { card: 'Self#1', area: { x: 40, y: 120, width: 720, height: 420 }, clip: { x: 40, y: 120, width: 720, height: 420 }, holes: [{ x: 500, y: 40, width: 200, height: 260 }] }).catch(() => {}))JS";

// Clip and area are equal and there is no hole, so the whole card shows.
const char* const kShowCard =
    R"JS(window.__FRAMEWORK__.invoke('card_term_show', { card: 'Self#1', area: { x: 40, y: 120, width: 720, height: 420 }, clip: { x: 40, y: 120, width: 720, height: 420 } }).catch(() => {}))JS";

}  // namespace selftest::term_scripts
