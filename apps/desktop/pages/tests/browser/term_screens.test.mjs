// Screenshots of colourful screens made by real programs (ls, vim) and an
// inline image, written beside the build for a person to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { makeFrames, frameMaker } from "../frames/make_frames.mjs";
import { startBrowser } from "./term_support.mjs";

const ESC = "\x1b";
const COLS = 100, ROWS = 30;
const shots = process.env.OMBREL_SCREENSHOTS ?? join(frameMaker, "..", "..", "screenshots");
const work = mkdtempSync(join(tmpdir(), "term-screens-"));

let browser;
before(async () => {
  mkdirSync(shots, { recursive: true });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

const lines = (text) => text.replace(/\r?\n/g, "\r\n");

function lsScreen() {
  const dir = join(work, "ls");
  mkdirSync(join(dir, "src"), { recursive: true });
  for (const f of ["archive.tar.gz", "photo.png", "notes.txt", "run.sh"]) writeFileSync(join(dir, f), "x");
  chmodSync(join(dir, "run.sh"), 0o755);
  symlinkSync("src", join(dir, "link"));
  const ls = execFileSync("bash", ["-c", 'eval "$(dircolors -b)"; ls --color=always -l --time-style=+ | tail -n +2'], { cwd: dir, env: { ...process.env, LC_ALL: "C.UTF-8" } });
  const prompt = `${ESC}[1;32mme@ombrel${ESC}[0m:${ESC}[1;34m~/ls${ESC}[0m$ `;
  const bar = Array.from({ length: 48 }, (_, i) => `${ESC}[48;5;${16 + i * 4}m `).join("") + `${ESC}[0m`;
  const grad = Array.from({ length: 48 }, (_, i) => `${ESC}[48;2;${i * 5};${80 + i * 3};${240 - i * 4}m `).join("") + `${ESC}[0m`;
  return [
    `${prompt}ls -l`, lines(ls.toString()).trimEnd(),
    `${prompt}./styles`,
    `${ESC}[1mbold${ESC}[0m ${ESC}[3mitalic${ESC}[0m ${ESC}[4munderline${ESC}[0m ${ESC}[9mstrike${ESC}[0m ${ESC}[2mdim${ESC}[0m ${ESC}[7mreverse${ESC}[0m ${ESC}[31mred ${ESC}[33myellow ${ESC}[36mcyan ${ESC}[35mmagenta${ESC}[0m`,
    "╭──────────────┬──────────╮   ┏━━━━┓ ╔════╗  ░░▒▒▓▓██ ▁▂▃▄▅▆▇█ ▏▎▍▌▋▊▉",
    "│ box drawing  │ 日本語   │   ┃ ok ┃ ║ ok ║  ▀▀▄▄▌▐",
    "╰──────────────┴──────────╯   ┗━━━━┛ ╚════╝",
    `${ESC}[48;2;40;80;160m${ESC}[38;2;255;255;255m main ${ESC}[38;2;40;80;160m${ESC}[48;2;60;140;60m\u25b6${ESC}[38;2;255;255;255m +2 ~1 ${ESC}[0m${ESC}[38;2;60;140;60m\u25b6${ESC}[0m  emoji: 😀 🚀 👨‍👩‍👧 🇯🇵  é ñ ß`,
    bar, grad, `${prompt}`,
  ].join("\r\n");
}

function vimScreen() {
  const file = join(work, "demo.c");
  writeFileSync(file, '#include <stdio.h>\n\n/* A colourful file. */\nint main(void) {\n  const char *s = "hello";\n  for (int i = 0; i < 3; i++)\n    printf("%s %d\\n", s, i);\n  return 0;\n}\n');
  const tmux = (...args) => execFileSync("tmux", ["-L", `shots-${process.pid}`, "-f", "/dev/null", ...args]).toString();
  tmux("new-session", "-d", "-x", String(COLS), "-y", String(ROWS), `TERM=xterm-256color vim -Nu NONE -i NONE -c 'syntax on' -c 'set number cursorline' ${file}`);
  try {
    // vim draws its screen a moment after it starts: wait for its last line.
    for (let i = 0; i < 100; i++) {
      const screen = tmux("capture-pane", "-p");
      if (/demo\.c/.test(screen)) break;
      execFileSync("sleep", ["0.05"]);
    }
    return lines(tmux("capture-pane", "-p", "-e")).replace(/\r\n$/, "");
  } finally {
    tmux("kill-server");
  }
}

async function shoot(name, output, engine, messages = []) {
  const page = await browser.page({ scale: 2 });
  await page.setViewportSize({ width: COLS * 8 + 40, height: ROWS * 17 + 30 });
  await page.evaluate(() => harness.mount({ padding: [8, 6] }, "position: absolute; inset: 0"));
  const frames = makeFrames({ engine, cols: COLS, rows: ROWS, steps: [{ feed: output }, { frame: { seq: 1, full: true } }] });
  await page.evaluate((f) => harness.feed(f), frames.map((f) => Array.from(f)));
  await page.evaluate(() => harness.nextPaint());
  for (const m of messages) await page.evaluate((msg) => harness.view.message(msg), m);
  if (messages.length) await page.waitForFunction(() => document.querySelector(".imgs .img"));
  const path = join(shots, `term-${name}.png`);
  await page.screenshot({ path });
  const colours = await page.evaluate(() => {
    const c = harness.view.canvas;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 7) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  });
  await browser.release(page);
  return colours;
}

test("ls, styles, box drawing and emoji", async () => {
  const colours = await shoot("ls", lsScreen(), "library");
  assert.ok(colours > 40, `${colours} colours on the canvas`);
});

test("vim with syntax colours", async () => {
  const colours = await shoot("vim", vimScreen(), "grid");
  assert.ok(colours > 8, `${colours} colours on the canvas`);
});

test("an inline image beside text", async () => {
  const w = 120, h = 80;
  const px = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) px.set([(x * 255) / w, (y * 255) / h, 160, x < 4 || y < 4 || x >= w - 4 || y >= h - 4 ? 255 : 230], (y * w + x) * 4);
  const img = { t: "img", id: 1, name: "gradient.rgba", path: "/home/me/gradient.rgba", format: 32, w, h, z: true, data: deflateSync(px).toString("base64") };
  const pos = { t: "imgpos", list: [[1, 1, 2, 16, 5, 0, 1, 0, 0, 0, 0]] };
  const text = `$ show gradient.rgba\r\n\r\n\r\n\r\n\r\n\r\n$ `;
  const colours = await shoot("image", text, "grid", [img, pos]);
  assert.ok(colours > 1);
});
