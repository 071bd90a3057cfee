// The browser suites' harness: the app's embedded pages served as the app
// serves them (page-server: the real table, content types and policy), in
// Debian's chromium, with a fake app behind the page bridge that logs every
// call, answers as the test says and emits events when told.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// Runs in the page before any page script, in place of the framework's IPC
// object. `window.__fake` is the test's handle on it.
function fakeApp({ labels, answers }) {
  const callbacks = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const fake = { calls: [], answers, held: [], listeners: [], violations: [] };
  document.addEventListener('securitypolicyviolation', (e) => {
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const run = (id, value) => callbacks.get(id)?.(value);
  const outcome = (cmd, args) => {
    let a = fake.answers[cmd];
    // A suite's own stand-in for a command (installed by its `init` script)
    // answers when the test set no answer.
    if (a === undefined && fake.handlers?.[cmd]) return Promise.resolve().then(() => fake.handlers[cmd](args));
    if (a && a.queue) a = a.queue.length > 1 ? a.queue.shift() : a.queue[0];
    if (a && a.hold) return new Promise((resolve, reject) => fake.held.push({ cmd, args, resolve, reject }));
    if (a && 'error' in a) return Promise.reject(a.error);
    return Promise.resolve(a ? a.value : null);
  };
  fake.emit = (event, payload) => {
    for (const l of fake.listeners) if (l.event === event && l.live) run(l.handler, { event, id: l.id, payload });
  };
  fake.push = (ref, delivery) => run(Number(String(ref).split(':')[1]), delivery);
  fake.settle = (cmd, result) => {
    const at = fake.held.findIndex((h) => h.cmd === cmd);
    if (at < 0) throw new Error(`no call of ${cmd} is waiting`);
    const [h] = fake.held.splice(at, 1);
    if ('error' in result) h.reject(result.error); else h.resolve(result.value ?? null);
  };
  const invoke = (cmd, args) => {
    fake.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    if (cmd === 'plugin:event|listen') {
      const id = nextEvent++;
      fake.listeners.push({ event: args.event, handler: args.handler, id, live: true });
      return Promise.resolve(id);
    }
    if (cmd === 'plugin:event|unlisten') {
      for (const l of fake.listeners) if (l.id === args.eventId) l.live = false;
      return Promise.resolve(null);
    }
    return outcome(cmd, args);
  };
  window.__fake = fake;
  window.__FRAMEWORK__ = Object.freeze({
    invoke,
    transformCallback: (fn) => { const id = nextCallback++; callbacks.set(id, fn); return id; },
    metadata: { currentWindow: { label: labels.window }, currentWebview: { label: labels.webview } },
  });
}

// One page of a suite, and the test's hands on its fake app.
class Page {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.errors = [];
    page.on('pageerror', (e) => this.errors.push(String(e)));
  }

  calls(cmd) {
    return this.page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd ?? null);
  }

  answer(cmd, result) {
    return this.page.evaluate(([c, r]) => { window.__fake.answers[c] = r; }, [cmd, result]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  // Makes `record` the app's screen: the answer of later polls and an event
  // now, as the app does when its screen changes.
  show(record) {
    return this.page.evaluate((r) => {
      window.__fake.answers.screen_state = { value: r };
      window.__fake.emit('ombrel:screen', r);
    }, record);
  }

  settle(cmd, result) {
    return this.page.evaluate(([c, r]) => window.__fake.settle(c, r), [cmd, result]);
  }

  // Whether the page broke its policy or threw.
  async problems() {
    return [...(await this.page.evaluate(() => window.__fake.violations)), ...this.errors];
  }

  async screenshot(name) {
    const folder = process.env.OMBREL_SCREENSHOTS ?? 'screenshots';
    mkdirSync(folder, { recursive: true });
    const path = join(folder, `${name}.png`);
    await this.page.screenshot({ path });
    return path;
  }

  close() {
    return this.context.close();
  }
}

export class Pages {
  // `args`: more chromium flags, such as a host name led to a stand-in.
  static async start({ args = [] } = {}) {
    const server = spawn(process.env.OMBREL_PAGE_SERVER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.once('exit', (code) => reject(new Error(`page-server ended with ${code}`)));
      createInterface({ input: server.stdout }).once('line', resolve);
    });
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: [...FLAGS, ...args] });
    return new Pages(server, browser, `http://127.0.0.1:${port}`);
  }

  constructor(server, browser, origin) {
    this.server = server;
    this.browser = browser;
    this.origin = origin;
  }

  // Opens `path` in a window labelled `label`. `answers` maps a command to
  // { value }, { error }, { hold: true } (answered by `settle`) or
  // { queue: [...] } (one of those per call, the last one repeating);
  // commands without an answer get null. `time` installs a fake clock that
  // stands at `time` until the test runs it. `init` is [function, argument]
  // run in the page after the fake app is in place, before any page script.
  async open({ label = 'main', answers = {}, scheme = 'light', time, path = '/', init, viewport } = {}) {
    const context = await this.browser.newContext({ colorScheme: scheme, viewport: viewport ?? { width: 800, height: 720 } });
    const page = await context.newPage();
    await page.addInitScript(fakeApp, { labels: { window: label, webview: label }, answers });
    if (init) await page.addInitScript(init[0], init[1]);
    if (time !== undefined) {
      // The clock is stopped at `time` before the page loads (a pause must
      // lie ahead of the clock, hence the start a minute earlier); from then
      // on timers fire only when the test runs it.
      await page.clock.install({ time: time - 60000 });
      await page.clock.pauseAt(time);
    }
    const opened = new Page(context, page);
    opened.response = await page.goto(this.origin + path);
    return opened;
  }

  async stop() {
    await this.browser.close();
    this.server.kill();
  }
}
