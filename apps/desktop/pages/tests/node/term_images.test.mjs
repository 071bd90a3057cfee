import { test } from "node:test";
import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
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
