// What the canvas renderer paints for backgrounds, selections, attributes
// and size changes, read back from the canvas's pixels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeFrames } from "../frames/make_frames.mjs";
import { startBrowser } from "./term_support.mjs";

const ESC = "\x1b";
const VOID = [12, 12, 16];
let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

async function painted(output, { cols = 20, rows = 4, platform, extra = [], patch } = {}) {
  const page = await browser.page({ platform });
  await page.evaluate(() => {
    harness.mount();
    harness.view.setStyle({ font: { family: '"Gohu", monospace', px: 16, bundled: false, face: "GohuFont uni14 Nerd Font Mono" } });
  });
  const frames = makeFrames({ cols, rows, steps: [{ feed: output }, ...extra, { frame: { seq: 1, full: true } }] });
  patch?.(new DataView(frames[0].buffer));
  await page.evaluate((f) => harness.feed(f), frames.map((f) => Array.from(f)));
  await page.evaluate(() => harness.nextPaint());
  return page;
}

// The colour at a CSS pixel, and how many pixels of a cell are not the void colour.
const pixel = (page, x, y) => page.evaluate(([x, y]) => [...harness.view.canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)], [x, y]);
const inked = (page, col, row, cells = 1) => page.evaluate(([c, r, n]) => {
  const d = harness.view.canvas.getContext("2d").getImageData(c * 9, r * 18, 9 * n, 18).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > 60 || d[i + 1] > 60 || d[i + 2] > 60) lit++;
  return lit;
}, [col, row, cells]);

test("backgrounds: the default leaves the void colour, an explicit black paints black", async () => {
  // The engine writes a black matching the default background as the default
  // marker, so the first run's background is set to black by hand.
  const page = await painted(`abc${ESC}[48;2;200;30;30m  ${ESC}[0m`, { patch: (dv) => dv.setUint32(32 + 8 + 8, 0, true) });
  assert.deepEqual(await pixel(page, 9 * 10 + 4, 9), VOID);
  assert.deepEqual(await pixel(page, 9 * 1 + 4, 2), [0, 0, 0]);
  assert.deepEqual(await pixel(page, 9 * 3 + 4, 2), [200, 30, 30]);
  await browser.release(page);
});

test("a selection lays its translucent colour over the void and over a background", async () => {
  const page = await painted(`   ${ESC}[48;2;200;30;30m   ${ESC}[0m`, { extra: [{ select: { col: 0, row: 0 } }, { extend: { col: 5, row: 0 } }] });
  const overVoid = await pixel(page, 4, 2);
  const overRed = await pixel(page, 9 * 4 + 4, 2);
  // rgba(184, 160, 200, 0.38) over #0c0c10 and over #c81e1e.
  const blend = (under) => under.map((u, i) => Math.round(u + ([184, 160, 200][i] - u) * 0.38));
  for (const [got, want] of [[overVoid, blend(VOID)], [overRed, blend([200, 30, 30])]]) {
    assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 2), `${got} against ${want}`);
  }
  await browser.release(page);
});

test("an invisible underlined run shows only its background; underline wins over strike-through", async () => {
  const page = await painted(`${ESC}[8;4;48;2;0;90;0mhidden${ESC}[0m ${ESC}[4;9mboth${ESC}[0m ${ESC}[9mstrike${ESC}[0m`);
  const hiddenCells = await page.evaluate(() => {
    const d = harness.view.canvas.getContext("2d").getImageData(0, 0, 54, 18).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4) seen.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
    return [...seen];
  });
  assert.deepEqual(hiddenCells, ["0,90,0"]);
  const rowsLit = (col) => page.evaluate((c) => {
    const d = harness.view.canvas.getContext("2d").getImageData(c * 9, 0, 36, 18).data;
    const rows = [];
    for (let y = 0; y < 18; y++) {
      let n = 0;
      for (let x = 0; x < 36; x++) if (d[(y * 36 + x) * 4] > 60) n++;
      rows.push(n);
    }
    return rows;
  }, col);
  const both = await rowsLit(7);
  assert.equal(both[16], 36, "the underline 2 pixels above the cell bottom");
  assert.ok(both[9] < 36, "no strike-through line");
  const strike = await rowsLit(12);
  assert.equal(strike[9], 36, "a strike-through line at half the cell height");
  await browser.release(page);
});

test("bold with the built-in face is drawn twice a pixel apart, geometry once; on macOS not at all", async () => {
  const output = `${ESC}[38;2;255;255;255mH─${ESC}[1mH─${ESC}[0m`;
  const bundled = { font: { family: '"Gohu", monospace', px: 16, bundled: true } };
  const measure = async (platform) => {
    const page = await browser.page({ platform });
    await page.evaluate((s) => { harness.mount(); harness.view.setStyle(s); }, bundled);
    const frames = makeFrames({ cols: 10, rows: 1, steps: [{ feed: output }, { frame: { seq: 1, full: true } }] });
    await page.evaluate((f) => harness.feed(f), frames.map((f) => Array.from(f)));
    await page.evaluate(() => harness.nextPaint());
    const cw = await page.evaluate(() => parseFloat(harness.view.canvas.style.width) / 10);
    const ink = (col) => page.evaluate(([c, w]) => {
      const d = harness.view.canvas.getContext("2d").getImageData(c * w, 0, w, 16).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) lit += d[i];
      return lit;
    }, [col, cw]);
    const result = [await ink(0), await ink(1), await ink(2), await ink(3)];
    await browser.release(page);
    return result;
  };
  const [plainH, plainLine, boldH, boldLine] = await measure();
  assert.ok(boldH > plainH * 1.2, `bold ${boldH} against ${plainH}`);
  assert.equal(boldLine, plainLine);
  const mac = await measure("MacIntel");
  assert.equal(mac[2], mac[0], "macOS draws no bold");
});

test("a new size clears the canvas: rows the frame does not carry stay void", async () => {
  const page = await painted(`${ESC}[48;2;200;30;30m${ESC}[2J`, { cols: 10, rows: 3 });
  assert.deepEqual(await pixel(page, 4, 40), [200, 30, 30]);
  const frames = makeFrames({ cols: 12, rows: 3, steps: [{ feed: "x" }, { frame: { seq: 1, full: true } }, { feed: "y" }, { frame: { seq: 2 } }] });
  // The second frame, carrying only its changed row, arrives at a new size.
  const resized = frames[1].slice();
  new DataView(resized.buffer).setUint16(2, 14, true);
  await page.evaluate((f) => harness.feed(f), [Array.from(resized)]);
  await page.evaluate(() => harness.nextPaint());
  assert.deepEqual(await pixel(page, 4, 40), VOID);
  // The same size again re-makes nothing.
  await page.evaluate(() => {
    const ctx = harness.view.canvas.getContext("2d");
    ctx.fillStyle = "#ff00ff";
    ctx.fillRect(0, 40, 5, 5);
  });
  const again = frames[1].slice();
  new DataView(again.buffer).setUint16(2, 14, true);
  new DataView(again.buffer).setUint16(28, 0, true);
  await page.evaluate((f) => harness.feed(f), [Array.from(again)]);
  await page.evaluate(() => harness.nextPaint());
  assert.deepEqual(await pixel(page, 2, 42), [255, 0, 255]);
  await browser.release(page);
});

// A screen of everything tiles are made of: colours, attributes, wide and
// combined characters, emoji, geometry, a selection across two rows, and a
// wide character in the last two columns.
const RICH = `${ESC}[31mred ${ESC}[1;32mbold${ESC}[0m ${ESC}[3mitalic${ESC}[0m ${ESC}[4munder${ESC}[0m ${ESC}[9mstrike${ESC}[0m ${ESC}[7minv${ESC}[0m\r\n` +
  `中文字符 日本語 ${ESC}[44m背景${ESC}[0m ${ESC}[38;2;255;128;0mtrue${ESC}[0m e\u0301 a\u0308\r\n` +
  `😀 👍🏽 🇫🇷 ❤️ ┌──┬╮ ░▒▓█▀▄ ═║ \ue0b0 ${ESC}[1m┃b┃${ESC}[0m ${ESC}[8;4mhidden${ESC}[0m\r\n` +
  `${ESC}[48;5;22m${" ".repeat(8)}${ESC}[0m${ESC}[3;4m${" ".repeat(30)}end${ESC}[0m 中`;
const richFrames = () => makeFrames({ cols: 44, rows: 4, steps: [{ feed: RICH }, { select: { col: 3, row: 0 } }, { extend: { col: 9, row: 1 } }, { frame: { seq: 1, full: true } }] });
const GOHU = { family: '"Gohu", "Noto Sans Mono CJK SC", monospace', px: 16, bundled: false, face: "GohuFont uni14 Nerd Font Mono" };
const compare = async (options, frames = richFrames()) => {
  const page = await browser.page();
  const got = await page.evaluate(([f, o]) => harness.tilesAgainstDrawn(f, o), [frames.map((f) => Array.from(f)), options]);
  await browser.release(page);
  return got;
};

test("tiles paint exactly what drawing each glyph on the canvas paints, at ratios 1 and 2, first paint and copied", async () => {
  for (const ratio of [1, 2]) {
    for (const times of [1, 3]) {
      const got = await compare({ ratio, times, font: GOHU });
      assert.equal(got.tiled, true);
      assert.equal(got.diff, 0, `ratio ${ratio}, ${times} paints: first difference at ${JSON.stringify(got.first)}`);
    }
  }
  // A window moved to a screen of another ratio.
  for (const [ratioBefore, ratio] of [[1, 2], [2, 1]]) {
    const got = await compare({ ratio, ratioBefore, font: GOHU });
    assert.equal(got.diff, 0, `ratio ${ratioBefore} then ${ratio}: first difference at ${JSON.stringify(got.first)}`);
  }
  // A ratio that puts cells between device pixels draws on the canvas.
  assert.equal((await compare({ ratio: 1.5, font: GOHU })).tiled, false);
});

// Glyphs several cells wide in a cell of one, beside narrow ones: each is
// drawn whole over its neighbours, which it covers after they are put
// rather than before, so where two glyphs' edges meet the blend may round
// a level or two the other way; nothing else differs, and no glyph's ink is
// kept in a neighbour's tile.
test("glyphs wider than their cell are drawn whole over their neighbours", async () => {
  // Then the narrow ones alone, from the tiles made beside the wide ones.
  const frames = makeFrames({ cols: 20, rows: 2, steps: [
    { feed: `\ufdfda\u2e3bb\u2e3bc x\r\n${ESC}[1mmmm www${ESC}[0m` }, { frame: { seq: 1, full: true } },
    { feed: `${ESC}[H${ESC}[2Kxa b  c` }, { frame: { seq: 2 } },
  ] });
  for (const ratio of [1, 2]) {
    const got = await compare({ ratio, times: 2, font: GOHU, tolerance: 2 }, frames);
    assert.equal(got.diff, 0, `ratio ${ratio}: largest difference ${got.most} first at ${JSON.stringify(got.first)}`);
  }
});

// Cells of 9 × 18 pixels: a page of 161 pixels holds no tile (each is
// painted afresh), one of 162 a single narrow tile, 163 one with room to
// spare; pages of 2,000 pixels fill up within a row of the screen, so
// pages are emptied mid-paint; the page's own bound holds the screen.
test("an atlas that fills up empties its oldest page and still paints every cell right", async () => {
  for (const [pagePixels, pages] of [[161, 2], [162, 2], [163, 2], [2000, 2], [2000, 4], [1 << 19, 8]]) {
    const got = await compare({ ratio: 1, times: 3, font: GOHU, pagePixels, pages });
    assert.equal(got.diff, 0, `${pages} pages of ${pagePixels}: first difference at ${JSON.stringify(got.first)}`);
    if (pagePixels >= 162 && pagePixels <= 2000) assert.ok(got.evictions > 0, `${pages} pages of ${pagePixels} emptied none`);
    if (pagePixels === 1 << 19) assert.equal(got.evictions, 0);
  }
});

test("a font or size change drops the tiles of the font before", async () => {
  for (const restyle of [{ ...GOHU, family: "monospace" }, { ...GOHU, px: 20 }, { ...GOHU, family: '"DejaVu Serif", serif' }]) {
    const got = await compare({ ratio: 1, times: 2, font: GOHU, restyle });
    assert.equal(got.diff, 0, `after ${JSON.stringify(restyle)}: first difference at ${JSON.stringify(got.first)}`);
  }
});
