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
function terminal(text, { cols = 80, rows = 24, ticket = `tk/${++tickets} é` } = {}) {
  const t = relay.terminal(ticket);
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

// Draws the view with `rec`; its effects run once the clock moves a frame.
async function show(page, rec, agent) {
  await page.evaluate(([p, r, a]) => window.remote.show(p, r, a), [PANE, rec, agent]);
  await page.clock.runFor(50);
}
const state = (page) => page.locator('.term-remote-live').getAttribute('data-state');
const says = (page) => page.evaluate(() => document.querySelector('.term-remote-says')?.textContent ?? null);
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
// The texts typed, one for each message however often it was resent: the
// tests move the page's clock past the 1 s resend faster than an
// acknowledgement may come back.
const typedTexts = (t) => [...new Map(heard(t, 'input').map((m) => [`${m.epoch}/${m.n}`, m.text])).values()];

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

// Waits, in real time, for `done()`: for what another process does.
async function until(done) {
  for (let i = 0; i < 500; i++) {
    if (await done()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail('it did not happen');
}

// Waits until the page's last socket has heard `event`.
const heardByPage = (page, event, at = -1) =>
  until(() => page.evaluate(([e, i]) => window.remote.sockets.at(i)?.events.includes(e), [event, at]));

// Runs the clock to just before `ms` and then to it, answering what the page
// asked at the last step only.
async function asksAt(page, ms) {
  await page.clock.runFor(ms - 1);
  assert.deepEqual(await asks(page), [], `nothing asked before ${ms} ms`);
  await page.clock.runFor(1);
  return asks(page);
}

// A page showing `t` live, once the terminal font is in and the redraw it
// asks for has been answered.
async function live(t, more, agent) {
  const page = await browser.page();
  await show(page, record(t, more), agent);
  await runUntil(page, async () => (await state(page)) === 'live');
  await page.evaluate(() => document.fonts.ready);
  await runUntil(page, async () => (await state(page)) === 'live');
  return page;
}

test('the bubble says each state: asking, refused, no way, no key, and frames of another version', async () => {
  const page = await browser.page();
  const line = (more) => ({ token: null, realtime: null, lines: [{ terminal: PANE, ...more }] });
  const cases = [
    [line({}), 'asking', 'Connecting…'],
    [line({ refused: 'That computer is asleep.' }), 'refused', 'That computer is asleep.'],
    [line({ ticket: 'tk-x', topic: 'ombrel-term:tk-x' }), 'refused', 'This Ombrel did not say how to reach that terminal.'],
    [line({ ticket: 'tk-y', topic: 'ombrel-term:tk-y', relay: { url: relay.url, pass: 'a.b' } }), 'refused',
      'This Ombrel did not give the key for that terminal: reload it.'],
    [line({}), 'asking', 'Connecting…'],
  ];
  for (const [rec, kind, words] of cases) {
    await show(page, rec);
    await page.locator(`.term-remote-live[data-state=${kind}]`).waitFor();
    assert.equal(await says(page), words, kind);
  }
  await page.context().close();

  for (const [version, words] of [
    [2, 'This terminal was started by a newer Velsar than this Ombrel knows.'],
    [0, 'This terminal was started by an older Velsar there, whose screen this Ombrel cannot draw.'],
  ]) {
    const t = terminal(`version ${version}`);
    t.screen = t.screen.map((f) => Uint8Array.from(f, (b, i) => (i === 11 ? version : b)));
    const other = await browser.page();
    await show(other, record(t));
    await runUntil(other, async () => (await state(other)) === 'format');
    assert.equal(await says(other), words);
    await other.context().close();
  }
});

test('a dropped socket is tried again 1 s and then 3 s later with a new pass; the third failure ends the link', async () => {
  const t = terminal('tries');
  const page = await live(t);
  const first = relay.sockets.length;
  for (const ws of t.sockets) ws.close(1011, 'restarting');
  await page.locator('.term-remote-live[data-state=reconnecting]').waitFor();
  assert.equal(await says(page), 'Reconnecting…');
  assert.deepEqual(await asksAt(page, 1000), ['pass']);
  await show(page, record(t));
  await until(() => relay.sockets.length === first + 1);
  assert.deepEqual(relay.sockets.at(-1).protocols, ['ombrel-relay', `ombrel-pass.p${first}.x`], 'the new pass');
  await runUntil(page, async () => (await state(page)) === 'live');

  for (const ws of t.sockets) ws.close(1011, 'again');
  await heardByPage(page, 'close 1011');
  assert.deepEqual(await asksAt(page, 1000), ['pass'], 'an open between resets the count');
  relay.plan.push({ refuse: 403 });
  await show(page, record(t));
  await heardByPage(page, 'close 1006');
  assert.deepEqual(await asksAt(page, 3000), ['pass'], 'the second failure in a row waits 3 s');
  relay.plan.push({ refuse: 403 });
  await show(page, record(t));
  await heardByPage(page, 'close 1006');
  const tried = relay.sockets.length;
  assert.deepEqual(await asksAt(page, 3000), ['ticket'], 'the third ends the link; a ticket is asked 3 s later');
  await page.clock.runFor(10_000);
  assert.equal(relay.sockets.length, tried, 'nothing is tried again');
  await page.context().close();
});

test('a new pass that does not come within 8 s ends the link', async () => {
  const t = terminal('no pass');
  const page = await live(t);
  const sockets = relay.sockets.length;
  for (const ws of t.sockets) ws.close(1011, 'restarting');
  await heardByPage(page, 'close 1011');
  assert.deepEqual(await asksAt(page, 1000), ['pass']);
  assert.deepEqual(await asksAt(page, 8000 + 3000), ['ticket'], 'no pass in 8 s; a ticket asked 3 s after');
  assert.equal(relay.sockets.length, sockets, 'not tried without a pass');
  await page.context().close();
});

test('close codes 4001 and 4002 end the link at once', async () => {
  for (const code of [4001, 4002]) {
    const t = terminal(`final ${code}`);
    const page = await live(t);
    const sockets = relay.sockets.length;
    for (const ws of t.sockets) ws.close(code, 'no');
    await heardByPage(page, `close ${code}`);
    assert.equal(await state(page), 'live', `${code}: no reconnecting`);
    assert.deepEqual(await asksAt(page, 3000), ['ticket'], `${code}: a new ticket asked 3 s later`);
    await page.clock.runFor(10_000);
    assert.equal(relay.sockets.length, sockets, `${code}: not tried again`);
    await page.context().close();
  }
});

const past = (page) => page.locator('.term-remote-past');
const questions = (t) => heard(t, 'history').map((m) => [m.q, m.lines]);

test('the history overlay asks 1,000 lines, then 2,000 near its top; Escape closes it, a letter is typed', async () => {
  const t = terminal('prompt$ ');
  t.history = Array.from({ length: 1500 }, (_, i) => `old line ${i + 1}`);
  const page = await live(t);
  const box = await page.locator('.term-remote-live').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const lineHeight = 14 + 3;
  // Where the overlay opened is read as it appears: a loaded browser may hit
  // test the same wheel's scroll only once the overlay lies under the pointer,
  // and scroll it further.
  await page.evaluate(() => new MutationObserver((_, seen) => {
    const e = document.querySelector('.term-remote-past');
    if (!e) return;
    window.openedAt = e.scrollHeight - e.clientHeight - e.scrollTop;
    seen.disconnect();
  }).observe(document.body, { childList: true, subtree: true }));
  await page.mouse.wheel(0, -3 * 17);
  await past(page).waitFor();
  assert.deepEqual(questions(t), [[1, 1000]]);
  assert.equal(await past(page).getAttribute('aria-label'), 'History');
  assert.equal(await page.evaluate(() => window.openedAt), 3 * lineHeight, 'opened 3 lines above its bottom');
  assert.match(await past(page).textContent(), /^old line 501\n[^]*old line 1500$/);
  await page.screenshot({ path: `${process.env.OMBREL_SCREENSHOTS ?? 'screenshots'}/remote-history.png` });

  await past(page).evaluate((e) => { e.scrollTop = 0; });
  await until(() => questions(t).length === 2);
  assert.deepEqual(questions(t)[1], [2, 2000]);
  await page.waitForFunction(() => document.querySelector('.term-remote-past').textContent.startsWith('old line 1\n'));
  const keptBottom = await past(page).evaluate((e) => e.scrollHeight - e.scrollTop);
  assert.ok(keptBottom > 1000 * lineHeight, 'the distance from the bottom is kept as older lines come');
  await past(page).evaluate((e) => { e.scrollTop = 0; });
  await page.clock.runFor(100);
  assert.equal(questions(t).length, 2, 'an answer with all there is offers no more');

  await page.keyboard.press('Escape');
  await past(page).waitFor({ state: 'detached' });
  await page.mouse.wheel(0, -17);
  await past(page).waitFor();
  await page.keyboard.press('q');
  await past(page).waitFor({ state: 'detached' });
  await runUntil(page, async () => t.typed === 'q');
  assert.deepEqual(typedTexts(t), ['q'], 'Escape was not sent; the letter was, once');
  await page.context().close();
});

test('typing into a watched agent terminal is held while stepping in, for 150 s, and typed once allowed', async () => {
  const t = terminal('agent at work');
  const page = await live(t, { steps: true, type: false }, 'Fixer');
  await page.locator('.term-remote-live').click();
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Control+c');
  await page.clock.runFor(100);
  assert.deepEqual(await asks(page), [], 'arrows and Control-C do nothing');
  await page.keyboard.type('a');
  assert.deepEqual(await asks(page), ['step_in']);
  await page.clock.runFor(50);
  assert.equal(await says(page), 'Stepping in…');
  await page.keyboard.type('b');
  assert.deepEqual(await asks(page), [], 'more typing is held with it');
  await page.clock.runFor(150_000);
  assert.equal(await says(page), null, 'held typing expires after 150 s');
  await page.keyboard.type('c');
  assert.deepEqual(await asks(page), ['step_in'], 'and the next typing asks again');
  assert.deepEqual(heard(t, 'input'), [], 'nothing was typed into the terminal');

  await show(page, record(t, { steps: false, type: true }), 'Fixer');
  await runUntil(page, async () => t.typed === 'c');
  await page.clock.runFor(2000);
  assert.deepEqual(typedTexts(t), ['c'], 'the held text, typed once');
  assert.equal(t.typed, 'c');
  await page.context().close();
});

test('through the realtime channel: its endpoint, key, topic and token; closed waits, the third error ends it', async () => {
  // The service's binary frames carry topics as bytes of one character each.
  const t = terminal('over realtime', { ticket: `rt-${++tickets}` });
  const rt = relay.realtime;
  const rec = (token) => ({
    token, realtime: { url: `${relay.url}/`, key: 'anon-key' },
    lines: [{ terminal: PANE, ticket: t.ticket, topic: `ombrel-term:${t.ticket}`, type: true }],
  });
  const clients = rt.clients.length;
  const sockets = relay.sockets.length;
  const page = await browser.page();
  await show(page, rec('tok-1'));
  await runUntil(page, async () => (await state(page)) === 'live');
  const client = rt.clients[clients];
  assert.equal(client.params.apikey, 'anon-key');
  const [join] = client.joins;
  assert.equal(join.topic, `realtime:ombrel-term:${t.ticket}`);
  assert.deepEqual([join.payload.config.private, join.payload.config.broadcast], [true, { self: false, ack: false }]);
  assert.equal(join.payload.access_token, 'tok-1');
  assert.equal(relay.sockets.length, sockets, 'no relay socket');

  await page.locator('.term-remote-live').click();
  await page.keyboard.type('x');
  await runUntil(page, async () => t.typed === 'x');
  await show(page, rec('tok-2'));
  await runUntil(page, async () => client.tokens.includes('tok-2'));

  rt.end(join.topic, 'phx_close');
  await page.locator('.term-remote-live[data-state=reconnecting]').waitFor();
  await page.clock.runFor(10_000);
  assert.deepEqual(await asks(page), [], 'a closed channel is not a failure');
  await page.context().close();

  const again = await browser.page();
  await show(again, rec('tok-3'));
  await runUntil(again, async () => (await state(again)) === 'live');
  const joins = rt.clients.at(-1).joins;
  rt.plan.push('error', 'error');
  rt.end(join.topic, 'phx_error');
  await runUntil(again, async () => (await again.evaluate(() => window.remote.asks.slice())).includes('ticket'), 20_000, 250);
  assert.equal(joins.length, 3, 'joined once, then two failed rejoins');
  await again.clock.runFor(20_000);
  assert.equal(joins.length, 3, 'the channel was left');
  await again.context().close();
});

test('a hidden page says away; shown again after 285 s of only away, the link is given up and a ticket asked at once', async () => {
  const t = terminal('hidden');
  const page = await live(t);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  const socket = relay.sockets.at(-1);
  await setHidden(true);
  await until(() => heard(t, 'away').length === 1);
  await page.clock.runFor(30_250);
  await until(() => heard(t, 'away').length === 2);
  await page.clock.runFor(255_000);
  assert.deepEqual(await asks(page), []);
  await setHidden(false);
  assert.deepEqual(await asks(page), ['ticket'], 'asked at once');
  await until(() => socket.closed !== null);
  assert.deepEqual(socket.closed, { code: 1000, reason: 'left' });
  await page.context().close();
});
