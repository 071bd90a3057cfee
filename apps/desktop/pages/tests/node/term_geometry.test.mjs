import { test } from "node:test";
import assert from "node:assert/strict";
import { drawGeometry, isGeometry } from "../../term/geometry.js";

// The character drawn into a w × h cell at the origin, as rows of "#" and ".".
function paint(p, w = 9, h = 18) {
  const px = Array.from({ length: h }, () => Array(w).fill("."));
  const drawn = drawGeometry((x, y, rw, rh) => {
    for (let j = y; j < y + rh; j++) for (let i = x; i < x + rw; i++) if (j >= 0 && j < h && i >= 0 && i < w) px[j][i] = "#";
  }, p, 0, 0, w, h);
  return drawn ? px.map((r) => r.join("")) : null;
}

const filledRows = (rows) => rows.flatMap((r, i) => (r.includes("#") ? [i] : []));
const filledCols = (rows) => [...rows[0]].flatMap((_, i) => (rows.some((r) => r[i] === "#") ? [i] : []));

test("lines at cell 9 × 18: light is 1 pixel, heavy 2, double two light lines", () => {
  assert.deepEqual(filledRows(paint(0x2500)), [9]);
  assert.equal(paint(0x2500)[9], "#########");
  assert.deepEqual(filledCols(paint(0x2502)), [4]);
  assert.deepEqual(filledRows(paint(0x2501)), [8, 9]);
  assert.deepEqual(filledCols(paint(0x2503)), [3, 4]);
  assert.deepEqual(filledRows(paint(0x2550)), [7, 11]);
  assert.deepEqual(filledCols(paint(0x2551)), [2, 6]);
});

test("corners, tees and the cross reach the cell edges and meet at the centre", () => {
  const corner = paint(0x250c);
  assert.deepEqual(corner.slice(8, 11), [".........", "....#####", "....#...."]);
  assert.equal(corner[17], "....#....");
  assert.equal(corner[0], ".........");
  const cross = paint(0x253c);
  assert.equal(cross[9], "#########");
  assert.ok(cross.every((r) => r[4] === "#"));
  // The double corner is a heavy single one.
  assert.deepEqual(paint(0x2554), paint(0x250f));
  assert.deepEqual(filledRows(paint(0x250f)).slice(0, 2), [8, 9]);
});

test("block elements", () => {
  const lower = paint(0x2584);
  assert.deepEqual(filledRows(lower), [9, 10, 11, 12, 13, 14, 15, 16, 17]);
  assert.deepEqual(filledRows(paint(0x2580)), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual(filledCols(paint(0x258c)), [0, 1, 2, 3]);
  assert.deepEqual(filledCols(paint(0x2590)), [4, 5, 6, 7, 8]);
  assert.deepEqual(filledRows(paint(0x2594)), [0, 1]);
  assert.deepEqual(filledRows(paint(0x2581)), [16, 17]);
  assert.deepEqual(filledCols(paint(0x258f)), [0]);
  assert.deepEqual(filledCols(paint(0x258e)), [0, 1]);
  assert.deepEqual(filledCols(paint(0x258d)), [0, 1, 2]);
  const whole = Array(18).fill("#########");
  assert.deepEqual(paint(0x2588), whole);
  assert.deepEqual(paint(0x2582), whole, "a block without a rule of its own fills the cell");
});

test("shades are checkerboards of 3, 2 and 1 pixel squares cut at the edges", () => {
  const light = paint(0x2591);
  assert.deepEqual(light.slice(0, 4), ["###...###", "###...###", "###...###", "...###..."]);
  assert.deepEqual(paint(0x2592).slice(0, 3), ["##..##..#", "##..##..#", "..##..##."]);
  assert.deepEqual(paint(0x2593).slice(0, 2), ["#.#.#.#.#", ".#.#.#.#."]);
});

test("solid triangles fill from the base to a tip in the middle row", () => {
  const right = paint(0xe0b0);
  assert.equal(right[0], "#........");
  assert.equal(right[9], "#########");
  assert.equal(right[17], "#........");
  assert.equal(right[4], "####.....");
  const left = paint(0x25c0);
  assert.equal(left[4], ".....####");
  assert.deepEqual(paint(0x25b6), right);
});

test("rounded corners join their two edges through an arc", () => {
  const r = paint(0x256d);
  assert.match(r[9], /#$/, "reaches the right edge on the centre row");
  assert.match(r[17], /^....#/, "reaches the bottom edge in the centre column");
  assert.equal(r[0], ".........");
  // Every filled pixel touches another one: the line is unbroken.
  for (const p of [0x256d, 0x256e, 0x256f, 0x2570]) {
    const g = paint(p);
    const on = (x, y) => g[y]?.[x] === "#";
    for (let y = 0; y < 18; y++)
      for (let x = 0; x < 9; x++)
        if (on(x, y)) assert.ok([-1, 0, 1].some((dx) => [-1, 0, 1].some((dy) => (dx || dy) && on(x + dx, y + dy))), `${p.toString(16)} at ${x},${y}`);
  }
});

test("other box-drawing characters come from the font", () => {
  assert.equal(paint(0x2504), null);
  assert.equal(isGeometry(0x2504), false);
  assert.equal(isGeometry(0x2573), false);
  assert.equal(isGeometry(0x259f), true);
  assert.equal(isGeometry(0x41), false);
});
