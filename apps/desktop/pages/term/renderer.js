// Paints screen frames cell by cell onto one opaque 2D canvas, in CSS pixels
// under a device-pixel-ratio transform. Only the rows a frame carries are
// touched; every other pixel keeps what it showed.
import { DEFAULT_BG, CELL, VERSION, readHeader, readClusters, walkRows, versionText, safeCodePoint } from "./frame.js";
import { drawGeometry } from "./geometry.js";
import { DEFAULT_FAMILY, DEFAULT_PX, fontFields, measureCell } from "./fonts.js";
import { isMac } from "./platform.js";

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

const colour = (c) => "#" + (c & 0xffffff).toString(16).padStart(6, "0");
const sameEm = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a[0] === b[0] && a[1] === b[1]);

export class Renderer {
  constructor(canvas, dpr = 1, style = DEFAULT_STYLE) {
    this.canvas = canvas;
    // Opaque canvases show black: this one has no pixels until a frame sizes it.
    canvas.width = 0;
    canvas.height = 0;
    this.ctx = canvas.getContext("2d", { alpha: false });
    this.style = { ...DEFAULT_STYLE, ...style };
    this.mac = isMac();
    this.cols = 0;
    this.rows = 0;
    this.dpr = 0;
    this.wantDpr = dpr || 1;
    this.metrics = null;
    this.sizedWith = null;
    this.fits = new Map();
  }

  setStyle(patch) {
    for (const k of FONT_FIELDS) {
      if (!(k in patch)) continue;
      const same = k === "em" ? sameEm(patch.em, this.style.em) : patch[k] === this.style[k];
      if (!same) this.metrics = null;
    }
    this.style = { ...this.style, ...patch };
    this.fits.clear();
  }

  cellMetrics() {
    if (!this.metrics) this.metrics = measureCell(this.style, this.canvas.ownerDocument, this.mac);
    return this.metrics;
  }

  resetMetrics() {
    this.metrics = null;
    this.fits.clear();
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
    this.setSize(header.cols, header.rows);
    const { cw, ch, base } = this.cellMetrics();
    const { void: voidColour, selection, px, family, bundled } = this.style;
    const clusters = readClusters(dv, start, header);
    const ctx = this.ctx;
    const fill = (x, y, w, h, alpha) => {
      if (alpha === undefined) return ctx.fillRect(x, y, w, h);
      ctx.globalAlpha = alpha;
      ctx.fillRect(x, y, w, h);
      ctx.globalAlpha = 1;
    };
    let rowClusters = null;

    walkRows(
      dv,
      start,
      header,
      (r, a, b) => {
        rowClusters = clusters?.get(r) ?? null;
        ctx.fillStyle = voidColour;
        ctx.fillRect(a * cw, r * ch, (b - a) * cw, ch);
      },
      (r, c, n, fg, bg, flags, codeAt) => {
        const y = r * ch;
        if (bg !== DEFAULT_BG) {
          ctx.fillStyle = colour(bg);
          ctx.fillRect(c * cw, y, n * cw, ch);
        }
        if (flags & CELL.selected) {
          ctx.fillStyle = selection;
          ctx.fillRect(c * cw, y, n * cw, ch);
        }
        if (flags & CELL.invisible) return;
        const bold = (flags & CELL.bold) !== 0 && !this.mac;
        const font = (flags & CELL.italic ? "italic " : "") + (bold && !bundled ? "bold " : "") + `${px}px ${family}`;
        // The built-in face has no bold: bold text is drawn twice, a pixel apart.
        const glyph = bold && bundled
          ? (text, gx, gy) => { ctx.fillText(text, gx, gy); ctx.fillText(text, gx + 1, gy); }
          : (text, gx, gy) => ctx.fillText(text, gx, gy);
        ctx.font = font;
        const fgColour = colour(fg);
        ctx.fillStyle = fgColour;
        for (let i = 0; i < n; i++) {
          const x = (c + i) * cw;
          const p = codeAt(i);
          const cluster = rowClusters?.get(c + i);
          if (cluster) {
            this.drawCluster(ctx, cluster.text, cluster.width, x, y, cw, ch, base, font, glyph);
            ctx.fillStyle = fgColour;
            continue;
          }
          if (p === 0 || p === 32) continue;
          if (p >= 0x2500 && drawGeometry(fill, p, x, y, cw, ch)) continue;
          const text = String.fromCodePoint(safeCodePoint(p));
          if (p > 127 && i + 1 < n && codeAt(i + 1) === 0 && PICTOGRAPHIC.test(text)) {
            this.drawCluster(ctx, text, 2, x, y, cw, ch, base, font, glyph);
            ctx.fillStyle = fgColour;
            continue;
          }
          glyph(text, x, y + base);
        }
        if (flags & CELL.underline) ctx.fillRect(c * cw, y + ch - 2, n * cw, 1);
        else if (flags & CELL.strike) ctx.fillRect(c * cw, y + ch / 2, n * cw, 1);
      },
    );
    return header;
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
