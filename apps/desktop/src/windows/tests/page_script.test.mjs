// The page script in headless chromium, on pages of a loopback server, with
// the app facts and a fake of the framework's page bridge injected the way
// the app injects them: the app's title bar and its timing, the bar's height
// by window, the reach screen over a page that is not an Ombrel page, its
// offers and its context-menu rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const SCRIPT = readFileSync(process.env.OMBREL_PAGE_SCRIPT, 'utf8');
const SHOTS = process.env.OMBREL_SCREENSHOTS;
const FACTS = { app: 'Ombrel', bar: { buttons: 'system-right', inset: 0 }, frame: null, system: 'linux', waitMs: 2000 };

// path → { status, body }; changed by the tests while pages run.
const pages = new Map();
let server;
let origin;
let browser;

before(async () => {
  server = createServer((req, res) => {
    const page = pages.get(new URL(req.url, 'http://x').pathname) ?? { status: 404, body: 'no' };
    page.hits = (page.hits ?? 0) + 1;
    res.writeHead(page.status, { 'content-type': 'text/html' });
    res.end(page.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// The fake bridge answers app_info, ombrels (the given list) and records
// every call in window.__calls.
function bridge({ label, ombrels }) {
  window.__calls = [];
  window.__FRAMEWORK__ = Object.freeze({
    invoke: (cmd, args) => {
      window.__calls.push({ cmd, args: args ?? null });
      if (cmd === 'ombrels') return Promise.resolve(ombrels);
      return Promise.resolve(cmd === 'app_info' ? { app: 'Ombrel' } : null);
    },
    metadata: { currentWindow: { label }, currentWebview: { label } },
  });
}

async function open(path, { label = 'main', ombrels = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
  await context.addInitScript(bridge, { label, ombrels });
  await context.addInitScript({
    content: `if (window === window.top) {\nwindow.__OMBREL_APP__ = Object.freeze(${JSON.stringify(FACTS)});\n${SCRIPT}\n}\n`,
  });
  const page = await context.newPage();
  await page.goto(origin + path);
  return { page, close: () => context.close() };
}

const bar = (page) => page.evaluate(() => {
  const b = document.getElementById('ombrel-app-bar');
  return b ? { height: b.getBoundingClientRect().height, padding: document.body.style.paddingTop, text: b.textContent } : null;
});
const shot = async (page, name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
};

pages.set('/plain', { status: 200, body: '<!doctype html><title> Box </title><body style="padding-top:3px"><div id="root">hello</div>' });
pages.set('/untitled', { status: 200, body: '<!doctype html><title>Ombrel</title><body><div id="root"></div>' });
pages.set('/own', {
  status: 200,
  body: `<!doctype html><title>Own</title><body><div id="root"></div><script>
    setTimeout(() => document.documentElement.setAttribute('data-app-bar', 'ready'), 200)</script>`,
});
pages.set('/frames', { status: 200, body: '<!doctype html><body><div id="root"></div><iframe src="/plain"></iframe>' });

test('draws the bar after the wait, 48 px in the main window, with the page title', async () => {
  const { page, close } = await open('/plain');
  await page.waitForSelector('#ombrel-app-bar', { timeout: 10000 });
  assert.ok(await page.evaluate(() => performance.now() >= 2000));
  assert.deepEqual(await bar(page), { height: 48, padding: '48px', text: 'Ombrel: Box' });
  assert.equal(await page.locator('[data-drag-region]').count(), 3);
  assert.equal(await page.getAttribute('#ombrel-app-bar', 'role'), 'banner');
  await shot(page, 'page-script-bar.png');
  // Taken away by the page's word, with the body's own padding back.
  await page.evaluate(() => document.documentElement.setAttribute('data-app-bar', 'ready'));
  await page.waitForFunction(() => !document.getElementById('ombrel-app-bar'));
  assert.equal(await page.evaluate(() => document.body.style.paddingTop), '3px');
  await close();
});

test('is 36 px outside the main window and names the app alone for its own title', async () => {
  const { page, close } = await open('/untitled', { label: 'page-3' });
  await page.waitForSelector('#ombrel-app-bar', { timeout: 10000 });
  assert.deepEqual(await bar(page), { height: 36, padding: '36px', text: 'Ombrel' });
  await close();
});

test('never draws it for a page that says ready early, and brings it back 250 ms after the word goes', async () => {
  const { page, close } = await open('/own');
  // The script starts at the load event at the latest: its own wait is over
  // well before 2600 ms after that.
  await page.waitForFunction(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return nav && nav.loadEventEnd > 0 && performance.now() > nav.loadEventEnd + 2600;
  });
  assert.equal(await bar(page), null);
  const gone = await page.evaluate(() => { document.documentElement.removeAttribute('data-app-bar'); return performance.now(); });
  await page.waitForSelector('#ombrel-app-bar', { timeout: 5000 });
  const drawn = await page.evaluate(() => performance.now());
  assert.ok(drawn - gone >= 250, `drawn ${drawn - gone} ms after`);
  await close();
});

test('runs only in the top frame', async () => {
  const { page, close } = await open('/frames');
  await page.waitForSelector('#ombrel-app-bar', { timeout: 10000 });
  const inner = page.frames().find((f) => f !== page.mainFrame());
  await inner.waitForLoadState();
  assert.equal(await inner.evaluate(() => !!document.getElementById('ombrel-app-bar')), false);
  await close();
});

test('a 502 page gets the reach screen, which reloads once the server answers with its page', async () => {
  pages.set('/app', { status: 502, body: '<html><body><h1>502 Bad Gateway</h1></body></html>' });
  const { page, close } = await open('/app', {
    ombrels: [
      { origin, name: 'This one' },
      { origin: 'https://nas.example', name: 'NAS' },
      { origin: 'https://box.example:8443', name: '' },
    ],
  });
  await page.waitForSelector('#ombrel-app-reach', { timeout: 10000 });
  assert.equal(await page.getAttribute('#ombrel-app-reach', 'role'), 'alert');
  assert.deepEqual(await page.locator('#ombrel-app-reach button').allTextContents(),
    ['Retry', 'Open NAS', 'Open box.example:8443']);
  await shot(page, 'page-script-reach.png');
  const logged = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'log_page_error').map((c) => c.args.text));
  assert.deepEqual(await logged(), ["the server answered with a page that is not Ombrel's (it may be restarting): the window asks again until it answers (at /app)"]);

  // Right-clicking plain text shows no menu; an input field or an image keeps the browser's.
  const menu = (selector) => page.evaluate((s) => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, detail: 1 });
    document.querySelector(s).dispatchEvent(e);
    return !e.defaultPrevented;
  }, selector);
  await page.evaluate(() => {
    const reach = document.getElementById('ombrel-app-reach');
    reach.insertAdjacentHTML('beforeend', '<input id="field"><img id="pic" alt="x"><p id="words">plain words</p>');
  });
  assert.deepEqual([await menu('#words'), await menu('#field'), await menu('#pic')], [false, true, true]);

  const waited = pages.get('/app').hits;
  pages.set('/app', { status: 200, body: '<!doctype html><title>Box</title><body><div id="root">back</div>' });
  await page.waitForFunction(() => document.getElementById('root')?.textContent === 'back', null, { timeout: 15000 });
  assert.ok(waited >= 1);
  assert.equal(await page.locator('#ombrel-app-reach').count(), 0);
  await close();
});

test('after two minutes the reach screen also offers to remove the server', async () => {
  pages.set('/down', { status: 503, body: '<html><body>restarting</body></html>' });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.clock.install();
  await context.addInitScript(bridge, { label: 'main', ombrels: [{ origin: 'https://nas.example', name: 'NAS' }] });
  await context.addInitScript({
    content: `if (window === window.top) {\nwindow.__OMBREL_APP__ = Object.freeze(${JSON.stringify(FACTS)});\n${SCRIPT}\n}\n`,
  });
  await page.goto(origin + '/down');
  await page.waitForSelector('#ombrel-app-reach');
  await page.waitForFunction(() => document.querySelectorAll('#ombrel-app-reach button').length === 2);
  // The page's clock also runs on by itself, so only well past the two
  // minutes is the offer certain.
  await page.clock.runFor(125000);
  assert.deepEqual(await page.locator('#ombrel-app-reach button').allTextContents(),
    ['Retry', 'Open NAS', 'Remove this Ombrel…']);
  await page.click('text=Remove this Ombrel…');
  assert.ok((await page.evaluate(() => window.__calls.map((c) => c.cmd))).includes('manage_ombrels'));
  await context.close();
});
