// The terminal's font: the built-in face, the font fields of a renderer's
// style, and how one cell is measured.

// After the monospace faces, a CJK face (the one the app's install brings on
// Linux) for the scripts they lack, so those are not left to whichever face
// the system's fallback picks, or to boxes.
export const DEFAULT_FAMILY = '"Gohu", ui-monospace, Menlo, Consolas, "Noto Sans Mono CJK SC", monospace';
export const DEFAULT_PX = 14;
// The settings' name of the built-in face.
export const BUILT_IN_FACE = "GohuFont uni14 Nerd Font Mono";

// Ascent and descent as fractions of the size, used on macOS, where the
// browser's text metrics of these faces are not what their glyphs fill.
const EM = new Map([
  ["gohu", [0.9448, 0.2109]],
  ["menlo", [0.9282, 0.2358]],
  ["sf mono", [0.9668, 0.2109]],
  ["monaco", [1, 0.25]],
  ["jetbrains mono", [1.02, 0.3]],
  ["fira code", [0.9231, 0.3077]],
  ["courier new", [0.8325, 0.3003]],
]);

// Cell width, cell height and baseline of the common monospace faces
// elsewhere than on macOS, one entry for each size from 10 to 36 pixels, so a
// face gets the same grid whatever the browser measures. Between the sizes
// 10, 14, 20, 28 and 36 the widths follow each face's advance and the heights
// and baselines grow linearly from one of those sizes to the next.
const CASCADIA = [[6, 14, 11], [6, 15, 12], [7, 17, 13], [8, 18, 14], [8, 19, 15], [9, 21, 16], [9, 22, 17], [10, 24, 19], [10, 25, 20], [11, 27, 21], [12, 28, 22], [12, 29, 23], [13, 31, 24], [13, 32, 25], [14, 33, 26], [15, 34, 27], [15, 36, 28], [16, 37, 29], [16, 38, 30], [17, 39, 31], [17, 41, 32], [18, 42, 33], [19, 43, 35], [19, 44, 36], [20, 46, 37], [20, 47, 38], [21, 48, 39]];
const CELLS = new Map([
  ["gohufont uni14 nerd font mono", [[6, 11, 8], [6, 12, 9], [7, 14, 10], [7, 15, 11], [8, 16, 12], [9, 17, 13], [9, 18, 14], [10, 20, 15], [10, 21, 15], [11, 22, 16], [11, 23, 17], [12, 24, 18], [13, 25, 19], [13, 26, 20], [14, 28, 21], [14, 29, 21], [15, 30, 22], [15, 31, 23], [16, 32, 24], [17, 33, 25], [17, 34, 26], [18, 35, 26], [18, 36, 27], [19, 37, 28], [19, 38, 29], [20, 39, 29], [21, 40, 30]]],
  ["cascadia mono", CASCADIA],
  ["cascadia code", CASCADIA],
  ["consolas", [[5, 13, 9], [6, 14, 10], [7, 16, 11], [7, 17, 12], [8, 18, 13], [8, 19, 14], [9, 20, 15], [9, 21, 16], [10, 22, 16], [10, 23, 17], [11, 24, 18], [11, 25, 19], [12, 27, 20], [13, 28, 21], [13, 29, 22], [14, 30, 23], [14, 32, 24], [15, 33, 25], [15, 34, 26], [16, 35, 27], [16, 36, 28], [17, 37, 29], [17, 39, 30], [18, 40, 30], [19, 41, 31], [19, 42, 32], [20, 43, 33]]],
  ["lucida console", [[6, 11, 8], [7, 12, 9], [7, 13, 10], [8, 14, 10], [8, 15, 11], [9, 16, 12], [10, 17, 13], [10, 18, 14], [11, 19, 14], [11, 20, 15], [12, 21, 16], [13, 22, 17], [13, 23, 18], [14, 24, 18], [14, 25, 19], [15, 26, 20], [16, 27, 21], [16, 28, 21], [17, 29, 22], [17, 30, 23], [18, 31, 24], [19, 32, 24], [19, 33, 25], [20, 34, 26], [20, 35, 27], [21, 36, 27], [22, 37, 28]]],
  ["courier new", [[6, 13, 9], [7, 14, 10], [7, 16, 11], [8, 17, 12], [8, 18, 13], [9, 19, 14], [10, 20, 14], [10, 21, 15], [11, 21, 16], [11, 22, 16], [12, 23, 17], [13, 24, 18], [13, 25, 19], [14, 26, 19], [14, 28, 20], [15, 29, 21], [16, 30, 22], [16, 31, 22], [17, 32, 23], [17, 33, 24], [18, 34, 25], [19, 35, 25], [19, 36, 26], [20, 37, 27], [20, 38, 28], [21, 39, 28], [22, 40, 29]]],
]);

// The table's entry for a face and size, or null.
export function tableCell(face, px) {
  const entry = CELLS.get(String(face).toLowerCase())?.[px - 10];
  return entry ? { cw: entry[0], ch: entry[1], base: entry[2] } : null;
}

// The font fields of a renderer's style from a font record.
export function fontFields(family, px, bundled, face, mac) {
  bundled = bundled === true;
  face = face ?? "";
  const em = mac ? (EM.get(bundled ? "gohu" : face.toLowerCase()) ?? null) : null;
  return { family, px, bundled, face, em };
}

const round = (v) => Math.floor(v + 0.5);

// Measures one cell of the style's font on a 1 × 1 canvas.
export function measureCell(style, doc, mac) {
  let canvas;
  if (typeof OffscreenCanvas !== "undefined") canvas = new OffscreenCanvas(1, 1);
  else if (doc?.createElement) canvas = doc.createElement("canvas");
  else throw new Error("measureCell: no OffscreenCanvas and no document to measure in");
  const ctx = canvas.getContext("2d");
  const { px } = style;
  ctx.font = `${px}px ${style.family}`;
  const m = ctx.measureText("M");
  const a = ctx.measureText("MMMMMMMMMM").width / 10;
  let cw = round(a);
  if (!cw) cw = Math.floor((px * 3) / 5) + 1;
  cw = Math.max(6, cw);
  const ascent = style.em ? round(style.em[0] * px) : round(m.fontBoundingBoxAscent || 0.8 * px);
  const descent = style.em ? round(style.em[1] * px) : round(Math.abs(m.fontBoundingBoxDescent || 0.2 * px));
  const measured = { cw, ch: Math.max(px, ascent + descent + 1), base: ascent };
  if (mac) return measured;
  return tableCell(style.face, px) ?? measured;
}
