import { test } from "node:test";
import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
import { decodeImage, imageBytes, imageLimits, inflate } from "../../term/images.js";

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

test("the default limit is generous", () => {
  assert.ok(imageLimits.maxBytes >= 8192 * 8192 * 4);
});
