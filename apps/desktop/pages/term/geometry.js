// Box-drawing characters, block elements and solid triangles drawn as
// rectangles computed from the cell, so that lines meet across cells whatever
// the font. Everything goes through `fill(x, y, w, h, alpha)` in CSS pixels;
// alpha, given only for the shades, is the share of the foreground colour.

const div = (a, b) => Math.trunc(a / b);

// Arms of each line-drawing character: up, down, right, left.
const U = 1, D = 2, R = 4, L = 8;
const LIGHT_ARMS = new Map([
  [0x250c, D | R], [0x2510, D | L], [0x2514, U | R], [0x2518, U | L],
  [0x251c, U | D | R], [0x2524, U | D | L], [0x252c, D | R | L], [0x2534, U | R | L], [0x253c, U | D | R | L],
]);
const HEAVY_ARMS = new Map([
  [0x250f, D | R], [0x2513, D | L], [0x2517, U | R], [0x251b, U | L],
  [0x2523, U | D | R], [0x252b, U | D | L], [0x2533, D | R | L], [0x253b, U | R | L], [0x254b, U | D | R | L],
  // The double corners are drawn as heavy single ones.
  [0x2554, D | R], [0x2557, D | L], [0x255a, U | R], [0x255d, U | L],
]);
const ROUNDED = new Set([0x256d, 0x256e, 0x256f, 0x2570]);
const RIGHT_TRIANGLES = new Set([0xe0b0, 0x25b6, 0x25b8, 0x25ba]);
const LEFT_TRIANGLES = new Set([0xe0b2, 0x25c0, 0x25c2, 0x25c4]);

// True when `p` is drawn as geometry rather than taken from the font.
export function isGeometry(p) {
  if (p >= 0x2580 && p <= 0x259f) return true;
  if (p === 0x2500 || p === 0x2501 || p === 0x2502 || p === 0x2503 || p === 0x2550 || p === 0x2551) return true;
  return LIGHT_ARMS.has(p) || HEAVY_ARMS.has(p) || ROUNDED.has(p) || RIGHT_TRIANGLES.has(p) || LEFT_TRIANGLES.has(p);
}

// Draws `p` over the cell (x, y, w, h); answers false, drawing nothing, when
// `p` is not one of the characters drawn as geometry.
export function drawGeometry(fill, p, x, y, w, h) {
  if (!isGeometry(p)) return false;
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
  const arms = (set, k) => {
    if (set & U) vline(y, cy + div(k, 2), cx, k);
    if (set & D) vline(cy - div(k, 2), y + h, cx, k);
    if (set & R) hline(cx - div(k, 2), x + w, cy, k);
    if (set & L) hline(x, cx + div(k, 2), cy, k);
  };

  switch (p) {
    case 0x2500: hline(x, x + w, cy, t); return true;
    case 0x2502: vline(y, y + h, cx, t); return true;
    case 0x2501: hline(x, x + w, cy, T); return true;
    case 0x2503: vline(y, y + h, cx, T); return true;
    case 0x2550: hline(x, x + w, cy - t - 1, t); hline(x, x + w, cy + t + 1, t); return true;
    case 0x2551: vline(y, y + h, cx - t - 1, t); vline(y, y + h, cx + t + 1, t); return true;
  }
  if (LIGHT_ARMS.has(p)) return arms(LIGHT_ARMS.get(p), t), true;
  if (HEAVY_ARMS.has(p)) return arms(HEAVY_ARMS.get(p), T), true;
  if (ROUNDED.has(p)) return rounded(fill, p, x, y, w, h, cx, cy, t, hline, vline), true;
  if (RIGHT_TRIANGLES.has(p) || LEFT_TRIANGLES.has(p)) return triangle(fill, RIGHT_TRIANGLES.has(p), x, y, w, h), true;
  return block(fill, p, x, y, w, h), true;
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
