// Paints screen frames onto one opaque 2D canvas. Where cells land on whole
// device pixels, each cell is painted once into a tile of the atlas
// (glyph_atlas.js) and the rows are composed from tiles and put at once;
// elsewhere each glyph is drawn in CSS pixels under the ratio's transform.
// Only the cells a frame carries are touched; every other pixel keeps what
// it showed.
import { DEFAULT_BG, CELL, VERSION, readHeader, readClusters, walkRows, versionText, safeCodePoint } from "./frame.js";
import { drawGeometry, isGeometry } from "./geometry.js";
import { DEFAULT_FAMILY, DEFAULT_PX, fontFields, measureCell } from "./fonts.js";
import { isMac } from "./platform.js";
import { GlyphAtlas } from "./glyph_atlas.js";

export const DEFAULT_STYLE = Object.freeze({
  void: "#0c0c10",
  selection: "rgba(184, 160, 200, 0.38)",
  family: DEFAULT_FAMILY,
  px: DEFAULT_PX,
  bundled: true,
  face: "",
  em: fontFields(DEFAULT_FAMILY, DEFAULT_PX, true, "", isMac()).em,
});

const FONT_FIELDS = ["family", "px", "bundled", "face", "em"];
const EMOJI_FAMILIES = '"Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"';
const PICTOGRAPHIC = /\p{Extended_Pictographic}|\p{Regional_Indicator}/u;
const EMOJI_MARKS = /\p{Extended_Pictographic}|\p{Regional_Indicator}|\uFE0F|\u200D|\u20E3/u;

// The largest backing store the renderer makes: what Chromium's canvas holds
// (a side of 32,767 pixels, 2^28 pixels in all). A frame asking for more is
// refused with a message rather than painted on a canvas that cannot show it.
const MAX_SIDE = 32767;
const MAX_PIXELS = 2 ** 28;

// One atlas of painted cells for all the page's terminals, and one scratch
// canvas to paint new ones on.
let sharedAtlas = null;
let scratchCanvas = null, scratchCtx = null;
const SCRATCH_WIDTH = 16384;  // device pixels

// The scratch canvas's context, at least `w` × `h` device pixels; it only
// grows, as making its store again costs more than the pixels it spares.
// Opaque like the terminal's canvas, so text is smoothed as it is there.
function scratch(doc, w, h) {
  if (!scratchCanvas || scratchCanvas.ownerDocument !== doc) {
    scratchCanvas = doc.createElement("canvas");
    scratchCanvas.width = scratchCanvas.height = 0;
    scratchCtx = scratchCanvas.getContext("2d", { alpha: false, willReadFrequently: true });
  }
  if (scratchCanvas.width < w || scratchCanvas.height < h) {
    scratchCanvas.width = Math.max(w, scratchCanvas.width);
    scratchCanvas.height = Math.max(h, scratchCanvas.height);
  }
  return scratchCtx;
}

// Glyph keys: a code point, with WIDE when its box spans its spacer too.
const CODE = 0x1fffff, WIDE = 0x200000, BLANK = 32;

// The document's loaded faces, counted at each paint: ink and measures
// taken while a face was still loading are of its stand-in, so a change
// empties the cache and each renderer's measures. (WebKitGTK tells of no
// face loaded from script by "loadingdone".)
let loadedFaces = -1, faceGeneration = 0;
function facesNow(doc) {
  let loaded = 0;
  for (const face of doc?.fonts ?? []) if (face.status === "loaded") loaded++;
  if (loaded !== loadedFaces) {
    loadedFaces = loaded;
    faceGeneration++;
  }
  return faceGeneration;
}

const colour = (c) => "#" + (c & 0xffffff).toString(16).padStart(6, "0");
const fillOn = (ctx) => (x, y, w, h, alpha) => {
  if (alpha === undefined) return ctx.fillRect(x, y, w, h);
  ctx.globalAlpha = alpha;
  ctx.fillRect(x, y, w, h);
  ctx.globalAlpha = 1;
};
// Copies a tile of w × h pixels, rows `stride` apart in `src` from `off`,
// into rows `W` apart in `dst` from `o`.
function copyTile(dst, o, W, src, off, stride, w, h) {
  for (let y = 0; y < h; y++, o += W, off += stride) {
    for (let x = 0; x < w; x++) dst[o + x] = src[off + x];
  }
}
const sameEm = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a[0] === b[0] && a[1] === b[1]);

export class Renderer {
  // `atlas`, the page's one by default, keeps the painted cells; with null
  // every glyph is drawn on the canvas itself, as at a ratio that puts cells
  // between device pixels: the reference the tiles are held to.
  constructor(canvas, dpr = 1, style = DEFAULT_STYLE, { atlas = (sharedAtlas ??= new GlyphAtlas()) } = {}) {
    this.canvas = canvas;
    // Opaque canvases show black: this one has no pixels until a frame sizes it.
    canvas.width = 0;
    canvas.height = 0;
    // A canvas in memory, not on the GPU: WebKitGTK's accelerated canvas
    // costs more in flushes and read-backs than the text it draws.
    this.ctx = canvas.getContext("2d", { alpha: false, willReadFrequently: true });
    this.style = { ...DEFAULT_STYLE, ...style };
    this.mac = isMac();
    this.cols = 0;
    this.rows = 0;
    this.dpr = 0;
    this.wantDpr = dpr || 1;
    this.metrics = null;
    this.sizedWith = null;
    this.fits = new Map();
    this.faces = 0;  // the generation of loaded faces they were measured with
    this.atlas = atlas;
    this.strip = null;  // one row of device pixels, composed from tiles
    this.strip32 = null;
    this.voidPixel = null;
    // The frame being painted from tiles: its cells, its tiles to make and
    // its rows (planRow).
    this.ops = [];
    this.misses = [];
    this.plans = [];
    this.box = 1;
    // fg → (bg and flags → [look, tiles]), for the atlas's generation
    // `stylesAt`, the metrics `stylesFor` and the ratio `stylesDpr`.
    this.styles = new Map();
    this.stylesAt = -1;
    this.stylesFor = null;
    this.stylesDpr = 0;
    this.tilePixels = new Uint32Array(0);
  }

  setStyle(patch) {
    for (const k of FONT_FIELDS) {
      if (!(k in patch)) continue;
      const same = k === "em" ? sameEm(patch.em, this.style.em) : patch[k] === this.style[k];
      if (!same) this.metrics = null;
    }
    this.style = { ...this.style, ...patch };
    this.fits.clear();
    this.voidPixel = null;
    this.styles.clear();
    this.atlas?.clear();
  }

  cellMetrics() {
    if (!this.metrics) this.metrics = measureCell(this.style, this.canvas.ownerDocument, this.mac);
    return this.metrics;
  }

  resetMetrics() {
    this.metrics = null;
    this.fits.clear();
    this.atlas?.clear();
  }

  // A new device pixel ratio takes effect at the next frame, which should be
  // a full one: the backing store is made again at the new ratio.
  setRatio(dpr) {
    this.wantDpr = dpr || 1;
  }

  fontSpec() {
    return `${this.style.px}px ${this.style.family}`;
  }

  setSize(cols, rows) {
    const m = this.cellMetrics();
    if (cols === this.cols && rows === this.rows && this.dpr === this.wantDpr && m === this.sizedWith) return false;
    const r = this.wantDpr;
    const width = Math.ceil(cols * m.cw * r);
    const height = Math.ceil(rows * m.ch * r);
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
      throw new Error(`terminal of ${cols} × ${rows} cells is too large to paint`);
    }
    this.cols = cols;
    this.rows = rows;
    this.dpr = r;
    this.sizedWith = m;
    this.canvas.width = width;
    this.canvas.height = height;
    if (this.canvas.style) {
      this.canvas.style.width = `${cols * m.cw}px`;
      this.canvas.style.height = `${rows * m.ch}px`;
    }
    const ctx = this.ctx;
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = this.style.void;
    ctx.fillRect(0, 0, cols * m.cw, rows * m.ch);
    // Tiles serve where cells land on whole device pixels.
    this.strip = null;
    if (this.atlas && Number.isInteger(r) && width > 0) {
      this.strip = new ImageData(width, m.ch * r);
      this.strip32 = new Uint32Array(this.strip.data.buffer);
    }
    return true;
  }

  // Paints one frame and answers its header; throws on another version and
  // on a frame cut short.
  apply(buffer, start = 0) {
    const dv = new DataView(buffer);
    const header = readHeader(dv, start);
    if (header.version !== VERSION) throw new Error(versionText(header.version));
    const faces = facesNow(this.canvas.ownerDocument);
    if (faces !== this.faces) {
      this.faces = faces;
      this.fits.clear();
      this.atlas?.clear();
    }
    this.setSize(header.cols, header.rows);
    const m = this.cellMetrics();
    const clusters = readClusters(dv, start, header);
    const paint = this.strip ? this.planRow : this.drawRow;
    const runs = [];
    let row = -1, a = 0, b = 0, rowClusters = null;
    const flush = () => {
      if (row >= 0) paint.call(this, row, a, b, runs, rowClusters, m);
      runs.length = 0;
    };
    try {
      walkRows(
        dv,
        start,
        header,
        (r, x0, x1) => {
          flush();
          row = r;
          a = x0;
          b = x1;
          rowClusters = clusters?.get(r) ?? null;
        },
        (...run) => runs.push(run),
      );
      flush();
    } finally {
      // A frame cut short keeps the rows read before its fault.
      if (this.strip) this.paintPlans(m);
    }
    return header;
  }

  // The look of a run: its font text, foreground colour, whether its glyphs
  // are drawn twice (bold in the built-in face, which has no bold) and which
  // line it has.
  look(flags, fg) {
    const bold = (flags & CELL.bold) !== 0 && !this.mac;
    const { px, family, bundled } = this.style;
    return {
      font: (flags & CELL.italic ? "italic " : "") + (bold && !bundled ? "bold " : "") + `${px}px ${family}`,
      fg: colour(fg),
      twice: bold && bundled,
      line: flags & CELL.invisible ? 0 : flags & CELL.underline ? 1 : flags & CELL.strike ? 2 : 0,
    };
  }

  // Draws the glyph of key `g` with its cell's top left at (x, y), in the
  // context's font and colour, which are the run's: blank, geometry, a wide
  // emoji, a cluster ("\u{w}\u{box}text") or the character of a code point.
  drawGlyph(ctx, g, x, y, m, look) {
    const { cw, ch, base } = m;
    const glyph = (text, gx, gy) => {
      ctx.fillText(text, gx, gy);
      if (look.twice) ctx.fillText(text, gx + 1, gy);
    };
    if (typeof g === "string") {
      this.drawCluster(ctx, g.slice(2), g.charCodeAt(0), x, y, cw, ch, base, look.font, glyph);
      return;
    }
    const p = g & CODE;
    if (p === 32) return;
    const text = String.fromCodePoint(p);
    if (g & WIDE && PICTOGRAPHIC.test(text)) this.drawCluster(ctx, text, 2, x, y, cw, ch, base, look.font, glyph);
    else if (p >= 0x2500 && isGeometry(p)) drawGeometry(fillOn(ctx), p, x, y, cw, ch);
    else glyph(text, x, y + base);
  }

  // The glyph key of cell i of a run; `this.box` becomes the cells its box
  // spans: a cluster's width, 2 for a character followed by its spacer,
  // else 1. A box that would pass the run's end is one cell, its ink beyond
  // it drawn over the neighbours.
  cellGlyph(i, n, c, codeAt, rowClusters, invisible) {
    this.box = 1;
    if (invisible) return BLANK;
    const cluster = rowClusters?.get(c + i);
    if (cluster) {
      const w = Math.max(1, cluster.width);
      if (i + w <= n) this.box = w;
      return String.fromCharCode(w, this.box) + cluster.text;
    }
    const p = safeCodePoint(codeAt(i));
    if (p === 0 || p === 32) return BLANK;
    if (p > 127 && i + 1 < n && codeAt(i + 1) === 0 && !(p >= 0x2500 && isGeometry(p))) {
      this.box = 2;
      return p | WIDE;
    }
    return p;
  }

  // One row drawn on the canvas itself: at a ratio whose cells do not land
  // on whole device pixels, where tiles cannot be copied.
  drawRow(r, a, b, runs, rowClusters, m) {
    const ctx = this.ctx;
    const { cw, ch } = m;
    const y = r * ch;
    ctx.fillStyle = this.style.void;
    ctx.fillRect(a * cw, y, (b - a) * cw, ch);
    if (runs.length === 0) return;
    this.paintBackgrounds(runs, cw, ch, this.style.selection);
    for (const [, c, n, fg, , flags, codeAt] of runs) {
      if (flags & CELL.invisible) continue;
      const look = this.look(flags, fg);
      ctx.font = look.font;
      ctx.fillStyle = look.fg;
      for (let i = 0; i < n; i += this.box) this.drawGlyph(ctx, this.cellGlyph(i, n, c, codeAt, rowClusters, false), (c + i) * cw, y, m, look);
      this.drawLine(look, c, n, y, m);
    }
  }

  drawLine(look, c, n, y, m) {
    if (!look.line) return;
    this.ctx.fillStyle = look.fg;
    if (look.line === 1) this.ctx.fillRect(c * m.cw, y + m.ch - 2, n * m.cw, 1);
    else this.ctx.fillRect(c * m.cw, y + m.ch / 2, n * m.cw, 1);
  }

  // Plans one row to be composed from tiles: the cells' tiles (looked up, or
  // to be made), the stretches of cells it carries and its lines. Nothing is
  // drawn until the frame's rows are planned (`paintPlans`), so the frame's
  // new tiles are painted in as few batches as fit the scratch canvas.
  planRow(r, a, b, runs, rowClusters, m) {
    const ops = this.ops;  // [column, cells, tile (negative: a miss), glyph, look]
    const misses = this.misses;  // [tiles, glyph, cells, look, bg, selected]
    const spans = [];
    const lines = [];
    b = Math.min(b, this.cols);
    if (b > a) spans.push(a, b);
    const from = ops.length;
    for (const [, c, n, fg, bg, flags, codeAt] of runs) {
      spans.push(c, c + n);
      const invisible = (flags & CELL.invisible) !== 0;
      const [look, tiles] = this.styleOf(fg, bg, flags, m);
      if (look.line) lines.push(c, n, look);
      for (let i = 0; i < n; i += this.box) {
        // Plain characters first, without the cluster and spacer checks.
        const p = codeAt(i);
        const g = p > 32 && p < 127 && !rowClusters && !invisible ? ((this.box = 1), p) : this.cellGlyph(i, n, c, codeAt, rowClusters, invisible);
        let v = tiles.get(g);
        if (v === undefined) {
          v = -1 - misses.length;
          tiles.set(g, v);
          misses.push([tiles, g, this.box, look, bg, flags & CELL.selected]);
        }
        ops.push(c + i, this.box, v, g, look);
      }
    }
    this.plans.push([r, a, b, spans, from, ops.length, lines]);
  }

  // Composes each planned row in the strip and puts it on the canvas, only
  // the cells it carries; glyphs whose ink leaves their box, and the lines,
  // are drawn on the canvas after. Then keeps the frame's new tiles.
  paintPlans(m) {
    const { cw, ch } = m;
    const dpr = this.dpr, cwp = cw * dpr, h = ch * dpr;
    const W = this.canvas.width;
    const strip = this.strip32;
    const cache = this.atlas;
    const { ops, misses, plans } = this;
    const made = misses.length ? this.makeTiles(misses, m) : null;
    const ctx = this.ctx;
    for (const [r, a, b, spans, from, to, lines] of plans) {
      if (b > a) {
        const v = (this.voidPixel ??= this.pixelOf(this.style.void));
        for (let y = 0, o = 0; y < h; y++, o += W) strip.fill(v, o + a * cwp, o + b * cwp);
      }
      let late = null;
      for (let k = from; k < to; k += 5) {
        const col = ops[k], box = ops[k + 1], v = ops[k + 2];
        let src, off, stride, spills;
        if (v < 0) {
          [src, off, stride, spills] = made[-1 - v];
        } else {
          src = cache.pixelsOf(v);
          off = cache.offset(v);
          stride = box * cwp;
          spills = cache.spills(v);
        }
        if (spills) (late ??= []).push(k);
        const x0 = col * cwp;
        copyTile(strip, x0, W, src, off, stride, Math.min(box * cwp, W - x0), h);
      }
      this.putSpans(spans, r * h, cwp, h);
      const y = r * ch;
      if (late) for (const k of late) {
        const look = ops[k + 4];
        ctx.font = look.font;
        ctx.fillStyle = look.fg;
        this.drawGlyph(ctx, ops[k + 3], ops[k] * cw, y, m, look);
      }
      for (let i = 0; i < lines.length; i += 3) this.drawLine(lines[i + 2], lines[i], lines[i + 1], y, m);
    }
    if (made) for (let j = 0; j < misses.length; j++) {
      const [tiles, g, box] = misses[j];
      const [src, off, stride, spill] = made[j];
      const n = box * cwp;
      const kept = this.tilePixels.length >= n * h ? this.tilePixels : (this.tilePixels = new Uint32Array(n * h));
      for (let yy = 0, o = off, d = 0; yy < h; yy++, o += stride, d += n) kept.set(src.subarray(o, o + n), d);
      if (cache.put(tiles, g, kept, 0, n * h, spill) < 0) tiles.delete(g);
    }
    ops.length = 0;
    misses.length = 0;
    plans.length = 0;
  }

  // The look of a run and its style's tiles, remembered by colours and
  // flags until the atlas changes or the metrics do.
  styleOf(fg, bg, flags, m) {
    const atlas = this.atlas;
    if (this.stylesFor !== m || this.stylesAt !== atlas.generation || this.stylesDpr !== this.dpr) {
      this.styles.clear();
      this.stylesFor = m;
      this.stylesAt = atlas.generation;
      this.stylesDpr = this.dpr;
    }
    const invisible = (flags & CELL.invisible) !== 0;
    if (invisible) fg = 0;
    let byBg = this.styles.get(fg);
    if (!byBg) this.styles.set(fg, (byBg = new Map()));
    const key = bg * 128 + (flags & 127);
    let style = byBg.get(key);
    if (!style) {
      const look = this.look(flags, fg);
      const { void: voidColour, selection } = this.style;
      const name = `${this.dpr}|${m.cw}|${m.ch}|${m.base}|${voidColour}|${selection}|${look.font}|${fg}|${bg}|${flags & (CELL.selected | CELL.invisible | CELL.bold)}`;
      byBg.set(key, (style = [look, atlas.style(name)]));
    }
    return style;
  }

  // The pixel value, as the strip holds it, of an opaque colour.
  pixelOf(css) {
    const g = scratch(this.canvas.ownerDocument, 1, 1);
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = css;
    g.fillRect(0, 0, 1, 1);
    return new Uint32Array(g.getImageData(0, 0, 1, 1).data.buffer)[0];
  }

  // Puts the strip's stretches of cells (pairs of first and end column,
  // overlapping or not) on the canvas at device row `top`.
  putSpans(spans, top, cwp, h) {
    const cols = this.cols;
    const pairs = [];
    for (let i = 0; i < spans.length; i += 2) pairs.push([Math.max(0, spans[i]), Math.min(cols, spans[i + 1])]);
    pairs.sort((p, q) => p[0] - q[0]);
    let from = -1, to = -1;
    const put = () => {
      if (to > from) this.ctx.putImageData(this.strip, 0, top, from * cwp, 0, (to - from) * cwp, h);
    };
    for (const [s, e] of pairs) {
      if (s <= to) {
        to = Math.max(to, e);
        continue;
      }
      put();
      from = s;
      to = e;
    }
    put();
  }

  // Paints the tiles of `misses` on the scratch canvas, a box each with half
  // a cell's margin of its background on both sides, and answers for each
  // [pixels, offset, stride, whether its ink reaches into the margins]. A
  // glyph whose ink does is kept as its background alone and drawn on the
  // canvas over its neighbours, as drawing it there would.
  makeTiles(misses, m) {
    const { cw, ch } = m;
    const dpr = this.dpr, h = ch * dpr;
    const margin = Math.ceil(cw / 2);
    const { void: voidColour, selection } = this.style;
    const out = [];
    for (let from = 0; from < misses.length; ) {
      // As many as fit a scratch canvas of SCRATCH_WIDTH device pixels.
      let width = 0, to = from;
      while (to < misses.length) {
        const w = (misses[to][2] * cw + 2 * margin) * dpr;
        if (to > from && width + w > SCRATCH_WIDTH) break;
        width += w;
        to++;
      }
      const g = scratch(this.canvas.ownerDocument, width, h);
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      g.textBaseline = "alphabetic";
      let x = 0;
      for (let j = from; j < to; j++) {
        const [, glyph, box, look, bg, selected] = misses[j];
        const sw = box * cw + 2 * margin;
        g.fillStyle = bg === DEFAULT_BG ? voidColour : colour(bg);
        g.fillRect(x, 0, sw, ch);
        if (selected) {
          g.fillStyle = selection;
          g.fillRect(x, 0, sw, ch);
        }
        // Clipped to its slot: ink that reaches a neighbour's would be kept
        // in the neighbour's tile.
        g.save();
        g.beginPath();
        g.rect(x, 0, sw, ch);
        g.clip();
        g.font = look.font;
        g.fillStyle = look.fg;
        this.drawGlyph(g, glyph, x + margin, 0, m, look);
        g.restore();
        x += sw;
      }
      const px = new Uint32Array(g.getImageData(0, 0, width, h).data.buffer);
      x = 0;
      for (let j = from; j < to; j++) {
        const box = misses[j][2];
        const mp = margin * dpr, bw = box * cw * dpr, sw = bw + 2 * mp;
        const under = px[x];
        let spill = false;
        for (let y = 0; y < h && !spill; y++) {
          const o = y * width + x;
          for (let i = 0; i < mp; i++) if (px[o + i] !== under || px[o + mp + bw + i] !== under) spill = true;
        }
        if (spill) for (let y = 0, o = x + mp; y < h; y++, o += width) px.fill(under, o, o + bw);
        out.push([px, x + mp, width, spill]);
        x += sw;
      }
      from = to;
    }
    return out;
  }

  // The backgrounds and selection of one row's runs, each stretch of one
  // colour as one rectangle.
  paintBackgrounds(runs, cw, ch, selection) {
    const ctx = this.ctx;
    const y = runs[0][0] * ch;
    const spans = (keyOf, paint) => {
      let key = null, from = 0, to = 0;
      for (const [, c, n, , bg, flags] of runs) {
        const k = keyOf(bg, flags);
        if (k === key && c === to) {
          to = c + n;
          continue;
        }
        if (key !== null) paint(key, from, to);
        key = k;
        from = c;
        to = c + n;
      }
      if (key !== null) paint(key, from, to);
    };
    spans((bg) => (bg === DEFAULT_BG ? null : bg), (bg, a, b) => {
      ctx.fillStyle = colour(bg);
      ctx.fillRect(a * cw, y, (b - a) * cw, ch);
    });
    spans((bg, flags) => (flags & CELL.selected ? 1 : null), (k, a, b) => {
      ctx.fillStyle = selection;
      ctx.fillRect(a * cw, y, (b - a) * cw, ch);
    });
  }

  // Draws a grapheme cluster or wide emoji; emoji are fitted into their cells.
  drawCluster(ctx, text, width, x, y, cw, ch, base, font, glyph) {
    const emoji = width === 2 && !text.includes("\uFE0E") && EMOJI_MARKS.test(text);
    if (!emoji) {
      glyph(text, x, y + base);
      return;
    }
    const px = this.style.px;
    ctx.font = `${px}px ${EMOJI_FAMILIES}, ${this.style.family}`;
    const key = `${px}|${width}|${text}`;
    let fit = this.fits.get(key);
    if (!fit) {
      const m = ctx.measureText(text);
      const w = m.width || px;
      let h = (m.actualBoundingBoxAscent || 0.8 * px) + (m.actualBoundingBoxDescent || 0.2 * px);
      if (!(h > 0)) h = px;
      fit = { w, scale: Math.min(1, (width * cw) / w, ch / h) };
      this.fits.set(key, fit);
    }
    const box = width * cw;
    if (fit.scale >= 0.999) {
      ctx.fillText(text, x + (box - fit.w) / 2, y + base);
    } else {
      const r = this.dpr || 1;
      const snap = (v) => Math.round(v * r) / r;
      const left = snap(x), top = snap(y);
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, snap(x + box) - left, snap(y + ch) - top);
      ctx.clip();
      ctx.translate(x + box / 2, y + base);
      ctx.scale(fit.scale, fit.scale);
      ctx.fillText(text, -fit.w / 2, 0);
      ctx.restore();
    }
    ctx.font = font;
  }
}
