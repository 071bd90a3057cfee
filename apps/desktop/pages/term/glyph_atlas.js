// Cells painted once (background, glyph and selection, exactly as drawing
// them on the canvas gives) and kept as tiles of pixels, so a paint copies
// pixels instead of drawing text: WebKitGTK spends some microseconds on each
// text draw and on each image draw, whatever its size, while copying a
// cell's pixels in script costs a fraction of one.
//
// A tile is a cell's box, `w` × `h` device pixels in the order of an
// ImageData's rows, kept contiguous in a page. Tiles are grouped by style
// (everything but the glyph: sizes, font, colours, attributes) and found by
// a glyph key within their style.
//
// Bounded: `pages` pages of `pagePixels` pixels at most, filled in turn;
// when all are full the oldest is emptied and its tiles forgotten.

export const PAGE_PIXELS = 1 << 19;  // 2 MiB a page
export const PAGES = 8;

export class GlyphAtlas {
  constructor({ pagePixels = PAGE_PIXELS, pages = PAGES } = {}) {
    this.pagePixels = pagePixels;
    this.maxPages = pages;
    this.pages = [];
    this.evictions = 0;  // how many pages were emptied to make room
    // Changes at every clear and eviction: a style's map of tiles held
    // since may be one the atlas no longer holds.
    this.generation = 0;
    this.clear();
  }

  // Forgets every tile; the pages' memory is kept for the tiles to come.
  clear() {
    this.generation++;
    this.styles = new Map();  // style key → Map(glyph key → tile)
    this.page = -1;
    this.used = 0;
  }

  // The tiles of one style, a Map of glyph key → tile number.
  style(key) {
    let tiles = this.styles.get(key);
    if (!tiles) this.styles.set(key, (tiles = new Map()));
    return tiles;
  }

  // The pixels of tile `t` (a number from `put`, never negative) start at
  // `offset(t)` in `pixelsOf(t)`; `spills(t)` is the flag it was kept with.
  pixelsOf(t) {
    return this.pages[Math.floor((t >>> 1) / this.pagePixels)];
  }

  offset(t) {
    return (t >>> 1) % this.pagePixels;
  }

  spills(t) {
    return (t & 1) === 1;
  }

  // Keeps `n` pixels from `src` at `from` as the tile of `glyph` in `tiles`,
  // with a flag of the caller's, and answers its number, or -1 when a tile
  // so large never fits a page.
  put(tiles, glyph, src, from, n, spills = false) {
    if (n > this.pagePixels) return -1;
    if (this.page < 0 || this.used + n > this.pagePixels) this.turnPage(tiles);
    const at = (this.page * this.pagePixels + this.used) * 2 + (spills ? 1 : 0);
    this.pages[this.page].set(src.subarray(from, from + n), this.used);
    this.used += n;
    tiles.set(glyph, at);
    return at;
  }

  // Pixels kept now, for a test of the bound.
  get bytes() {
    return this.pages.length * this.pagePixels * 4;
  }

  // Moves to the next page, emptying it first when it holds older tiles; the
  // styles left without tiles are forgotten, but for `keep`, being filled.
  turnPage(keep) {
    this.page = (this.page + 1) % this.maxPages;
    this.used = 0;
    if (this.page === this.pages.length) {
      this.pages.push(new Uint32Array(this.pagePixels));
      return;
    }
    this.evictions++;
    this.generation++;
    const lo = this.page * this.pagePixels, hi = lo + this.pagePixels;
    for (const [key, tiles] of this.styles) {
      for (const [glyph, t] of tiles) if (t >= 0 && t >>> 1 >= lo && t >>> 1 < hi) tiles.delete(glyph);
      if (tiles.size === 0 && tiles !== keep) this.styles.delete(key);
    }
  }
}
