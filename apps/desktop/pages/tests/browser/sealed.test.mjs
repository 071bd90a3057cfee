// The sealed page shells in chromium, served with the local page server's
// own answers (sealed-server), framed by a loopback parent page the way a
// server's page frames them: sandboxed to scripts alone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

let browser;
let parent;   // the framing page's server
let shells;   // sealed-server
let home;     // the parent's origin
let shellOrigin;

// The parent page, and a page of the parent's origin that frames a shell
// itself (a frame inside a frame).
const PARENT = '<!doctype html><title>parent</title><body style="margin:0"><script>'
  + 'window.got = []; addEventListener("message", (e) => {'
  + ' const f = [...document.querySelectorAll("iframe")].find((x) => x.contentWindow === e.source);'
  + ' got.push({ frame: f ? f.name : null, data: e.data }); });</script></body>';

before(async () => {
  parent = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const body = url.pathname === '/middle'
      ? `<!doctype html><iframe sandbox="allow-scripts" src="${url.searchParams.get('src')}"></iframe>`
      : PARENT;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(body);
  });
  await new Promise((r) => parent.listen(0, '127.0.0.1', r));
  home = `http://127.0.0.1:${parent.address().port}`;
  shells = spawn(process.env.OMBREL_SEALED_SERVER, [home], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    shells.once('error', reject);
    createInterface({ input: shells.stdout }).once('line', resolve);
  });
  shellOrigin = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  shells?.kill();
  parent?.close();
});

// A parent page with its hands on the frames it makes.
async function open() {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${home}/`);
  const frame = async (name, shell, sandbox = 'allow-scripts', size = [800, 600]) => {
    await page.evaluate(([n, src, sb, [w, h]]) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.name = n;
      if (sb !== null) f.sandbox = sb;
      f.style.cssText = `width:${w}px;height:${h}px;border:0;display:block`;
      f.onload = resolve;
      f.src = src;
      document.body.append(f);
    }), [name, `${shellOrigin}/sealed-${shell}.html`, sandbox, size]);
    return page.frame({ name });
  };
  const post = (name, message) => page.evaluate(([n, m]) => {
    document.querySelector(`iframe[name="${n}"]`).contentWindow.postMessage(m, '*');
  }, [name, message]);
  const got = (name, kind) => page.evaluate(([n, k]) => window.got
    .filter((g) => g.frame === n && (!k || g.data?.ombrel === k)).map((g) => g.data), [name, kind]);
  const wait = async (name, kind, count = 1) => {
    await page.waitForFunction(([n, k, c]) => window.got.filter((g) => g.frame === n && g.data?.ombrel === k).length >= c,
      [name, kind, count]);
    return got(name, kind);
  };
  return { context, page, frame, post, got, wait, errors };
}

async function shot(page, name) {
  const folder = process.env.OMBREL_SCREENSHOTS ?? 'screenshots';
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

const PROBE = '<p id="t">piece</p><script>window.order = ["a"]; throw new Error("first fails")</script>'
  + '<script>order.push("b"); addEventListener("load", () => ombrel.answer({'
  + ' text: document.getElementById("t").textContent, order,'
  + ' rtc: ["RTCPeerConnection", "RTCDataChannel", "webkitRTCPeerConnection"].filter((n) => n in window),'
  + ' origin: self.origin, frozen: Object.isFrozen(ombrel) }))</script>';

test('the shells are served with the page server headers and their policy names their one script', async () => {
  for (const shell of ['frame', 'board', 'site']) {
    const res = await fetch(`${shellOrigin}/sealed-${shell}.html`, { headers: { Host: new URL(shellOrigin).host } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-security-policy'), `frame-ancestors ${home}`);
    const text = await res.text();
    const script = text.match(/<body><script>([\s\S]*)<\/script><\/body><\/html>$/)[1];
    const hash = (await import('node:crypto')).createHash('sha256').update(script).digest('base64');
    assert.ok(text.includes(`script-src 'sha256-${hash}' 'unsafe-eval';`), shell);
  }
});

test('frame shell: the piece runs sealed and answers; WebRTC is gone; a second piece is ignored', async () => {
  const p = await open();
  await p.frame('f', 'frame');
  await p.post('f', { ombrel: 'piece', html: PROBE });
  const [answer] = await p.wait('f', 'answer');
  assert.deepEqual(JSON.parse(answer.answer), { text: 'piece', order: ['a', 'b'], rtc: [], origin: 'null', frozen: true });
  // The failing script is reported from a timer, after the next one ran.
  for (let i = 0; i < 100 && p.errors.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(p.errors, ['Error: first fails']);
  // A later piece is ignored, while a new frame takes its own.
  await p.post('f', { ombrel: 'piece', html: '<script>ombrel.answer(2)</script>' });
  await p.frame('g', 'frame');
  await p.post('g', { ombrel: 'piece', html: '<script>ombrel.answer(3)</script>' });
  assert.equal((await p.wait('g', 'answer'))[0].answer, '3');
  assert.equal((await p.got('f', 'answer')).length, 1);
  await p.context.close();
});

test('not sealed: on its own, with the server origin rights, or inside another frame the shell stays inert', async () => {
  const p = await open();
  const piece = { ombrel: 'piece', html: '<b>taken</b><script>ombrel.answer(1)</script>' };
  const own = await p.frame('own', 'frame', 'allow-scripts allow-same-origin');
  const plain = await p.frame('plain', 'frame', null);
  await p.post('own', piece);
  await p.post('plain', piece);
  await p.page.evaluate((src) => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.name = 'mid';
    f.onload = resolve;
    f.src = `/middle?src=${encodeURIComponent(src)}`;
    document.body.append(f);
  }), `${shellOrigin}/sealed-frame.html`);
  const inner = p.page.frame({ name: 'mid' }).childFrames()[0];
  await inner.waitForLoadState();
  await p.page.frame({ name: 'mid' }).evaluate((m) => document.querySelector('iframe').contentWindow.postMessage(m, '*'), piece);
  const top = await p.context.newPage();
  await top.goto(`${shellOrigin}/sealed-frame.html`);
  await top.evaluate((m) => window.postMessage(m, '*'), piece);
  // A sealed frame posted to after them all answers 300 ms later: by then the
  // others had their turn.
  await p.frame('sealed', 'frame');
  await p.post('sealed', { ombrel: 'piece', html: '<script>setTimeout(() => ombrel.answer(0), 300)</script>' });
  await p.wait('sealed', 'answer');
  for (const f of [own, plain, inner, top.mainFrame()]) {
    assert.equal(await f.evaluate(() => document.title), 'Piece');
    assert.equal(await f.evaluate(() => typeof window.ombrel), 'undefined');
  }
  assert.deepEqual(await p.page.evaluate(() => window.got.map((g) => g.frame)), ['sealed']);
  await p.context.close();
});

const box = (id, i, html) => ({ id, x: 20 + (i % 6) * 140, y: 20 + Math.floor(i / 6) * 110, w: 120, h: 90, turn: 0, z: i, html });

test('board sheet: put, where and its words, cut, sound refused, and pictures from 16 pieces on', async () => {
  const p = await open();
  const sheet = await p.frame('b', 'board');
  const first = [
    box('words', 0, '<style>:root{background:#fde}</style><link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0">'
      + '<p style="margin:0">Hello there</p><p style="opacity:0;margin:0">hidden</p><script>a()</script>'
      + '<iframe src="about:blank"></iframe>'),
    ...Array.from({ length: 14 }, (_, i) => box(`p${i}`, i + 1, `<body style="background:hsl(${i * 25} 70% 80%)"><h3>Piece ${i}</h3></body>`)),
  ];
  await p.post('b', { ombrel: 'sheet', still: false, pieces: first });
  await p.post('b', { ombrel: 'where', id: 'words' });
  const [words] = await p.wait('b', 'words');
  assert.equal(words.id, 'words');
  assert.equal(words.runs, 2);
  assert.equal(words.at.length, 1);
  const [n, x, y, w, h] = words.at[0];
  assert.equal(n, 0);
  assert.ok(x >= 8 && y >= 0 && w > 20 && h > 5 && x + w <= 120, JSON.stringify(words.at));
  assert.equal(await sheet.evaluate(() => document.body.children.length), 15);
  assert.equal(await sheet.evaluate(() => document.querySelectorAll('canvas').length), 0, '15 pieces make no pictures');
  // The sheet itself: no scripts ran, sound is gone.
  assert.deepEqual(await sheet.evaluate(async () => [
    typeof AudioContext, typeof speechSynthesis, 'RTCPeerConnection' in window, 'requestMIDIAccess' in navigator,
    await document.createElement('audio').play().then(() => 'played', (e) => `${e.name}: ${e.message}`),
  ]), ['undefined', 'undefined', false, false, 'NotAllowedError: A sealed piece plays no sound.']);
  // Moving a piece keeps it; a new id without html is skipped.
  await p.post('b', { ombrel: 'put', pieces: [{ id: 'words', x: 400, y: 300, w: 120, h: 90, z: 99, turn: 5 }, { id: 'bare', x: 0 }] });
  await p.post('b', { ombrel: 'where', id: 'words' });
  assert.equal((await p.wait('b', 'words', 2))[1].at.length, 1);
  assert.deepEqual(await sheet.evaluate(() => {
    const s = document.body.children[0].style;
    return [document.body.children.length, s.left, s.zIndex, s.transform];
  }), [15, '400px', '99', 'rotate(5deg)']);
  await p.post('b', { ombrel: 'put', pieces: [box('p14', 15, '<h3>Sixteenth</h3>')] });
  await sheet.waitForFunction(() => document.querySelectorAll('canvas').length === 16);
  await p.post('b', { ombrel: 'zooming', on: true });
  await p.post('b', { ombrel: 'where', id: 'words' });
  await p.post('b', { ombrel: 'cut', ids: ['p0', 'p1'] });
  await sheet.waitForFunction(() => document.body.children.length === 14);
  assert.equal((await p.got('b', 'words')).length, 2, 'where while zooming sends nothing');
  await p.post('b', { ombrel: 'zooming', on: false });
  await shot(p.page, 'sealed-board');
  assert.deepEqual(p.errors, []);
  await p.context.close();
});

test('board solo: its scripts run, then ready; a wheel it cannot scroll goes out, Escape leaves', async () => {
  const p = await open();
  const solo = await p.frame('s', 'board');
  await p.post('s', {
    ombrel: 'solo',
    html: '<body style="margin:0"><p style="margin:0">solo</p><script type="application/json" id="d">{"k":1}</script>'
      + '<script>window.ran = JSON.parse(document.getElementById("d").textContent).k</script></body>',
  });
  await p.wait('s', 'ready');
  assert.equal(await solo.evaluate(() => window.ran), 1);
  assert.equal(await solo.evaluate(() => typeof AudioContext), 'undefined');
  await p.post('s', { ombrel: 'solo', html: '<script>window.ran = 2</script>' });
  // The browser routes input to an out-of-process frame only once the frame's
  // hit-test data has reached it; until the piece sees the pointer, a wheel
  // lands on the parent page.
  await solo.evaluate(() => addEventListener('mousemove', () => { window.pointed = true; }));
  for (let i = 0; !(await solo.evaluate(() => window.pointed === true)); i++) {
    assert.ok(i < 100, 'the piece never saw the pointer');
    await p.page.mouse.move(200 + (i % 2), 200);
  }
  await p.page.mouse.move(200, 200);
  await p.page.mouse.wheel(0, 120);
  const [wheel] = await p.wait('s', 'wheel');
  assert.deepEqual([wheel.x, wheel.y, wheel.dy, wheel.ctrl, wheel.shift], [200, 200, 120, false, false]);
  await p.page.mouse.click(200, 200);
  // The click focuses the piece in its own renderer; a key pressed before the
  // browser has moved focus there goes to the parent page instead.
  await p.page.waitForFunction(() => document.activeElement?.name === 's');
  await solo.waitForFunction(() => document.hasFocus());
  await p.page.keyboard.press('Escape');
  await p.wait('s', 'leave');
  assert.equal(await solo.evaluate(() => window.ran), 1);
  await p.context.close();
});

const b64 = (s) => Buffer.from(s).toString('base64');
const file = (mime, text) => ({ mime, data: `data:${mime};base64,${b64(text)}`, text });
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

function site(about) {
  return {
    'docs/page.html': file('text/html', `<!doctype html><html><head><link rel="stylesheet" href="../css/s.css">
<base href="https://elsewhere.example/"></head><body style="margin:0">
<h1 id="title">The page</h1><img alt="a dot" src="../img/a.png" style="display:block;width:40px;height:40px">
<p><a href="about" target="_blank">About</a> <a href="javascript:window.jsLink = 1">js</a></p>
<div class="box" style="height:100px;overflow:auto"><div style="height:400px">tall</div></div>
<button id="hit" onclick="window.clicked = shared">hit</button>
<div style="height:1500px">rest</div>
<script>const shared = 'seen'; localStorage.setItem('k', 'v'); document.cookie = 'a=1; path=/'; document.cookie = 'b=2; Secure';</script>
<script>window.seen = shared; fetch('../data.json').then((r) => r.json()).then((j) => { window.fetched = j.n; });</script>
<script type="module" src="../js/m.js"></script>
<script type="module">__import('./nothing.js')</script>
</body></html>`),
    'css/s.css': file('text/css', '@import "more.css"; h1 { background: url(../img/a.png); }'),
    'css/more.css': file('text/css', 'h1 { color: rgb(1, 2, 3); }'),
    'img/a.png': { mime: 'image/png', data: `data:image/png;base64,${PNG}` },
    'data.json': file('application/json', '{"n": 7}'),
    'js/m.js': file('text/javascript', ''),
    [`docs/${about}`]: file('text/html', '<p>about</p>'),
  };
}
const MODULES = {
  'js/m.js': `try { __import('../js/gone.js'); } catch (e) { window.moduleError = e.message; }
__export.value = __import('../data.json').default.n;`,
  'docs/page.html#0': 'window.inlineModule = true; __import("./nothing.js");',
};

test('site shell: its files, stand-ins, module errors, links to go, point to spot, and scroll', async () => {
  const p = await open();
  const frame = await p.frame('site', 'site');
  await p.post('site', { ombrel: 'site', at: 'docs/page.html', hash: '', files: site('about.html'), modules: MODULES });
  await p.wait('site', 'ready');
  const seen = await frame.evaluate(() => ({
    img: document.querySelector('img').getAttribute('src').slice(0, 22),
    color: getComputedStyle(document.querySelector('h1')).color,
    bg: getComputedStyle(document.querySelector('h1')).backgroundImage.slice(0, 20),
    base: document.querySelectorAll('base, script:not([type])').length,
    target: document.querySelector('a').hasAttribute('target'),
    storage: [localStorage.getItem('k'), localStorage.length, localStorage.key(0), sessionStorage.length],
    cookie: document.cookie,
    seen: window.seen,
    moduleError: window.moduleError,
    inline: window.inlineModule,
    rtc: 'RTCPeerConnection' in window,
  }));
  assert.deepEqual(seen, {
    img: 'data:image/png;base64,', color: 'rgb(1, 2, 3)', bg: 'url("data:image/png;', base: 0, target: false,
    storage: ['v', 1, 'k', 0], cookie: 'b=2', seen: 'seen',
    moduleError: 'This page asks for ../js/gone.js, which is not one of its files.', inline: true, rtc: false,
  });
  await frame.waitForFunction(() => window.fetched === 7);
  await frame.click('#hit');
  assert.equal(await frame.evaluate(() => window.clicked), 'seen', 'a handler compiles in the scripts’ scope');
  await frame.click('text=js');
  assert.equal(await frame.evaluate(() => window.jsLink), 1);
  await frame.click('text=About');
  assert.deepEqual((await p.wait('site', 'go'))[0], { ombrel: 'go', to: 'docs/about.html', hash: '' });
  await p.post('site', { ombrel: 'point', id: 'q1', x: 20, y: 35 });
  const img = await frame.evaluate(() => document.querySelector('img').getBoundingClientRect().toJSON());
  await p.post('site', { ombrel: 'point', id: 'q2', x: img.x + 20, y: img.y + 20 });
  const spots = await p.wait('site', 'spot', 2);
  assert.deepEqual([spots[0].id, spots[0].sel, spots[0].text], ['q1', '#title', 'The page']);
  assert.deepEqual([spots[1].id, spots[1].sel, spots[1].text], ['q2', 'body > img', 'a dot']);
  assert.deepEqual(spots[1].box, [img.x, img.y, 40, 40]);
  const boxTop = await frame.evaluate(() => document.querySelector('.box').getBoundingClientRect().top + 10);
  await p.post('site', { ombrel: 'scroll', x: 30, y: boxTop, dx: 0, dy: 50 });
  await frame.waitForFunction(() => document.querySelector('.box').scrollTop === 50);
  assert.equal(await frame.evaluate(() => scrollY), 0);
  await p.post('site', { ombrel: 'scroll', x: 30, y: 20, dx: 0, dy: 80 });
  await frame.waitForFunction(() => scrollY === 80);
  await p.post('site', { ombrel: 'site', at: 'about.html', files: site('about.html') });
  assert.equal(await frame.evaluate(() => document.querySelector('h1')?.id), 'title');
  await shot(p.page, 'sealed-site');
  // A folder page and a reference "../img/a.png" from a sub-folder.
  const other = await p.frame('other', 'site');
  await p.post('other', { ombrel: 'site', at: 'docs/page.html', hash: 'title', files: site('about/index.html'), modules: {} });
  await p.wait('other', 'ready');
  await other.click('text=About');
  assert.deepEqual((await p.wait('other', 'go'))[0], { ombrel: 'go', to: 'docs/about/index.html', hash: '' });
  await p.context.close();
});
