import { test } from "node:test";
import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
import { encodedSize } from "../../term/image_size.js";
import { DEFAULT_IMAGE_MAX_BYTES, ImageLayer, decodeImage, imageBytes, inflate } from "../../term/images.js";

const base64 = (bytes) => Buffer.from(bytes).toString("base64");

test("inflated image bytes stop at the limit", async () => {
  const most = 1 << 20;
  const rows = [
    { what: "well inside", size: 1000, ok: true },
    { what: "at the limit", size: most, ok: true },
    { what: "one byte above", size: most + 1, ok: false },
    // 64 MiB of zeros is some 64 KiB compressed
    { what: "far above", size: 64 << 20, ok: false },
  ];
  for (const row of rows) {
    const plain = new Uint8Array(row.size).fill(7);
    const packed = deflateSync(plain);
    if (row.ok) {
      assert.deepEqual(await inflate(packed, most), plain, row.what);
      assert.deepEqual(await imageBytes({ data: base64(packed), z: true }, { maxBytes: most }), plain, row.what);
    } else {
      await assert.rejects(inflate(packed, most), /inflates to more than 1048576 bytes/, row.what);
      await assert.rejects(imageBytes({ data: base64(packed), z: true }, { maxBytes: most }), /inflates/, row.what);
    }
  }
});

test("a raw image larger than the limit is refused before any pixel is made", async () => {
  await assert.rejects(decodeImage({ format: 32, w: 1 << 15, h: 1 << 15, data: "" }), /larger than/);
  await assert.rejects(decodeImage({ format: 24, w: 600, h: 600, data: "" }, { maxBytes: 1000 }), /larger than 1000 bytes/);
  await assert.rejects(decodeImage({ format: 32, w: 0, h: 5, data: "" }), /without a size/);
});

// A small PNG can declare any number of pixels, which the browser's decoder
// would make: the size the terminal engine read from its header bounds them
// before anything is decoded, as for raw images.
test("an encoded image larger than the limit is refused before it is decoded", async () => {
  const png = base64(Buffer.from("89504e470d0a1a0a", "hex"));
  const rows = [
    { w: 100000, h: 100000, limits: undefined, refusal: /an image of 100000×100000 is larger than 268435456 bytes/ },
    { w: 16, h: 16, limits: { maxBytes: 1023 }, refusal: /an image of 16×16 is larger than 1023 bytes/ },
    { w: 0, h: 0, limits: undefined, refusal: /encoded image without a size/ },
    { w: 5, h: undefined, limits: undefined, refusal: /encoded image without a size/ },
  ];
  for (const row of rows)
    await assert.rejects(decodeImage({ format: 100, w: row.w, h: row.h, data: png }, row.limits), row.refusal, `${row.w}×${row.h}`);
});

test("the image layer takes the limits in force when an image comes", async () => {
  const element = () => ({ className: "", style: {}, appendChild() {}, remove() {} });
  const box = { ownerDocument: { createElement: element }, appendChild() {} };
  let limits = { maxBytes: 4096 };
  const layer = new ImageLayer(box, 8, 6, () => limits);
  layer.add({ id: 1, format: 24, w: 32, h: 33, data: "" });
  await assert.rejects(layer.pending.get(1), /larger than 4096 bytes/);
  limits = { maxBytes: 1000 };
  layer.add({ id: 2, format: 100, w: 16, h: 16, data: "" });
  await assert.rejects(layer.pending.get(2), /an image of 16×16 is larger than 1000 bytes/);
});

test("the default limit is generous", () => {
  assert.ok(DEFAULT_IMAGE_MAX_BYTES >= 8192 * 8192 * 4);
});

// A GIF of a `w` by `h` screen with a two-colour table, a loop extension and
// `frames` of [left, top, w, h], each of one pixel's data; `cut` bytes off.
function gif(w, h, frames, cut = 0) {
  const le16 = (v) => [v & 0xff, v >> 8];
  const b = [...Buffer.from("GIF89a"), ...le16(w), ...le16(h), 0x80, 0, 0, 255, 255, 255, 0, 0, 0];
  b.push(0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 3, 1, 0, 0, 0);
  for (const [left, top, fw, fh] of frames) {
    b.push(0x21, 0xf9, 4, 0, 10, 0, 0, 0);
    b.push(0x2c, ...le16(left), ...le16(top), ...le16(fw), ...le16(fh), 0);
    b.push(2, 2, 0x44, 1, 0);
  }
  b.push(0x3b);
  return new Uint8Array(b.slice(0, b.length - cut));
}

// A WebP with a `w` by `h` canvas and the given chunks after it.
function webp(w, h, chunks = []) {
  const le24 = (v) => [v & 0xff, (v >> 8) & 0xff, v >> 16];
  const chunk = (kind, body) => {
    const n = body.length;
    return [...Buffer.from(kind), n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, n >>> 24, ...body, ...(n & 1 ? [0] : [])];
  };
  const head = [...Buffer.from("RIFF"), 0, 0, 0, 0, ...Buffer.from("WEBP"), ...chunk("VP8X", [2, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)])];
  const frame = ([x, y, fw, fh]) => chunk("ANMF", [...le24(x / 2), ...le24(y / 2), ...le24(fw - 1), ...le24(fh - 1), 0, 0, 0, 0]);
  return new Uint8Array([...head, ...chunks.flatMap(frame)]);
}

// The browser grows a GIF's canvas to a frame larger than its logical screen,
// and an extended WebP's to its frames: their size is the largest extent,
// wherever in the file that frame stands.
test("an encoded image's size is read from its bytes, a GIF's and a WebP's from their largest frame", () => {
  const many = [...Array(200).fill([3, 4, 10, 10]), [90, 90, 30, 40]];
  const late = [[0, 0, 1, 1], [0, 0, 1, 1], [10, 20, 12000, 11000]];
  const png = Buffer.from("89504e470d0a1a0a0000000d49484452000000250000001508020000000000000000", "hex");
  const jpeg = Buffer.from("ffd8ffe000104a46494600010100000100010000ffc0001108001e002803012200021101031101", "hex");
  const bmp = Buffer.alloc(54);
  bmp.write("BM");
  bmp.writeInt32LE(300, 18);
  bmp.writeInt32LE(-200, 22);
  const rows = [
    { what: "frames inside the screen", bytes: gif(100, 80, [[0, 0, 100, 80], [5, 5, 10, 10]]), size: { w: 100, h: 80 } },
    { what: "one large frame in a tiny screen", bytes: gif(1, 1, [[0, 0, 12000, 12000]]), size: { w: 12000, h: 12000 } },
    { what: "a large frame late", bytes: gif(1, 1, late), size: { w: 12010, h: 11020 } },
    { what: "past the screen after many", bytes: gif(100, 100, many), size: { w: 120, h: 130 } },
    { what: "frame data cut short", bytes: gif(1, 1, late, 6), size: { w: 12010, h: 11020 } },
    { what: "descriptor cut short", bytes: gif(1, 1, late, 7), size: { w: 1, h: 1 } },
    { what: "no screen, one frame", bytes: gif(0, 0, [[0, 0, 5, 6]]), size: { w: 5, h: 6 } },
    { what: "no screen, no frame", bytes: gif(0, 0, []), size: null },
    { what: "a WebP's canvas", bytes: webp(100, 50), size: { w: 100, h: 50 } },
    { what: "a WebP's large frame late", bytes: webp(1, 1, [[0, 0, 1, 1], [20, 40, 16000, 9000]]), size: { w: 16020, h: 9040 } },
    { what: "a PNG", bytes: png, size: { w: 37, h: 21 } },
    { what: "a JPEG", bytes: jpeg, size: { w: 40, h: 30 } },
    { what: "a top-down BMP", bytes: bmp, size: { w: 300, h: 200 } },
    { what: "a PNG cut in its header", bytes: png.subarray(0, 20), size: null },
    { what: "plain text", bytes: Buffer.from("plain text"), size: null },
    { what: "nothing", bytes: new Uint8Array(0), size: null },
  ];
  for (const row of rows) assert.deepEqual(encodedSize(row.bytes), row.size, row.what);
});

// The refusal takes the file's own size, not the one the message says (an
// older terminal engine read only a GIF's screen): a frame past the bound is
// refused, neighbours of the bound either side, before anything is decoded.
test("a GIF whose largest frame is past the limit is refused whatever its message says", async () => {
  const limits = { maxBytes: 100 * 100 * 4 };
  const rows = [
    { what: "a 12000 × 12000 frame in a 1 × 1 screen", bytes: gif(1, 1, [[0, 0, 12000, 12000]]), refusal: /an image of 12000×12000 is larger than 40000 bytes/ },
    { what: "one pixel past the bound", bytes: gif(1, 1, [[0, 0, 1, 1], [0, 1, 100, 100]]), refusal: /an image of 100×101 is larger/ },
    { what: "a frame late in the file", bytes: gif(1, 1, [...Array(50).fill([0, 0, 1, 1]), [0, 0, 101, 100]]), refusal: /an image of 101×100 is larger/ },
    { what: "compressed", bytes: gif(1, 1, [[0, 0, 500, 500]]), z: true, refusal: /an image of 500×500 is larger/ },
    { what: "a frame whose size does not read", bytes: gif(0, 0, []), refusal: /encoded image without a size/ },
  ];
  globalThis.createImageBitmap = async (blob) => ({ decoded: blob.size });
  try {
    for (const row of rows) {
      const data = base64(row.z ? deflateSync(row.bytes) : row.bytes);
      await assert.rejects(decodeImage({ format: 100, w: 1, h: 1, z: !!row.z, data }, limits), row.refusal, row.what);
    }
    // At the bound it goes on to the decoder.
    const at = gif(1, 1, [[0, 0, 100, 100]]);
    assert.deepEqual(await decodeImage({ format: 100, w: 1, h: 1, data: base64(at) }, limits), { decoded: at.length });
  } finally {
    delete globalThis.createImageBitmap;
  }
});
