// The pixel size a browser's decoder gives an encoded image, read from the
// image's own bytes before it is decoded: a small file can declare any
// number of pixels, which the decoder would make.

const u16le = (b, at) => b[at] | (b[at + 1] << 8);
const u24le = (b, at) => u16le(b, at) | (b[at + 2] << 16);
const u32le = (b, at) => (u24le(b, at) | (b[at + 3] << 24)) >>> 0;
const i32le = (b, at) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24);
const u16be = (b, at) => (b[at] << 8) | b[at + 1];
const u32be = (b, at) => ((u16be(b, at) << 16) | u16be(b, at + 2)) >>> 0;
const text = (b, at, n) => String.fromCharCode(...b.subarray(at, at + n));

// PNG: the size in its first chunk, IHDR.
function png(b) {
  if (b.length < 24 || u32be(b, 8) !== 13 || text(b, 12, 4) !== "IHDR") return null;
  return { w: u32be(b, 16), h: u32be(b, 20) };
}

// JPEG: the size in its frame header (SOF0 to SOF15 but DHT, JPG and DAC),
// found by walking the segments after the start of image.
function jpeg(b) {
  for (let at = 2; at + 4 <= b.length; ) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    const length = u16be(b, at + 2);
    if (length < 2) return null;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (length < 8 || at + 10 > b.length) return null;
      return { w: u16be(b, at + 7), h: u16be(b, at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

// GIF: the logical screen grown to every frame an image descriptor places,
// as a decoder grows its canvas to a frame larger than the screen. The walk
// ends at the trailer, at a byte no block begins with, or where the bytes
// end; a frame whose descriptor is whole counts even with its pixels cut.
function gif(b) {
  if (b.length < 10) return null;
  let w = u16le(b, 6), h = u16le(b, 8);
  const table = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  let at = 13 + (b.length >= 13 ? table(b[10]) : 0);
  const subBlocks = () => {
    while (at < b.length) {
      const n = b[at++];
      if (n === 0) return true;
      at += n;
    }
    return false;
  };
  while (at < b.length) {
    if (b[at] === 0x21) {
      at += 2;
      if (!subBlocks()) break;
    } else if (b[at] === 0x2c) {
      if (b.length - at < 10) break;
      w = Math.max(w, u16le(b, at + 1) + u16le(b, at + 5));
      h = Math.max(h, u16le(b, at + 3) + u16le(b, at + 7));
      at += 10 + table(b[at + 9]) + 1;
      if (!subBlocks()) break;
    } else {
      break;
    }
  }
  return w > 0 && h > 0 ? { w, h } : null;
}

// A VP8 or VP8L bitstream's size.
function webpFrame(b, at, n, kind) {
  if (kind === "VP8 " && n >= 10 && b[at + 3] === 0x9d && b[at + 4] === 0x01 && b[at + 5] === 0x2a)
    return { w: u16le(b, at + 6) & 0x3fff, h: u16le(b, at + 8) & 0x3fff };
  if (kind === "VP8L" && n >= 5 && b[at] === 0x2f) {
    const bits = u32le(b, at + 1);
    return { w: (bits & 0x3fff) + 1, h: ((bits >>> 14) & 0x3fff) + 1 };
  }
  return null;
}

// WebP: a simple file's bitstream, or an extended file's canvas grown to
// every frame and image it holds.
function webp(b) {
  const first = text(b, 12, 4);
  if (first !== "VP8X") return webpFrame(b, 20, b.length - 20, first);
  let w = u24le(b, 24) + 1, h = u24le(b, 27) + 1;
  for (let at = 30; b.length - at >= 8; ) {
    const kind = text(b, at, 4);
    const n = Math.min(u32le(b, at + 4), b.length - at - 8);
    const body = at + 8;
    if (kind === "ANMF" && n >= 12) {
      w = Math.max(w, u24le(b, body) * 2 + u24le(b, body + 6) + 1);
      h = Math.max(h, u24le(b, body + 3) * 2 + u24le(b, body + 9) + 1);
    } else {
      const frame = webpFrame(b, body, n, kind);
      if (frame) [w, h] = [Math.max(w, frame.w), Math.max(h, frame.h)];
    }
    at = body + n + (n & 1);
  }
  return { w, h };
}

// BMP: the size in its information header; a negative height is a
// top-down picture.
function bmp(b) {
  if (b.length < 26) return null;
  const w = i32le(b, 18), h = i32le(b, 22);
  if (w < 0 || h === -0x80000000) return null;
  return { w, h: Math.abs(h) };
}

// { w, h } of an encoded image (PNG, JPEG, GIF, WebP, BMP), or null when its
// kind is none of these or its size does not read.
export function encodedSize(bytes) {
  const b = bytes;
  const starts = (...sig) => sig.every((v, i) => b[i] === v);
  let size = null;
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) size = png(b);
  else if (starts(0xff, 0xd8, 0xff)) size = jpeg(b);
  else if (text(b, 0, 6) === "GIF87a" || text(b, 0, 6) === "GIF89a") size = gif(b);
  else if (b.length >= 30 && text(b, 0, 4) === "RIFF" && text(b, 8, 4) === "WEBP") size = webp(b);
  else if (starts(0x42, 0x4d)) size = bmp(b);
  return size && size.w > 0 && size.h > 0 ? size : null;
}
