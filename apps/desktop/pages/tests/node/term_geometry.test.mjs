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
  assert.deepEqual(filledRows(paint(0x250f)).slice(0, 2), [8, 9]);
});

test("double corners and junctions are two rails that turn into each other", () => {
  // ╔ ╬ ╠ at 9 × 18: rails at 2 and 6 across, 7 and 11 down.
  const rails = "..#...#..", gap = ".........";
  assert.deepEqual(paint(0x2554).slice(6, 13), [gap, "..#######", "..#......", "..#......", "..#......", "..#...###", rails]);
  assert.deepEqual(paint(0x256c).slice(6, 13), [rails, "###...###", gap, gap, gap, "###...###", rails]);
  assert.deepEqual(paint(0x2560).slice(6, 13), [rails, "..#...###", "..#......", "..#......", "..#......", "..#...###", rails]);
  // Mixed single and double: ╒ (single down, double right), ╪ and ╫ cross.
  assert.deepEqual(paint(0x2552).slice(7, 12), ["....#####", "....#....", "....#....", "....#....", "....#####"]);
  assert.ok(paint(0x256a).every((r) => r[4] === "#"), "╪'s single line crosses both rails");
  assert.equal(paint(0x256b)[9], "#########", "╫'s single line crosses both rails");
});

// The pixels a character puts on each edge of its cell: where it meets the
// neighbouring cell.
function edges(p, w, h) {
  const g = paint(p, w, h);
  return { up: g[0], down: g[h - 1], left: g.map((r) => r[0]).join(""), right: g.map((r) => r[w - 1]).join("") };
}

test("every box-drawing character is geometry whose arms meet the next cell's at any size", () => {
  const none = (n) => ".".repeat(n);
  for (const [w, h] of [[9, 18], [7, 15], [8, 17], [13, 27], [18, 36], [26, 54]]) {
    // What an arm of each weight (none, light, heavy, double) puts on the edge.
    const across = [none(w), edges(0x2502, w, h).up, edges(0x2503, w, h).up, edges(0x2551, w, h).up];
    const down = [none(h), edges(0x2500, w, h).left, edges(0x2501, w, h).left, edges(0x2550, w, h).left];
    for (let p = 0x2500; p <= 0x257f; p++) {
      const name = `U+${p.toString(16)} at ${w}×${h}`;
      assert.ok(isGeometry(p), name);
      const g = paint(p, w, h);
      assert.ok(g.some((r) => r.includes("#")), `${name} draws`);
      const arms = ARM_WEIGHTS.get(p);
      if (!arms) continue;
      const e = edges(p, w, h);
      assert.equal(e.up, across[arms[0]], `${name} up`);
      assert.equal(e.down, across[arms[1]], `${name} down`);
      assert.equal(e.left, down[arms[2]], `${name} left`);
      assert.equal(e.right, down[arms[3]], `${name} right`);
    }
  }
});

// The arm weights (up, down, left, right: 0 none, 1 light, 2 heavy, 3 double)
// read from the characters' Unicode names, for the characters made of arms.
const ARM_WEIGHTS = new Map(
  Object.entries({
    "─": "0011", "━": "0022", "│": "1100", "┃": "2200", "┌": "0101", "┍": "0102", "┎": "0201", "┏": "0202",
    "┐": "0110", "┑": "0120", "┒": "0210", "┓": "0220", "└": "1001", "┕": "1002", "┖": "2001", "┗": "2002",
    "┘": "1010", "┙": "1020", "┚": "2010", "┛": "2020", "├": "1101", "┝": "1102", "┞": "2101", "┟": "1201",
    "┠": "2201", "┡": "2102", "┢": "1202", "┣": "2202", "┤": "1110", "┥": "1120", "┦": "2110", "┧": "1210",
    "┨": "2210", "┩": "2120", "┪": "1220", "┫": "2220", "┬": "0111", "┭": "0121", "┮": "0112", "┯": "0122",
    "┰": "0211", "┱": "0221", "┲": "0212", "┳": "0222", "┴": "1011", "┵": "1021", "┶": "1012", "┷": "1022",
    "┸": "2011", "┹": "2021", "┺": "2012", "┻": "2022", "┼": "1111", "┽": "1121", "┾": "1112", "┿": "1122",
    "╀": "2111", "╁": "1211", "╂": "2211", "╃": "2121", "╄": "2112", "╅": "1221", "╆": "1212", "╇": "2122",
    "╈": "1222", "╉": "2221", "╊": "2212", "╋": "2222", "═": "0033", "║": "3300", "╒": "0103", "╓": "0301",
    "╔": "0303", "╕": "0130", "╖": "0310", "╗": "0330", "╘": "1003", "╙": "3001", "╚": "3003", "╛": "1030",
    "╜": "3010", "╝": "3030", "╞": "1103", "╟": "3301", "╠": "3303", "╡": "1130", "╢": "3310", "╣": "3330",
    "╤": "0133", "╥": "0311", "╦": "0333", "╧": "1033", "╨": "3011", "╩": "3033", "╪": "1133", "╫": "3311",
    "╬": "3333", "╴": "0010", "╵": "1000", "╶": "0001", "╷": "0100", "╸": "0020", "╹": "2000", "╺": "0002",
    "╻": "0200", "╼": "0012", "╽": "1200", "╾": "0021", "╿": "2100",
  }).map(([c, arms]) => [c.codePointAt(0), [...arms].map(Number)]),
);

test("block elements: eighths from their own edge, halves that meet, quadrants", () => {
  const rows = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);
  // Lower eighths U+2581-U+2588 at an 18-pixel cell: round(18 k / 8) rows from the bottom.
  const lower = [2, 5, 7, 9, 11, 14, 16, 18];
  lower.forEach((k, i) => assert.deepEqual(filledRows(paint(0x2581 + i)), rows(18 - k, 18), `lower ${i + 1}/8`));
  assert.deepEqual(paint(0x2582).slice(13), Array(5).fill("#########"), "▂ fills only the lowest quarter");
  assert.equal(paint(0x2582)[12], ".........");
  // Left eighths U+2589 (7/8) to U+258F (1/8) at a 9-pixel cell.
  const left = [8, 7, 6, 5, 3, 2, 1];
  left.forEach((k, i) => assert.deepEqual(filledCols(paint(0x2589 + i)), rows(0, k), `left ${7 - i}/8`));
  assert.deepEqual(filledRows(paint(0x2580)), rows(0, 9));
  assert.deepEqual(filledCols(paint(0x2590)), rows(5, 9), "the right half starts where the left one ends");
  assert.deepEqual(filledRows(paint(0x2594)), [0, 1]);
  assert.deepEqual(filledCols(paint(0x2595)), [8]);
  const whole = Array(18).fill("#########");
  assert.deepEqual(paint(0x2588), whole);

  const top = "#####....", bottom = ".....####";
  const quadrant = (p, up, down) => {
    const g = paint(p);
    assert.ok(g.slice(0, 9).every((r) => r === up), `${p.toString(16)} top`);
    assert.ok(g.slice(9).every((r) => r === down), `${p.toString(16)} bottom`);
  };
  const none = ".........", all = "#########";
  quadrant(0x2596, none, top);
  quadrant(0x2597, none, bottom);
  quadrant(0x2598, top, none);
  quadrant(0x2599, top, all);
  quadrant(0x259a, top, bottom);
  quadrant(0x259b, all, top);
  quadrant(0x259c, all, bottom);
  quadrant(0x259d, bottom, none);
  quadrant(0x259e, bottom, top);
  quadrant(0x259f, bottom, all);
});

test("every block element covers the cell the same way at odd sizes", () => {
  // Complementary pairs share no pixel and leave none out.
  const pairs = [[0x2580, 0x2584], [0x258c, 0x2590], [0x2594, 0x2587], [0x2589, 0x2595], [0x259a, 0x259e], [0x2596, 0x259c]];
  for (const [w, h] of [[7, 15], [8, 17], [13, 27]]) {
    for (const [a, b] of pairs) {
      const ga = paint(a, w, h), gb = paint(b, w, h);
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++)
          assert.notEqual(ga[y][x] === "#", gb[y][x] === "#", `${a.toString(16)}/${b.toString(16)} at ${w}×${h} ${x},${y}`);
    }
  }
});

test("shades cover the cell at a quarter, a half and three quarters", () => {
  for (const [p, share] of [[0x2591, 0.25], [0x2592, 0.5], [0x2593, 0.75]]) {
    const calls = [];
    drawGeometry((x, y, w, h, alpha) => calls.push([x, y, w, h, alpha]), p, 3, 4, 9, 18);
    assert.deepEqual(calls, [[3, 4, 9, 18, share]], p.toString(16));
  }
  const solid = [];
  drawGeometry((...a) => solid.push(a), 0x2588, 0, 0, 9, 18);
  assert.deepEqual(solid, [[0, 0, 9, 18]], "solid blocks give no alpha");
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

test("dashes and diagonals are geometry too; text is not", () => {
  assert.equal(paint(0x2504)[9], "##.##.##.", "three dashes of a light line");
  assert.deepEqual(filledRows(paint(0x2505)), [8, 9]);
  assert.equal(paint(0x2573)[0], "#.......#");
  assert.equal(paint(0x2573)[17], "#.......#");
  assert.equal(isGeometry(0x259f), true);
  assert.equal(isGeometry(0x41), false);
  assert.equal(isGeometry(0x25a0), false);
  assert.equal(paint(0x41), null);
});
