// Text runs (one text, or all the texts of a row) drawn once into atlas
// canvases and copied from there after: each draw or copy on a canvas has a
// cost of its own, so one copy of a row's ink costs a small part of drawing
// its texts again, and one of a single text about half. The
// atlases are transparent, so a copy lays the run's ink over the
// backgrounds already painted, as drawing the text there does.
//
// A run is kept when it is seen a second time: text seen once, as in output
// streaming past, is drawn as before at the cost of drawing alone.
//
// Bounded: PAGES atlas pages at most, each filled in shelves one cell high;
// when all are full the oldest page is emptied and its runs forgotten.

const PAGE_WIDTH = 4096;  // device pixels
const PAGE_HEIGHT = 256;
const PAGES = 8;
const SEEN = 4096;  // runs seen once, remembered

export class RunCache {
  constructor(doc) {
    this.doc = doc;
    this.pages = [];
    this.clear();
  }

  clear() {
    this.runs = new Map();  // key → { page, x, y, w } in device pixels
    this.seen = new Set();
    this.page = -1;
    this.x = 0;
    this.y = 0;
    this.line = 0;  // the height of the current shelf
  }

  // Copies the run of `key` to (x, y) in CSS pixels of `ctx`, scaled by the
  // whole-number ratio `dpr`: `w` × `h` CSS pixels and `pad` more on each
  // side for ink beyond the cells. When it is kept for the first time,
  // `draw(actx, gx, gy)` puts its ink on the atlas, its cells' top left at
  // (gx, gy). Answers false, copying nothing, for a run not kept.
  blit(ctx, key, x, y, w, h, pad, dpr, draw) {
    if (this.copy(ctx, key, x, y, h, pad, dpr)) return true;
    const sw = (w + 2 * pad) * dpr, sh = h * dpr;
    if (!this.seen.delete(key)) {
      if (this.seen.size >= SEEN) this.seen.clear();
      this.seen.add(key);
      return false;
    }
    // Slots stand half a cell's height apart, so ink beyond one (clipping
    // it would cost more than the draw) lands where no copy reads.
    const inset = Math.ceil(sh / 4);
    if (sw + 2 * inset > PAGE_WIDTH || sh + 2 * inset > PAGE_HEIGHT) return false;
    const at = this.place(sw + 2 * inset, sh + 2 * inset, inset);
    at.w = sw;
    const actx = this.pages[at.page].ctx;
    actx.setTransform(dpr, 0, 0, dpr, 0, 0);
    draw(actx, at.x / dpr + pad, at.y / dpr);
    this.runs.set(key, at);
    return this.copy(ctx, key, x, y, h, pad, dpr);
  }

  // Copies the run of `key` if it is kept, at the width it was kept with.
  copy(ctx, key, x, y, h, pad, dpr) {
    const at = this.runs.get(key);
    if (!at) return false;
    ctx.drawImage(this.pages[at.page].canvas, at.x, at.y, at.w, h * dpr, x - pad, y, at.w / dpr, h);
    return true;
  }

  // A free box of bw × bh device pixels, answered as its top left moved in
  // by `inset`: on the current shelf, on a new one, or on the next page,
  // emptied first when it holds older runs.
  place(bw, bh, inset) {
    if (this.page >= 0 && this.x + bw > PAGE_WIDTH) {
      this.y += this.line;
      this.x = 0;
      this.line = 0;
    }
    if (this.page < 0 || this.y + bh > PAGE_HEIGHT) this.turnPage();
    const at = { page: this.page, x: this.x + inset, y: this.y + inset };
    this.x += bw;
    this.line = Math.max(this.line, bh);
    return at;
  }

  turnPage() {
    this.page = (this.page + 1) % PAGES;
    this.x = 0;
    this.y = 0;
    this.line = 0;
    if (this.page === this.pages.length) {
      const canvas = this.doc.createElement("canvas");
      canvas.width = PAGE_WIDTH;
      canvas.height = PAGE_HEIGHT;
      this.pages.push({ canvas, ctx: canvas.getContext("2d", { willReadFrequently: true }) });
      return;
    }
    const { ctx } = this.pages[this.page];
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, PAGE_WIDTH, PAGE_HEIGHT);
    for (const [key, at] of this.runs) if (at.page === this.page) this.runs.delete(key);
  }
}
