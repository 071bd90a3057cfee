// Paints screen frames onto one opaque 2D canvas, in CSS pixels
// under a device-pixel-ratio transform. Only the rows a frame carries are
// touched; every other pixel keeps what it showed.
import { DEFAULT_BG, CELL, VERSION, RUN_BYTES, readHeader, readClusters, walkRows, versionText, safeCodePoint } from "./frame.js";
import { drawGeometry, isGeometry } from "./geometry.js";
import { DEFAULT_FAMILY, DEFAULT_PX, fontFields, measureCell } from "./fonts.js";
import { isMac } from "./platform.js";
import { RunCache } from "./run_cache.js";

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

// One cache of drawn runs for all the page's terminals.
let runCache = null;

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
    runCache?.clear();
  }
  return faceGeneration;
}

const colour = (c) => "#" + (c & 0xffffff).toString(16).padStart(6, "0");
const sameEm = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a[0] === b[0] && a[1] === b[1]);

export class Renderer {
  constructor(canvas, dpr = 1, style = DEFAULT_STYLE) {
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
    this.widths = new Map();  // font → (code point → advances one cell)
    this.faces = 0;  // the generation of loaded faces they were measured with
  }

  setStyle(patch) {
    for (const k of FONT_FIELDS) {
      if (!(k in patch)) continue;
      const same = k === "em" ? sameEm(patch.em, this.style.em) : patch[k] === this.style[k];
      if (!same) this.metrics = null;
    }
    this.style = { ...this.style, ...patch };
    this.fits.clear();
    this.widths.clear();
    runCache?.clear();
  }

  cellMetrics() {
    if (!this.metrics) this.metrics = measureCell(this.style, this.canvas.ownerDocument, this.mac);
    return this.metrics;
  }

  resetMetrics() {
    this.metrics = null;
    this.fits.clear();
    this.widths.clear();
    runCache?.clear();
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
      this.widths.clear();
    }
    this.setSize(header.cols, header.rows);
    const { cw, ch, base } = this.cellMetrics();
    const { void: voidColour, selection, px, family, bundled } = this.style;
    const clusters = readClusters(dv, start, header);
    const ctx = this.ctx;
    // Runs are copied from the cache only where its pixels land whole on
    // device pixels.
    const ratio = this.dpr;
    const cache = Number.isInteger(ratio) && Number.isInteger(cw) && Number.isInteger(ch)
      ? (runCache ??= new RunCache(this.canvas.ownerDocument))
      : null;
    const pad = Math.ceil(cw / 2);
    const sized = `${ratio}|${cw}|${ch}|${base}|`;
    const rowKeyed = `${sized}\u0001${px}px ${family}|${bundled}|${this.mac}|`;
    const bytes = new Uint8Array(dv.buffer, dv.byteOffset, dv.byteLength);
    // Canvas state is set only when it changes: WebKit parses every font
    // and colour text it is given.
    let curFont = null, curFill = null;
    const setFont = (f) => {
      if (f !== curFont) ctx.font = curFont = f;
    };
    const setFill = (f) => {
      if (f !== curFill) ctx.fillStyle = curFill = f;
    };
    const fill = (x, y, w, h, alpha) => {
      if (alpha === undefined) return ctx.fillRect(x, y, w, h);
      ctx.globalAlpha = alpha;
      ctx.fillRect(x, y, w, h);
      ctx.globalAlpha = 1;
    };
    let rowClusters = null;
    // The runs of the row being walked: each row paints its backgrounds first,
    // adjacent ones of one colour as one rectangle, then its text.
    const runs = [];
    const paintRow = () => {
      if (runs.length === 0) return;
      this.paintBackgrounds(runs, cw, ch, setFill, selection);
      if (!(cache && !rowClusters && paintRowInk())) for (const run of runs) paintRun(...run);
      runs.length = 0;
    };
    // A text of cells that each advance one cell, copied from the cache or
    // drawn; bold in the built-in face twice, a pixel apart.
    const drawText = (font, fgColour, t, gx, y, cells, twice) => {
      const copy = (at) => cache?.blit(ctx, `${sized}${font}|${fgColour}|${t}`, at, y, cells * cw, ch, pad, ratio, (g, ax, ay) => {
        g.font = font;
        g.fillStyle = fgColour;
        g.fillText(t, ax, ay + base);
      });
      if (copy(gx)) {
        if (twice) copy(gx + 1);
        return;
      }
      setFont(font);
      setFill(fgColour);
      ctx.fillText(t, gx, y + base);
      if (twice) ctx.fillText(t, gx + 1, y + base);
    };
    const fontOf = (flags, bold) => (flags & CELL.italic ? "italic " : "") + (bold && !bundled ? "bold " : "") + `${px}px ${family}`;
    // A row of plain text, each cell one that advances one cell or a blank,
    // is kept in the cache whole: one copy paints all its text; not kept,
    // its texts are drawn one by one. Answers false, having drawn nothing,
    // for a row of other cells.
    const paintRowInk = () => {
      const first = runs[0][1];
      const y = runs[0][0] * ch;
      // Keyed by the bytes of its runs: a row kept is copied unread.
      const last = runs[runs.length - 1];
      const key = rowKeyed + String.fromCharCode.apply(null, bytes.subarray(runs[0][7], last[7] + RUN_BYTES + 4 * last[2]));
      if (cache.copy(ctx, key, first * cw, y, ch, pad, ratio)) return true;
      const texts = [];  // [font, colour, cells from the row's first, text, its cells]
      let end = 0;
      for (const [, c, n, fg, , flags, codeAt] of runs) {
        if (flags & (CELL.underline | CELL.strike)) return false;
        if (flags & CELL.invisible) continue;
        const bold = (flags & CELL.bold) !== 0 && !this.mac;
        if (bold && bundled) return false;
        const font = fontOf(flags, bold);
        setFont(font);
        const fits = this.advances(ctx, font, cw);
        const fgColour = colour(fg);
        let text = "", from = 0, inked = 0;
        const close = () => {
          const t = text.trimEnd();
          text = "";
          if (!t) return;
          texts.push([font, fgColour, c + from - first, t, inked - from]);
          end = c + inked - first;
        };
        for (let i = 0; i < n; i++) {
          const p = codeAt(i);
          if (p === 32 && text) {
            text += " ";
            continue;
          }
          if (p === 0 || p === 32) {
            close();
            continue;
          }
          if (p >= 0x2500 && isGeometry(p)) return false;
          const t = String.fromCodePoint(safeCodePoint(p));
          if (!fits(p, t) || (p > 127 && i + 1 < n && codeAt(i + 1) === 0 && PICTOGRAPHIC.test(t))) return false;
          if (!text) from = i;
          text += t;
          inked = i + 1;
        }
        close();
      }
      if (texts.length === 0) return true;
      const kept = cache.blit(ctx, key, first * cw, y, end * cw, ch, pad, ratio, (g, ax, ay) => {
        for (const [font, fgColour, x, t] of texts) {
          g.font = font;
          g.fillStyle = fgColour;
          g.fillText(t, ax + x * cw, ay + base);
        }
      });
      if (!kept) for (const [font, fgColour, x, t, cells] of texts) drawText(font, fgColour, t, (first + x) * cw, y, cells, false);
      return true;
    };
    const paintRun = (r, c, n, fg, bg, flags, codeAt) => {
      if (flags & CELL.invisible) return;
      const y = r * ch;
      const bold = (flags & CELL.bold) !== 0 && !this.mac;
      const font = fontOf(flags, bold);
      // The built-in face has no bold: bold text is drawn twice, a pixel apart.
      const twice = bold && bundled;
      const glyph = (text, gx, gy) => {
        ctx.fillText(text, gx, gy);
        if (twice) ctx.fillText(text, gx + 1, gy);
      };
      setFont(font);
      const fgColour = colour(fg);
      setFill(fgColour);
      const fits = this.advances(ctx, font, cw);
      // Cells whose glyph advances exactly one cell gather into one text drawn
      // at the first one's place; one draw of many cells costs little more
      // than one of a single cell.
      let text = "", from = 0, inked = 0;
      const flush = () => {
        const t = text.trimEnd();
        text = "";
        if (!t) return;
        drawText(font, fgColour, t, (c + from) * cw, y, inked - from, twice);
      };
      const afterCluster = () => {
        curFont = font;
        setFill(fgColour);
      };
      for (let i = 0; i < n; i++) {
        const x = (c + i) * cw;
        const p = codeAt(i);
        const cluster = rowClusters?.get(c + i);
        if (cluster) {
          flush();
          this.drawCluster(ctx, cluster.text, cluster.width, x, y, cw, ch, base, font, glyph);
          afterCluster();
          continue;
        }
        if (p === 32 && text) {
          text += " ";
          continue;
        }
        if (p === 0 || p === 32) {
          flush();
          continue;
        }
        if (p >= 0x2500 && isGeometry(p)) {
          flush();
          drawGeometry(fill, p, x, y, cw, ch);
          continue;
        }
        const t = String.fromCodePoint(safeCodePoint(p));
        if (p > 127 && i + 1 < n && codeAt(i + 1) === 0 && PICTOGRAPHIC.test(t)) {
          flush();
          this.drawCluster(ctx, t, 2, x, y, cw, ch, base, font, glyph);
          afterCluster();
          continue;
        }
        if (fits(p, t)) {
          if (!text) from = i;
          text += t;
          inked = i + 1;
          continue;
        }
        flush();
        glyph(t, x, y + base);
      }
      flush();
      if (flags & CELL.underline) ctx.fillRect(c * cw, y + ch - 2, n * cw, 1);
      else if (flags & CELL.strike) ctx.fillRect(c * cw, y + ch / 2, n * cw, 1);
    };

    walkRows(
      dv,
      start,
      header,
      (r, a, b) => {
        paintRow();
        rowClusters = clusters?.get(r) ?? null;
        setFill(voidColour);
        ctx.fillRect(a * cw, r * ch, (b - a) * cw, ch);
      },
      (...run) => runs.push(run),
    );
    paintRow();
    return header;
  }

  // The backgrounds and selection of one row's runs, each stretch of one
  // colour as one rectangle.
  paintBackgrounds(runs, cw, ch, setFill, selection) {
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
      setFill(colour(bg));
      ctx.fillRect(a * cw, y, (b - a) * cw, ch);
    });
    spans((bg, flags) => (flags & CELL.selected ? 1 : null), (k, a, b) => {
      setFill(selection);
      ctx.fillRect(a * cw, y, (b - a) * cw, ch);
    });
  }

  // Whether a code point's glyph advances exactly one cell in `font`, asked
  // of the font once per code point: only those may share a text draw.
  advances(ctx, font, cw) {
    let known = this.widths.get(font);
    if (!known) {
      known = new Map();
      this.widths.set(font, known);
    }
    return (p, text) => {
      let ok = known.get(p);
      if (ok === undefined) {
        ok = Math.abs(ctx.measureText(text).width - cw) < 1e-3 && Math.abs(ctx.measureText(text + text).width - 2 * cw) < 2e-3;
        known.set(p, ok);
      }
      return ok;
    };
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
