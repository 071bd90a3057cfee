// Paint time of the terminal page in headless chromium: a full 200 × 50
// frame and a one-cell change, median and p99, beside @xterm/xterm writing
// and rendering the same screen in the same browser run.
//
//   node term_page_bench.mjs   (OMBREL_FRAME_MAKER names the frame maker)
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { makeFrames } from "../../apps/desktop/pages/tests/frames/make_frames.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const COLS = 200, ROWS = 50, RUNS = Number(process.env.RUNS ?? 200);
const ESC = "\x1b";

// A full screen of coloured words; `shift` changes every cell's colour and text.
function screen(shift) {
  let out = `${ESC}[H`;
  for (let y = 0; y < ROWS; y++) {
    for (let x = 0; x < COLS; x += 10) out += `${ESC}[38;5;${(x + y + shift) % 216 + 16}m${String((x * y + shift) % 1e9).padStart(9, "-")} `;
    if (y < ROWS - 1) out += "\r\n";
  }
  return out;
}
const cell = (n) => `${ESC}[25;100H${ESC}[31m${"XO"[n % 2]}`;

const fullOut = [screen(1), screen(2)];
const cellOut = [cell(0), cell(1)];
const frames = makeFrames({
  cols: COLS, rows: ROWS,
  steps: [
    { feed: fullOut[0] }, { frame: { seq: 1 } }, { feed: fullOut[1] }, { frame: { seq: 2 } },
    { feed: cellOut[0] }, { frame: { seq: 3 } }, { feed: cellOut[1] }, { frame: { seq: 4 } },
  ],
});
const arr = (fs) => fs.map((f) => Array.from(f));

const script = (await esbuild.build({
  entryPoints: [join(here, "page.mjs")], bundle: true, write: false, format: "esm", target: "es2022", logLevel: "warning",
})).outputFiles[0].text;
const css = readFileSync(join(here, "../../node_modules/@xterm/xterm/css/xterm.css"), "utf8");
const font = readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1900, height: 1000 } });
  await page.route("http://bench.test/**", (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/page.js") return route.fulfill({ body: script, contentType: "text/javascript" });
    if (path === "/font.ttf") return route.fulfill({ body: font, contentType: "font/ttf" });
    return route.fulfill({
      contentType: "text/html",
      body: `<!doctype html><style>${css} @font-face{font-family:Gohu;src:url(/font.ttf)}</style><body><script type="module" src="/page.js"></script></body>`,
    });
  });
  await page.goto("http://bench.test/");
  await page.waitForFunction(() => window.bench);
  await page.evaluate(() => document.fonts.load('14px "Gohu"'));
  const results = {
    "full 200 x 50 frame, terminal page": await page.evaluate(([f, n]) => bench.ours(f, n), [arr(frames.slice(0, 2)), RUNS]),
    "full 200 x 50 screen, @xterm/xterm": await page.evaluate(([c, n, w, h]) => bench.peer(c, n, w, h), [fullOut, RUNS, COLS, ROWS]),
    "one-cell change, terminal page": await page.evaluate(([f, n]) => bench.ours(f, n), [arr(frames.slice(2, 4)), RUNS]),
    "one-cell change, @xterm/xterm": await page.evaluate(([c, n, w, h]) => bench.peer(c, n, w, h), [cellOut, RUNS, COLS, ROWS]),
  };
  const bytes = frames.map((f) => f.length);
  console.log(`frames: full ${bytes[0]} bytes, one-cell change ${bytes[2]} bytes; ${RUNS} paints each`);
  for (const [name, r] of Object.entries(results)) {
    console.log(`${name.padEnd(38)} median ${r.median.toFixed(2).padStart(7)} ms   p99 ${r.p99.toFixed(2).padStart(7)} ms`);
  }
} finally {
  await browser.close();
}
