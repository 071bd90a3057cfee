import { test, after } from "node:test";
import assert from "node:assert/strict";
import { fontFields, measureCell, tableCell, DEFAULT_FAMILY } from "../../term/fonts.js";

// A measuring canvas whose text metrics the test chooses.
let metrics = { advance: 8.4, ascent: 11, descent: -3 };
globalThis.OffscreenCanvas = class {
  getContext() {
    return {
      font: "",
      measureText: (t) => ({ width: metrics.advance * t.length, fontBoundingBoxAscent: metrics.ascent, fontBoundingBoxDescent: metrics.descent }),
    };
  }
};
after(() => delete globalThis.OffscreenCanvas);

const measure = (face, px, bundled, mac) => measureCell({ family: DEFAULT_FAMILY, ...fontFields(DEFAULT_FAMILY, px, bundled, face, mac) }, null, mac);

test("on macOS the ratios decide the height and baseline whatever the browser says", () => {
  metrics = { advance: 8.4, ascent: 99, descent: 99 };
  assert.deepEqual(measure(undefined, 14, true, true), { cw: 8, ch: 17, base: 13 });
  assert.deepEqual(measure(undefined, 10, true, true), { cw: 8, ch: 12, base: 9 });
  assert.deepEqual(measure(undefined, 36, true, true), { cw: 8, ch: 43, base: 34 });
  assert.deepEqual(measure("Menlo", 20, false, true), { cw: 8, ch: 25, base: 19 });
  metrics = { advance: 8.4, ascent: 15.4, descent: -4.2 };
  assert.deepEqual(measure("Cascadia Mono", 14, false, true), { cw: 8, ch: 20, base: 15 }, "no ratio: the browser's metrics");
  assert.deepEqual(fontFields(DEFAULT_FAMILY, 14, false, "Consolas", true).em, null);
  assert.deepEqual(fontFields(DEFAULT_FAMILY, 14, true, undefined, false), { family: DEFAULT_FAMILY, px: 14, bundled: true, face: "", em: null });
});

test("elsewhere the cell table answers for its faces and sizes; the built-in face is measured", () => {
  metrics = { advance: 3, ascent: 30, descent: -30 };
  assert.deepEqual(measure("Consolas", 14, false, false), { cw: 8, ch: 18, base: 13 });
  assert.deepEqual(measure("consolas", 40, false, false), { cw: 6, ch: 61, base: 30 }, "outside 10 to 36 it is measured");
  assert.deepEqual(measure(undefined, 14, true, false), { cw: 6, ch: 61, base: 30 });
});

test("a measured advance of 0 falls back to three fifths of the size, and never below 6", () => {
  metrics = { advance: 0, ascent: 0, descent: 0 };
  assert.deepEqual(measure(undefined, 14, true, false), { cw: 9, ch: 15, base: 11 });
  assert.deepEqual(measure(undefined, 8, true, false).cw, 6);
  metrics = { advance: 8.5, ascent: 12.5, descent: -2.5 };
  assert.deepEqual(measure(undefined, 14, true, false), { cw: 9, ch: 17, base: 13 }, "halves round up");
});

test("the cell table's telling rows, and every face growing with the size", () => {
  const telling = {
    "GohuFont uni14 Nerd Font Mono": { 10: [6, 11, 8], 14: [8, 16, 12], 20: [11, 23, 17], 28: [16, 32, 24], 36: [21, 40, 30] },
    "Cascadia Mono": { 10: [6, 14, 11], 14: [8, 19, 15], 20: [12, 28, 22], 28: [16, 38, 30], 36: [21, 48, 39] },
    "Cascadia Code": { 10: [6, 14, 11], 14: [8, 19, 15], 20: [12, 28, 22], 28: [16, 38, 30], 36: [21, 48, 39] },
    Consolas: { 10: [5, 13, 9], 14: [8, 18, 13], 20: [11, 24, 18], 28: [15, 34, 26], 36: [20, 43, 33] },
    "Lucida Console": { 10: [6, 11, 8], 14: [8, 15, 11], 20: [12, 21, 16], 28: [17, 29, 22], 36: [22, 37, 28] },
    "Courier New": { 10: [6, 13, 9], 14: [8, 18, 13], 20: [12, 23, 17], 28: [17, 32, 23], 36: [22, 40, 29] },
  };
  for (const [face, rows] of Object.entries(telling)) {
    for (const [px, [cw, ch, base]] of Object.entries(rows)) assert.deepEqual(tableCell(face, Number(px)), { cw, ch, base }, `${face} ${px}`);
    for (let px = 11; px <= 36; px++) {
      const a = tableCell(face, px - 1), b = tableCell(face, px);
      assert.ok(b.cw >= a.cw && b.ch >= a.ch && b.base >= a.base && b.base < b.ch, `${face} grows at ${px}`);
    }
    assert.equal(tableCell(face, 9), null);
    assert.equal(tableCell(face, 37), null);
  }
});
