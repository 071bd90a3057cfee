// Starts Debian's chromium with a page that carries the terminal view, its
// style sheet and the stand-in terminal font, served from a test origin under
// a content-security policy as strict as the app's.
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const ORIGIN = "http://term.test";
const FONT = "GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf";
const FONT_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

async function bundle() {
  const common = { bundle: true, write: false, logLevel: "warning", absWorkingDir: here };
  const [js, css] = await Promise.all([
    esbuild.build({ ...common, entryPoints: ["term_harness.mjs"], format: "esm", target: "es2022", outfile: "harness.js" }),
    esbuild.build({ ...common, entryPoints: ["../../term/view.css"], external: ["*.ttf", "*.woff2"], outfile: "view.css" }),
  ]);
  return { js: js.outputFiles[0].text, css: css.outputFiles[0].text };
}

const SHELL = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>terminal view</title>
<link rel="stylesheet" href="/view.css"><script type="module" src="/harness.js"></script></head>
<body><div id="term"></div></body></html>`;

// A browser for one suite.
export async function startBrowser() {
  const files = await bundle();
  // Playwright gives the browser a fresh profile folder of its own.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--font-render-hinting=none",
    ],
  });
  const serve = async (page) => {
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      const headers = { "content-security-policy": "default-src 'self'; img-src 'self' blob: data:" };
      if (path === "/") return route.fulfill({ body: SHELL, contentType: "text/html", headers });
      if (path === "/harness.js") return route.fulfill({ body: files.js, contentType: "text/javascript" });
      if (path === "/view.css") return route.fulfill({ body: files.css + "body{margin:0;background:#222}", contentType: "text/css" });
      if (path === `/${FONT}`) return route.fulfill({ body: readFileSync(FONT_SOURCE), contentType: "application/font-sfnt" });
      return route.fulfill({ status: 404, body: "" });
    });
  };
  let plain = null;
  const open = async ({ scale = 1, platform, clock = false } = {}) => {
    const context = await browser.newContext({ deviceScaleFactor: scale, viewport: { width: 800, height: 500 } });
    const page = await context.newPage();
    if (platform) await page.addInitScript((p) => Object.defineProperty(Navigator.prototype, "platform", { get: () => p }), platform);
    if (clock) await page.clock.install();
    await serve(page);
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => window.harness);
    await page.evaluate(() => document.fonts.load('14px "Gohu"'));
    // A clocked page's time moves only when the test says.
    if (clock) await page.clock.pauseAt(Date.now() + 60_000);
    return page;
  };
  return {
    // A page at `scale` device pixels per CSS pixel, whose time moves only
    // when the test says (`clock`), or whose platform text is `platform`
    // (such as "MacIntel"). Plain pages are one page shared by the suite.
    async page(opts = {}) {
      if (opts.scale > 1 || opts.platform || opts.clock) return open(opts);
      plain ??= await open();
      return plain;
    },
    // Closes a page of its own; the shared one stays for the next test.
    async release(page) {
      if (page !== plain) await page.context().close();
    },
    async close() {
      await browser.close();
    },
  };
}
