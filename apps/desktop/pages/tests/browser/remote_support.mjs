// Starts Debian's chromium for the remote view suite: the relay's host name
// led to the relay stand-in on loopback and its certificate trusted by its
// key, and a page carrying the remote view with the terminal page's style
// sheet, under a policy as strict as the app's (WebSockets only out).
import * as esbuild from 'esbuild';
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SETTINGS, META } from './term_app.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// WebCrypto needs a secure context, as the app's page scheme is.
const ORIGIN = 'http://localhost:9';
const FONT = 'GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf';
const FONT_SOURCE = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
const POLICY = "default-src 'self'; style-src 'self'; connect-src 'self' ws: wss:";

async function bundle() {
  const common = { bundle: true, write: false, logLevel: 'warning', absWorkingDir: here };
  const [js, css] = await Promise.all([
    esbuild.build({ ...common, entryPoints: ['remote_harness.mjs'], format: 'esm', target: 'es2022', jsx: 'automatic', jsxImportSource: 'preact', outfile: 'harness.js' }),
    esbuild.build({ ...common, entryPoints: ['../../term/index.css'], external: ['*.ttf', '*.woff2'], outfile: 'index.css' }),
  ]);
  return { js: js.outputFiles[0].text, css: css.outputFiles[0].text };
}

const SHELL = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>remote view</title>
<link rel="stylesheet" href="/index.css"><script type="module" src="/harness.js"></script></head>
<body><div id="root"></div></body></html>`;

// The app's side of the page bridge, as far as the view reaches it.
function fakeFramework({ settings, meta }) {
  let next = 1;
  window.__FRAMEWORK__ = Object.freeze({
    invoke: (cmd) => Promise.resolve(cmd === 'term_settings_get' ? { settings, meta } : cmd === 'plugin:event|listen' ? next++ : null),
    transformCallback: () => next++,
    metadata: { currentWindow: { label: 'drawer-term' }, currentWebview: { label: 'drawer-term' } },
  });
}

export async function startBrowser(relay) {
  const files = await bundle();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--font-render-hinting=none',
      `--host-resolver-rules=MAP ${new URL(relay.url).hostname} 127.0.0.1:${relay.port}`,
      `--ignore-certificate-errors-spki-list=${relay.spki}`,
      // The page is served by the test, so the browser takes it for a public
      // one; the relay's loopback address must not be held against it.
      '--disable-features=LocalNetworkAccessChecks',
    ],
  });
  return {
    // A page whose clock stands at `time` until the test runs it.
    async page({ time = 1_760_000_000_000, viewport = { width: 800, height: 500 } } = {}) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.errors = errors;
      await page.addInitScript(fakeFramework, { settings: SETTINGS, meta: META });
      await page.clock.install({ time: time - 60_000 });
      await page.route(`${ORIGIN}/**`, (route) => {
        const path = new URL(route.request().url()).pathname;
        if (path === '/') return route.fulfill({ body: SHELL, contentType: 'text/html', headers: { 'content-security-policy': POLICY } });
        if (path === '/harness.js') return route.fulfill({ body: files.js, contentType: 'text/javascript' });
        if (path === '/index.css') return route.fulfill({ body: `${files.css}\n#root { display: flex; }`, contentType: 'text/css' });
        if (path === `/${FONT}`) return route.fulfill({ body: readFileSync(FONT_SOURCE), contentType: 'application/font-sfnt' });
        return route.fulfill({ status: 404, body: '' });
      });
      await page.goto(`${ORIGIN}/`);
      await page.waitForFunction(() => window.remote);
      await page.evaluate(() => document.fonts.load('14px "Gohu"'));
      await page.clock.pauseAt(time);
      return page;
    },
    close: () => browser.close(),
  };
}
