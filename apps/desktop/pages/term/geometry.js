// Box-drawing characters, block elements and solid triangles drawn as
// rectangles computed from the cell, so that lines meet across cells whatever
// the font. Everything goes through `fill(x, y, w, h, alpha)` in CSS pixels;
// alpha, given only for the shades, is the share of the foreground colour.

const div = (a, b) => Math.trunc(a / b);

// Arms of each box-drawing character U+2500-U+257F, four digits each: up,
// down, left, right, with 0 none, 1 light, 2 heavy, 3 double. "...." marks
// the dashes, arcs and diagonals, which have shapes of their own.
const ARMS = [
  '0011 0022 1100 2200 .... .... .... ....', // U+2500
  '.... .... .... .... 0101 0102 0201 0202', // U+2508
  '0110 0120 0210 0220 1001 1002 2001 2002', // U+2510
  '1010 1020 2010 2020 1101 1102 2101 1201', // U+2518
  '2201 2102 1202 2202 1110 1120 2110 1210', // U+2520
  '2210 2120 1220 2220 0111 0121 0112 0122', // U+2528
  '0211 0221 0212 0222 1011 1021 1012 1022', // U+2530
  '2011 2021 2012 2022 1111 1121 1112 1122', // U+2538
  '2111 1211 2211 2121 2112 1221 1212 2122', // U+2540
  '1222 2221 2212 2222 .... .... .... ....', // U+2548
  '0033 3300 0103 0301 0303 0130 0310 0330', // U+2550
  '1003 3001 3003 1030 3010 3030 1103 3301', // U+2558
  '3303 1130 3310 3330 0133 0311 0333 1033', // U+2560
  '3011 3033 1133 3311 3333 .... .... ....', // U+2568
  '.... .... .... .... 0010 1000 0001 0100', // U+2570
  '0020 2000 0002 0200 0012 1200 0021 2100', // U+2578
].join(' ').split(' ');
const NONE = 0, LIGHT = 1, HEAVY = 2, DOUBLE = 3;
const DASHES = new Map([
  // code point: [pieces, heavy, vertical]
  [0x2504, [3, false, false]], [0x2505, [3, true, false]], [0x2506, [3, false, true]], [0x2507, [3, true, true]],
  [0x2508, [4, false, false]], [0x2509, [4, true, false]], [0x250a, [4, false, true]], [0x250b, [4, true, true]],
  [0x254c, [2, false, false]], [0x254d, [2, true, false]], [0x254e, [2, false, true]], [0x254f, [2, true, true]],
]);
const ROUNDED = new Set([0x256d, 0x256e, 0x256f, 0x2570]);
const RIGHT_TRIANGLES = new Set([0xe0b0, 0x25b6, 0x25b8, 0x25ba]);
const LEFT_TRIANGLES = new Set([0xe0b2, 0x25c0, 0x25c2, 0x25c4]);

// True when `p` is drawn as geometry rather than taken from the font.
export function isGeometry(p) {
  return (p >= 0x2500 && p <= 0x259f) || RIGHT_TRIANGLES.has(p) || LEFT_TRIANGLES.has(p);
}

// Draws `p` over the cell (x, y, w, h); answers false, drawing nothing, when
// `p` is not one of the characters drawn as geometry.
export function drawGeometry(fill, p, x, y, w, h) {
  if (!isGeometry(p)) return false;
  if (p >= 0x2580 && p <= 0x259f) return block(fill, p, x, y, w, h), true;
  if (RIGHT_TRIANGLES.has(p) || LEFT_TRIANGLES.has(p)) return triangle(fill, RIGHT_TRIANGLES.has(p), x, y, w, h), true;
  const cx = x + div(w, 2);
  const cy = y + div(h, 2);
  const t = Math.max(1, div(Math.min(w, h), 10));
  const T = Math.max(2, div(Math.min(w, h), 6));
  const hline = (x0, x1, m, k) => {
    if (x1 < x0) [x0, x1] = [x1, x0];
    k = Math.max(1, k);
    if (x1 > x0) fill(x0, m - div(k, 2), x1 - x0, k);
  };
  const vline = (y0, y1, m, k) => {
    if (y1 < y0) [y0, y1] = [y1, y0];
    k = Math.max(1, k);
    if (y1 > y0) fill(m - div(k, 2), y0, k, y1 - y0);
  };
  if (ROUNDED.has(p)) return rounded(fill, p, x, y, w, h, cx, cy, t, hline, vline), true;
  if (DASHES.has(p)) {
    const [n, heavy, vertical] = DASHES.get(p);
    dashes(n, vertical ? y : x, vertical ? h : w, (a, b) =>
      vertical ? vline(a, b, cx, heavy ? T : t) : hline(a, b, cy, heavy ? T : t));
    return true;
  }
  if (p >= 0x2571 && p <= 0x2573) return diagonals(fill, p, x, y, w, h, t), true;
  const [up, down, left, right] = [...ARMS[p - 0x2500]].map(Number);
  lines(up, down, left, right, { x, y, w, h, cx, cy, t, T, hline, vline });
  return true;
}

// The lines of one character from the weights of its four arms. Double lines
// are two light rails at centre ± g, the same as ═ and ║. Every arm reaches
// the cell's edge, so lines meet those of the next cell at any size; at the
// centre each arm runs on until it covers what it meets: a single line runs
// across the other direction's line (or to the near rail of a double line
// that goes on, or to its far rail where the double line ends here), and a
// double line's rails turn into those of the other direction's double arms,
// the outer rail of a corner going round the inner one.
function lines(up, down, left, right, c) {
  const { x, y, w, h, cx, cy, t, T, hline, vline } = c;
  const g = t + 1;
  const k = (weight) => (weight === HEAVY ? T : t);
  // The span [from, to) a line of thickness k at m covers across its length.
  const lo = (m, kk) => m - div(kk, 2);
  const hi = (m, kk) => m - div(kk, 2) + kk;
  const hMax = Math.max(left && left !== DOUBLE ? k(left) : 0, right && right !== DOUBLE ? k(right) : 0);
  const vMax = Math.max(up && up !== DOUBLE ? k(up) : 0, down && down !== DOUBLE ? k(down) : 0);
  const hDouble = left === DOUBLE || right === DOUBLE, vDouble = up === DOUBLE || down === DOUBLE;
  const hThrough = left === DOUBLE && right === DOUBLE, vThrough = up === DOUBLE && down === DOUBLE;

  // How far a single vertical arm runs into the centre: its end below (for
  // the up arm) and its start above (for the down arm).
  const vSingleEnds = (kk) => {
    if (hThrough && up && down) return [cy, cy];  // ╪ crosses both rails
    if (hThrough) return [hi(cy - g, t), lo(cy + g, t)];
    if (hDouble) return [hi(cy + g, t), lo(cy - g, t)];
    const cover = Math.max(kk, hMax);
    return [hi(cy, cover), lo(cy, cover)];
  };
  const hSingleEnds = (kk) => {
    if (vThrough && left && right) return [cx, cx];  // ╫
    if (vThrough) return [hi(cx - g, t), lo(cx + g, t)];
    if (vDouble) return [hi(cx + g, t), lo(cx - g, t)];
    const cover = Math.max(kk, vMax);
    return [hi(cx, cover), lo(cx, cover)];
  };
  if (up && up !== DOUBLE) vline(y, vSingleEnds(k(up))[0], cx, k(up));
  if (down && down !== DOUBLE) vline(vSingleEnds(k(down))[1], y + h, cx, k(down));
  if (left && left !== DOUBLE) hline(x, hSingleEnds(k(left))[0], cy, k(left));
  if (right && right !== DOUBLE) hline(hSingleEnds(k(right))[1], x + w, cy, k(right));

  // Rails of a double vertical arm: where each stops at the centre.
  const single = hMax ? hi(cy, hMax) : cy + div(t, 2) + 1;
  const singleTop = hMax ? lo(cy, hMax) : cy - div(t, 2) - 1;
  if (up === DOUBLE) {
    const railEnd = (own, away) => {
      if (own === DOUBLE) return hi(cy - g, t);       // turns into that side's top rail
      if (down === DOUBLE) return cy;                 // goes on down
      if (away === DOUBLE) return hi(cy + g, t);      // the outer rail of a corner
      return single;
    };
    vline(y, railEnd(left, right), cx - g, t);
    vline(y, railEnd(right, left), cx + g, t);
  }
  if (down === DOUBLE) {
    const railStart = (own, away) => {
      if (own === DOUBLE) return lo(cy + g, t);
      if (up === DOUBLE) return cy;
      if (away === DOUBLE) return lo(cy - g, t);
      return singleTop;
    };
    vline(railStart(left, right), y + h, cx - g, t);
    vline(railStart(right, left), y + h, cx + g, t);
  }
  const vsingle = vMax ? hi(cx, vMax) : cx + div(t, 2) + 1;
  const vsingleLeft = vMax ? lo(cx, vMax) : cx - div(t, 2) - 1;
  if (left === DOUBLE) {
    const railEnd = (own, away) => {
      if (own === DOUBLE) return hi(cx - g, t);
      if (right === DOUBLE) return cx;
      if (away === DOUBLE) return hi(cx + g, t);
      return vsingle;
    };
    hline(x, railEnd(up, down), cy - g, t);
    hline(x, railEnd(down, up), cy + g, t);
  }
  if (right === DOUBLE) {
    const railStart = (own, away) => {
      if (own === DOUBLE) return lo(cx + g, t);
      if (left === DOUBLE) return cx;
      if (away === DOUBLE) return lo(cx - g, t);
      return vsingleLeft;
    };
    hline(railStart(up, down), x + w, cy - g, t);
    hline(railStart(down, up), x + w, cy + g, t);
  }
}

// n dashes along [from, from + length): each piece of the cell holds one dash
// and a gap of a third of the piece, at least one pixel, centred, so dashes
// of neighbouring cells are spaced alike.
function dashes(n, from, length, line) {
  for (let i = 0; i < n; i++) {
    const a = from + Math.round((length * i) / n), b = from + Math.round((length * (i + 1)) / n);
    const gap = Math.max(1, Math.round((b - a) / 3));
    const s = a + div(gap, 2), e = b - (gap - div(gap, 2));
    line(s, Math.max(s + 1, e));
  }
}

// ╱ ╲ ╳: squares of side t along the cell's diagonals, corner to corner.
function diagonals(fill, p, x, y, w, h, t) {
  const steps = Math.max(w, h) * 2;
  for (let i = 0; i <= steps; i++) {
    const px = x + Math.round(((w - t) * i) / steps), py = (u) => y + Math.round(((h - t) * u) / steps);
    if (p !== 0x2572) fill(px, py(steps - i), t, t);
    if (p !== 0x2571) fill(px, py(i), t, t);
  }
}

// The quadrants of U+2596-U+259F, as bits: upper left, upper right, lower
// left, lower right.
const UL = 1, UR = 2, LL = 4, LR = 8;
const QUADRANTS = [LL, LR, UL, UL | LL | LR, UL | LR, UL | UR | LL, UL | UR | LR, UR, UR | LL, UR | LL | LR];
// Light, medium and dark shade: the share of the foreground in the cell.
const SHADES = [0.25, 0.5, 0.75];

// Block elements U+2580-U+259F. Eighths are rounded to whole pixels from the
// cell's own edge, so bars of a sparkline line up across cells.
function block(fill, p, x, y, w, h) {
  const eighthsH = (k) => Math.max(1, Math.round((h * k) / 8));
  const eighthsW = (k) => Math.max(1, Math.round((w * k) / 8));
  // The halves: the left and lower ones are four eighths, the others the rest.
  const left = eighthsW(4), top = h - eighthsH(4);
  if (p === 0x2580) return fill(x, y, w, top);
  if (p <= 0x2588) { const k = eighthsH(p - 0x2580); return fill(x, y + h - k, w, k); }
  if (p <= 0x258f) return fill(x, y, eighthsW(0x2590 - p), h);
  if (p === 0x2590) return fill(x + left, y, w - left, h);
  if (p <= 0x2593) return fill(x, y, w, h, SHADES[p - 0x2591]);
  if (p === 0x2594) return fill(x, y, w, eighthsH(1));
  if (p === 0x2595) { const k = eighthsW(1); return fill(x + w - k, y, k, h); }
  const q = QUADRANTS[p - 0x2596];
  if (q & UL) fill(x, y, left, top);
  if (q & UR) fill(x + left, y, w - left, top);
  if (q & LL) fill(x, y + top, left, h - top);
  if (q & LR) fill(x + left, y + top, w - left, h - top);
}

function triangle(fill, right, x, y, w, h) {
  if (w < 1 || h < 1) return;
  const d = Math.max(1, div(h, 2));
  for (let p = 0; p < h; p++) {
    const width = p <= d ? Math.max(1, div(w * p, d)) : Math.max(1, div(w * (h - 1 - p), d));
    fill(right ? x : x + w - width, y + p, width, 1);
  }
}

function rounded(fill, p, x, y, w, h, cx, cy, t, hline, vline) {
  let s = div(Math.min(w, h), 2) - t;
  if (s < 2) s = 2;
  if (s > div(w, 2) - 1 && div(w, 2) > 2) s = div(w, 2) - 1;
  if (s > div(h, 2) - 1 && div(h, 2) > 2) s = div(h, 2) - 1;
  const right = x + w, bottom = y + h;
  switch (p) {
    case 0x256d: // ╭
      arc(fill, cx + s, cy + s, s, Math.PI, 1.5 * Math.PI, t);
      hline(cx + s, right, cy, t);
      vline(cy + s, bottom, cx, t);
      break;
    case 0x256e: // ╮
      arc(fill, cx - s, cy + s, s, 1.5 * Math.PI, 2 * Math.PI, t);
      hline(x, cx - s, cy, t);
      vline(cy + s, bottom, cx, t);
      break;
    case 0x256f: // ╯
      arc(fill, cx - s, cy - s, s, 0, 0.5 * Math.PI, t);
      hline(x, cx - s, cy, t);
      vline(y, cy - s, cx, t);
      break;
    default: // ╰
      arc(fill, cx + s, cy - s, s, 0.5 * Math.PI, Math.PI, t);
      hline(cx + s, right, cy, t);
      vline(y, cy - s, cx, t);
  }
}

// A quarter arc drawn as squares of side t along its path.
function arc(fill, ox, oy, s, from, to, t) {
  const span = to - from;
  const steps = Math.min(96, Math.max(16, Math.round(span * s)));
  const k = Math.max(1, t);
  for (let i = 0; i <= steps; i++) {
    const a = from + (span * i) / steps;
    fill(ox + Math.round(s * Math.cos(a)) - div(k, 2), oy + Math.round(s * Math.sin(a)) - div(k, 2), k, k);
  }
}
