// The page side of the terminal pixel test in the app's WebKitGTK view: runs
// in the app's own term.html (its style sheet brings the terminal faces),
// paints frames with the terminal page's renderer and reads its pixels back.
import { Renderer } from "../../term/renderer.js";
import { GlyphAtlas } from "../../term/glyph_atlas.js";
import { drawGeometry } from "../../term/geometry.js";
import { fontFields, DEFAULT_FAMILY, BUILT_IN_FACE } from "../../term/fonts.js";

// Device pixels of a cell that differ from the void colour, as a string of
// "#" and "." rows.
function cellBits(data, width, x0, y0, w, h) {
  const rows = [];
  for (let y = y0; y < y0 + h; y++) {
    let row = "";
    for (let x = x0; x < x0 + w; x++) {
      const i = (y * width + x) * 4;
      row += data[i] > 40 || data[i + 1] > 40 || data[i + 2] > 40 ? "#" : ".";
    }
    rows.push(row);
  }
  return rows;
}

// What the geometry alone puts into a cell at this ratio: the renderer draws
// it in CSS pixels on a context scaled by the ratio.
function geometryBits(p, cw, ch, ratio) {
  const w = cw * ratio, h = ch * ratio;
  const px = Array.from({ length: h }, () => Array(w).fill("."));
  drawGeometry((x, y, rw, rh) => {
    for (let j = y * ratio; j < (y + rh) * ratio; j++)
      for (let i = x * ratio; i < (x + rw) * ratio; i++) if (j >= 0 && j < h && i >= 0 && i < w) px[j][i] = "#";
  }, p, 0, 0, cw, ch);
  return px.map((r) => r.join(""));
}

// Paints a row of plain text while its face is still to come, often enough
// to have it kept for copying, then again once the face has arrived: it
// must be drawn in the face, as a renderer new to it draws it.
async function lateFace(frames, ratio) {
  const style = fontFields('"Late", "Gohu", monospace', 14, false, BUILT_IN_FACE, false);
  const renderer = () => {
    const r = new Renderer(document.createElement("canvas"), ratio);
    r.setStyle(style);
    return r;
  };
  const paint = (r, times) => {
    for (let i = 0; i < times; i++) for (const f of frames) r.apply(new Uint8Array(f).buffer);
    return r.ctx.getImageData(0, 0, r.canvas.width, r.canvas.height).data.join();
  };
  const early = renderer();
  const before = paint(early, 3);
  const face = new FontFace("Late", 'local("DejaVu Serif")');
  document.fonts.add(face);
  await face.load();
  const after = paint(early, 1);
  const want = paint(renderer(), 1);
  document.fonts.delete(face);
  return { changed: before !== want, same: after === want };
}

// Paints `frames` with tiles (twice: made, then copied) and with every glyph
// drawn on the canvas; answers how many device pixels differ and the first.
function tilesAgainstDrawn(frames, style, ratio) {
  const paint = (atlas, times) => {
    const r = new Renderer(document.createElement("canvas"), ratio, undefined, { atlas });
    r.setStyle(style);
    for (let k = 0; k < times; k++) for (const f of frames) r.apply(new Uint8Array(f).buffer);
    return { data: r.ctx.getImageData(0, 0, r.canvas.width, r.canvas.height).data, width: r.canvas.width };
  };
  const drawn = paint(null, 1), tiled = paint(new GlyphAtlas(), 2);
  let diff = 0, first = null;
  for (let i = 0; i < drawn.data.length; i += 4) {
    if (drawn.data[i] === tiled.data[i] && drawn.data[i + 1] === tiled.data[i + 1] && drawn.data[i + 2] === tiled.data[i + 2]) continue;
    diff++;
    first ??= [(i / 4) % drawn.width, Math.floor(i / 4 / drawn.width)];
  }
  return { diff, first };
}

window.termPixels = async function (frames, boxes, icons, missing, plain, rich) {
  const px = 16;
  const family = DEFAULT_FAMILY;
  await Promise.all([document.fonts.load(`${px}px ${family}`), document.fonts.load(`${px}px ${family}`, "\ue0b0")]);
  const canvas = document.createElement("canvas");
  document.body.appendChild(canvas);
  const ratio = window.devicePixelRatio;
  const r = new Renderer(canvas, ratio);
  r.setStyle(fontFields(family, px, true, BUILT_IN_FACE, false));
  for (const f of frames) r.apply(new Uint8Array(f).buffer);
  const { cw, ch } = r.cellMetrics();
  const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  const bits = (col, row) => cellBits(data, canvas.width, col * cw * ratio, row * ch * ratio, cw * ratio, ch * ratio);
  const out = { ratio, cw, ch, width: canvas.width, boxes: [], icons: [] };
  // boxes: [col, row, code point]; each cell must be exactly its geometry.
  for (const [col, row, p] of boxes) {
    const got = bits(col, row), want = geometryBits(p, cw, ch, ratio);
    out.boxes.push({ p, same: got.join("\n") === want.join("\n"), got: got.join("\n") });
  }
  // icons: [col, row]; `missing`: [col, row] of a code point no face has.
  const none = bits(...missing).join("\n");
  for (const [col, row] of icons) {
    const got = bits(col, row).join("\n");
    out.icons.push({ inked: (got.match(/#/g) || []).length, box: got === none });
  }
  out.faces = [...document.fonts].map((f) => `${f.family} ${f.unicodeRange} ${f.status}`);
  out.iconFace = [...document.fonts].some((f) => /e000/i.test(f.unicodeRange) && f.status === "loaded");
  out.late = await lateFace(plain, ratio);
  await document.fonts.load(`${px}px ${family}`, "\u4e2d");
  out.tiles = tilesAgainstDrawn(rich, fontFields(family, px, true, BUILT_IN_FACE, false), ratio);
  // Left in view, on top of the page, for the test's screenshot.
  canvas.style.cssText += ";position:fixed;left:0;top:0;z-index:1000";
  return out;
};
