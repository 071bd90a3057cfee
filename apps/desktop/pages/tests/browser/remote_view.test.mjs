// A remote terminal in the drawer's remote view, reached through a relay
// stand-in over TLS on loopback that plays the helper's end with a seal of
// its own: the relay's address and subprotocols, a live screen scaled to the
// pane, the tries after a dropped socket, the final close codes, the history
// overlay, and typing held while stepping in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { makeFrames } from '../frames/make_frames.mjs';
import { startRelay } from '../../../../../tests/fakes/relay/relay.mjs';
import { startBrowser } from './remote_support.mjs';

let relay;
let browser;
before(async () => {
  relay = await startRelay();
  browser = await startBrowser(relay);
});
after(async () => {
  await browser?.close();
  await relay?.stop();
});

const PANE = '9f1c2b7a-0000-4000-8000-00000000cafe';
let tickets = 0;

// A terminal behind the relay showing `text` on a screen of `cols` × `rows`.
function terminal(text, { cols = 80, rows = 24 } = {}) {
  const t = relay.terminal(`tk/${++tickets} é`);
  t.screen = makeFrames({ cols, rows, steps: [{ feed: text }, { frame: { seq: 1, full: true } }] });
  return t;
}

const record = (t, more = {}) => ({
  token: null,
  realtime: null,
  lines: [{
    terminal: PANE, ticket: t.ticket, topic: `ombrel-term:${t.ticket}`, relay: { url: relay.url, pass: `p${relay.sockets.length}.x` },
    seal: t.sealKeys, type: true, ...more,
  }],
});

const show = (page, rec, agent) => page.evaluate(([p, r, a]) => window.remote.show(p, r, a), [PANE, rec, agent]);
const state = (page) => page.locator('.term-remote-live').getAttribute('data-state');
const says = (page) => page.locator('.term-remote-says').textContent().catch(() => null);
const asks = (page) => page.evaluate(() => window.remote.asks.splice(0));

// Runs the page's clock in small steps until `done()` holds, for at most `ms`.
async function runUntil(page, done, ms = 5000, step = 50) {
  for (let ran = 0; ran < ms; ran += step) {
    if (await done()) return;
    await page.clock.runFor(step);
  }
  assert.fail('it did not happen in time');
}

const heard = (t, kind) => t.heard.filter((m) => m.t === kind);

test('a live remote screen through the relay: its address, subprotocols, scale and the close on leaving', async () => {
  const page = await browser.page();
  const t = terminal('\x1b[1;32mremote\x1b[0m$ ls -la\r\n' + 'wide '.repeat(38) + 'end', { cols: 200, rows: 50 });
  const rec = record(t);
  await show(page, rec);
  await runUntil(page, async () => (await state(page)) === 'live');
  const socket = relay.sockets.at(-1);
  assert.equal(socket.path, `/t/${encodeURIComponent(t.ticket)}`);
  assert.equal(socket.path, '/t/tk%2F1%20%C3%A9');
  assert.deepEqual(socket.protocols, ['ombrel-relay', `ombrel-pass.${rec.lines[0].relay.pass}`]);
  assert.deepEqual(heard(t, 'whole').length >= 1, true);
  await page.clock.runFor(100);
  const transform = await page.locator('.term-remote-live canvas').evaluate((c) => c.style.transform);
  const scale = Number(/scale\(([\d.]+)\)/.exec(transform)?.[1]);
  assert.ok(scale > 0 && scale < 1, `scaled below 1: ${transform}`);
  assert.equal(await says(page), null, 'no bubble while live');
  await page.screenshot({ path: `${process.env.OMBREL_SCREENSHOTS ?? 'screenshots'}/remote-live.png` });
  assert.equal(heard(t, 'size').length, 0, 'a viewer that only watches sends no size');

  await page.evaluate(() => window.remote.hide());
  await runUntil(page, async () => socket.closed !== null);
  assert.deepEqual(socket.closed, { code: 1000, reason: 'left' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
