import { test } from "node:test";
import assert from "node:assert/strict";
import { GlyphAtlas } from "../../term/glyph_atlas.js";

// A tile of `n` pixels all of value `v`.
const tile = (n, v) => new Uint32Array(n).fill(v);
const pixels = (atlas, t, n) => [...atlas.pixelsOf(t).subarray(atlas.offset(t), atlas.offset(t) + n)];

test("a kept tile answers its own pixels, in whichever style it was kept", () => {
  const atlas = new GlyphAtlas({ pagePixels: 64, pages: 2 });
  const red = atlas.style("red"), blue = atlas.style("blue");
  const a = atlas.put(red, 65, tile(8, 1), 0, 8);
  const b = atlas.put(blue, 65, tile(8, 2), 0, 8);
  const wide = atlas.put(red, "\u0002\u0002😀", tile(16, 3), 0, 16);
  assert.deepEqual(pixels(atlas, a, 8), Array(8).fill(1));
  assert.deepEqual(pixels(atlas, b, 8), Array(8).fill(2));
  assert.deepEqual(pixels(atlas, wide, 16), Array(16).fill(3));
  assert.equal(atlas.style("red").get(65), a);
  assert.equal(atlas.style("red"), red, "one map a style");
});

// The bound: 2 pages of 64 pixels hold 16 tiles of 8; the 16th fills them,
// the 17th empties the oldest page (its 8 tiles), never a third page.
test("memory is bounded: at, below and past the last free pixel", () => {
  for (const [count, evictions, kept] of [[15, 0, 15], [16, 0, 16], [17, 1, 9], [24, 1, 16], [25, 2, 9]]) {
    const atlas = new GlyphAtlas({ pagePixels: 64, pages: 2 });
    const tiles = atlas.style("s");
    // Odd tiles carry the caller's flag, which must not hide them from eviction.
    for (let g = 0; g < count; g++) atlas.put(tiles, g, tile(8, g), 0, 8, g % 2 === 1);
    assert.equal(atlas.evictions, evictions, `${count} tiles`);
    assert.equal(atlas.bytes, 2 * 64 * 4, `${count} tiles`);
    const left = [...atlas.style("s").keys()].sort((x, y) => x - y);
    assert.equal(left.length, kept, `${count} tiles`);
    // The newest are kept, each with its own pixels.
    assert.deepEqual(left, Array.from({ length: kept }, (_, i) => count - kept + i));
    for (const g of left) {
      const t = atlas.style("s").get(g);
      assert.deepEqual(pixels(atlas, t, 8), Array(8).fill(g));
      assert.equal(atlas.spills(t), g % 2 === 1);
    }
  }
});

test("a tile that does not fill a page's rest starts a new page; one larger than a page is refused", () => {
  const atlas = new GlyphAtlas({ pagePixels: 64, pages: 2 });
  const s = atlas.style("s");
  atlas.put(s, 1, tile(40, 1), 0, 40);
  const second = atlas.put(s, 2, tile(40, 2), 0, 40);
  assert.equal(atlas.offset(second), 0, "the second on a page of its own");
  assert.equal(atlas.put(s, 3, tile(64, 3), 0, 64) >= 0, true, "a whole page fits");
  assert.equal(atlas.put(s, 4, tile(65, 4), 0, 65), -1);
  assert.equal(s.has(4), false);
  // The third tile emptied the first page, whose style lost tile 1 only.
  assert.deepEqual([...atlas.style("s").keys()], [2, 3]);
});

test("clear forgets every style; the pages stay for the tiles to come", () => {
  const atlas = new GlyphAtlas({ pagePixels: 64, pages: 2 });
  atlas.put(atlas.style("s"), 1, tile(8, 1), 0, 8);
  atlas.clear();
  assert.equal(atlas.style("s").size, 0);
  assert.equal(atlas.bytes, 64 * 4);
  atlas.put(atlas.style("s"), 1, tile(8, 7), 0, 8);
  assert.deepEqual(pixels(atlas, atlas.style("s").get(1), 8), Array(8).fill(7));
});
