// Paint time of the terminal page: a full 200 × 50 frame and a one-cell
// change, median and p99, beside @xterm/xterm writing and rendering the same
// screen with each of its renderers, in the same run. First in a WebKitGTK
// view, the app's own engine (the app's real page, served as the app serves
// it: term_paint_webkit), then in headless Chromium as a second column.
//
//   node term_page_bench.mjs   (OMBREL_FRAME_MAKER names the frame maker and
//                               OMBREL_PAINT_WEBKIT the WebKitGTK runner;
//                               TERM_PAGE_ONLY, measures such as "full/ours,
//                               full/webgl", runs only those, in WebKitGTK only)
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { makeFrames } from "../../apps/desktop/pages/tests/frames/make_frames.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const COLS = 200, ROWS = 50, RUNS = Number(process.env.RUNS ?? 200);
// Paints timed together: WebKitGTK's clock counts whole milliseconds.
const BATCH = Number(process.env.BATCH ?? 10);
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

// A new screen at every paint, as a program's output brings: every row of
// each differs from the rows of all the others, so no cache of painted rows
// serves one. The one-cell change alternates two frames, as a blinking
// character does.
const fullOut = Array.from({ length: RUNS + 1 }, (_, i) => screen(i + 1));
const cellOut = [cell(0), cell(1), cell(0)];
// The frame maker's answer is read whole into a buffer of 1 MiB: a few
// screens a call, each call a fresh terminal (every screen rewrites every cell).
const framesOf = (outs) => {
  const got = [];
  for (let i = 0; i < outs.length; i += 12)
    got.push(...makeFrames({ cols: COLS, rows: ROWS, steps: outs.slice(i, i + 12).flatMap((feed, k) => [{ feed }, { frame: { seq: i + k + 1 } }]) }));
  return got;
};
const fullFrames = framesOf(fullOut), cellFrames = framesOf(cellOut);
const arr = (fs) => fs.map((f) => Buffer.from(f).toString("base64"));

const script = (await esbuild.build({
  entryPoints: [join(here, "page.mjs")], bundle: true, write: false, format: "iife", target: "es2022", logLevel: "warning",
})).outputFiles[0].text;
const css = readFileSync(join(here, "../../node_modules/@xterm/xterm/css/xterm.css"), "utf8");
const font = readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

// The measures of one engine, each a call of the page's `bench`.
const RENDERERS = ["dom", "canvas", "webgl"];
const ONLY = process.env.TERM_PAGE_ONLY?.split(",");
const calls = [
  { name: "full/ours", page: "term", call: `bench.ours(${JSON.stringify(arr(fullFrames))}, ${RUNS}, ${BATCH})` },
  { name: "cell/ours", page: "term", call: `bench.ours(${JSON.stringify(arr(cellFrames))}, ${RUNS}, ${BATCH})` },
  ...RENDERERS.flatMap((r) => [
    { name: `full/${r}`, page: "peer", call: `bench.peer(${JSON.stringify(fullOut)}, ${RUNS}, ${COLS}, ${ROWS}, "${r}", ${BATCH})` },
    { name: `cell/${r}`, page: "peer", call: `bench.peer(${JSON.stringify(cellOut)}, ${RUNS}, ${COLS}, ${ROWS}, "${r}", ${BATCH})` },
  ]),
];

if (ONLY) calls.splice(0, calls.length, ...calls.filter((c) => ONLY.includes(c.name)));

function webkit() {
  const dir = mkdtempSync(join(tmpdir(), "term-paint-"));
  try {
    writeFileSync(join(dir, "page.js"), script);
    writeFileSync(join(dir, "xterm.css"), css);
    writeFileSync(join(dir, "calls.json"), JSON.stringify(calls));
    const out = execFileSync(process.env.OMBREL_PAINT_WEBKIT, [join(dir, "page.js"), join(dir, "xterm.css"), join(dir, "calls.json")],
      { encoding: "utf8", maxBuffer: 1 << 26, timeout: 600_000 });
    const got = {};
    for (const line of out.split("\n").filter(Boolean)) {
      const r = JSON.parse(line);
      got[r.name] = r.error !== undefined ? { error: r.error } : r.result;
    }
    return got;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function chromiumRun() {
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
        body: `<!doctype html><style>${css} @font-face{font-family:Gohu;src:url(/font.ttf)}</style><body><script src="/page.js"></script></body>`,
      });
    });
    await page.goto("http://bench.test/");
    await page.waitForFunction(() => window.bench);
    await page.evaluate(() => document.fonts.load('14px "Gohu"'));
    const got = {};
    for (const c of calls) got[c.name] = await page.evaluate(c.call);
    return got;
  } finally {
    await browser.close();
  }
}

const engines = { WebKitGTK: webkit(), Chromium: ONLY ? {} : await chromiumRun() };
console.log(`frames: full ${fullFrames[1].length} bytes (a new screen each), one-cell change ${cellFrames[1].length} bytes; ` +
  `${RUNS} paints each, timed in batches of ${BATCH}`);
const ms = (r, k) => (r && !r.error ? `${r[k].toFixed(2).padStart(7)} ms` : `   (${r?.error ?? "no result"})`);
for (const [engine, got] of Object.entries(engines))
  for (const [name, r] of Object.entries(got))
    console.log(`${engine.padEnd(10)} ${name.padEnd(12)} median ${ms(r, "median")}   p99 ${ms(r, "p99")}`);

// The rows of the closing table: our paint in WebKitGTK against xterm.js's
// fastest renderer there, with Chromium's figures beside them.
const fastest = (got, what, k) => RENDERERS.map((r) => [r, got[`${what}/${r}`]])
  .filter(([, x]) => x && !x.error).sort((a, b) => a[1][k] - b[1][k])[0];
const results = ONLY ? null : process.env.BENCH_RESULTS;
const WHAT = { full: `full ${COLS} x ${ROWS} frame`, cell: "one-cell change" };
for (const what of ["full", "cell"]) {
  for (const k of ["median", "p99"]) {
    const w = engines.WebKitGTK, c = engines.Chromium;
    const peer = fastest(w, what, k), cpeer = fastest(c, what, k);
    const all = (got) => RENDERERS.map((r) => `${r} ${got[`${what}/${r}`]?.error ? "did not run" : got[`${what}/${r}`]?.[k].toFixed(2)}`).join(", ");
    const row = {
      measure: `term page paint in WebKitGTK: ${WHAT[what]}, ${k} of ${RUNS / BATCH} batches of ${BATCH} paints, each timed together and divided`,
      ours: w[`${what}/ours`]?.[k] ?? null, unit: "ms",
      peer: peer ? peer[1][k] : null, peer_name: peer ? `xterm.js ${peer[0]}` : "xterm.js",
      also: `xterm.js in WebKitGTK: ${all(w)}; Chromium: ours ${c[`${what}/ours`]?.[k]?.toFixed(2)}, ` +
        `xterm.js ${all(c)}${cpeer ? ` (ratio ${(c[`${what}/ours`][k] / cpeer[1][k]).toFixed(2)})` : ""}`,
    };
    if (results) appendFileSync(join(results, "term_page.jsonl"), JSON.stringify(row) + "\n");
  }
}
