// The image layer of a terminal view: decoded images by id, and one small
// canvas per shown image laid over the text grid at its placement's cells.
import { encodedSize } from "./image_size.js";

// Where and how large a placement is drawn. `p` is the 11-number placement
// (id, top row, left column, width and height in cells, stacking order,
// inline flag, source x, y, width, height); images are never enlarged.
export function placementBox(p, imageW, imageH, cw, ch, padX, padY) {
  const [, top, left, wCells, hCells, , inline, sx, sy, sw0, sh0] = p;
  let src;
  if (sw0 > 0 && sh0 > 0) src = [sx, sy, Math.min(sw0, imageW - sx), Math.min(sh0, imageH - sy)];
  else src = [0, 0, imageW, imageH];
  const [, , sw, sh] = src;
  const bw = wCells * cw;
  const bh = hCells * ch;
  let dw, dh;
  if (sw < 1 || sh < 1 || bw < 1 || bh < 1) [dw, dh] = [0, 0];
  else if (sw <= bw && sh <= bh) [dw, dh] = [sw, sh];
  else {
    const s = Math.min(bw / sw, bh / sh, 1);
    dw = Math.max(1, Math.floor(sw * s));
    dh = Math.max(1, Math.floor(sh * s));
  }
  const isInline = inline !== 0;
  return {
    src,
    dw,
    dh,
    left: padX + left * cw + (isInline ? 0 : (bw - dw) / 2),
    top: padY + top * ch + (isInline ? 0 : (bh - dh) / 2),
    inline: isInline,
  };
}

function fromBase64(text) {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// How large one image may be once inflated, and as pixels (four bytes
// each): a few compressed bytes can stand for any number of inflated ones,
// and a small image file for any number of pixels. The app's setting
// (`image_max_bytes` of the terminal settings' meta) gives it; this is its
// default.
export const DEFAULT_IMAGE_MAX_BYTES = 256 * 1024 * 1024;
const defaultLimits = { maxBytes: DEFAULT_IMAGE_MAX_BYTES };

// The inflated bytes, read piece by piece; rejects, and stops inflating, as
// soon as they pass `most`.
export async function inflate(bytes, most) {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate")).getReader();
  const pieces = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > most) {
      await reader.cancel();
      throw new Error(`the image inflates to more than ${most} bytes`);
    }
    pieces.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// The bytes of an "img" message, inflated when compressed, within `limits`.
export async function imageBytes(msg, limits = defaultLimits) {
  const bytes = fromBase64(msg.data ?? "");
  return msg.z ? inflate(bytes, limits.maxBytes) : bytes;
}

const tooLarge = (what, w, h, limits) => new Error(`${what} of ${w}×${h} is larger than ${limits.maxBytes} bytes`);

// A bitmap from an "img" message; rejects when it cannot be decoded or is
// larger than `limits` allow. The browser's decoder makes whatever number of
// pixels an encoded image declares (a GIF's or a WebP's largest frame), so
// its size is read from its own bytes before it is decoded, whatever size
// the message says: a terminal engine of an older build read only the
// header.
export async function decodeImage(msg, limits = defaultLimits) {
  if (msg.format === 100) {
    const w = msg.w | 0, h = msg.h | 0;
    if (w > 0 && h > 0 && w * h * 4 > limits.maxBytes) throw tooLarge("an image", w, h, limits);
    const bytes = await imageBytes(msg, limits);
    const size = encodedSize(bytes);
    if (!size) throw new Error("encoded image without a size");
    if (size.w * size.h * 4 > limits.maxBytes) throw tooLarge("an image", size.w, size.h, limits);
    return createImageBitmap(new Blob([bytes]));
  }
  const w = msg.w | 0, h = msg.h | 0;
  if (!(w > 0 && h > 0)) throw new Error("raw image without a size");
  if (w * h * 4 > limits.maxBytes) throw tooLarge("a raw image", w, h, limits);
  const bytes = await imageBytes(msg, limits);
  const rgba = new Uint8ClampedArray(w * h * 4);
  if (msg.format === 32) rgba.set(bytes.subarray(0, rgba.length));
  else {
    for (let i = 0; i < w * h; i++) {
      const o = i * 3;
      if (o + 2 < bytes.length) [rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]] = [bytes[o], bytes[o + 1], bytes[o + 2]];
      rgba[i * 4 + 3] = 255;
    }
  }
  return createImageBitmap(new ImageData(rgba, w, h));
}

export class ImageLayer {
  // `limits` answers the limits in force when an image comes.
  constructor(box, padX, padY, limits = () => defaultLimits) {
    this.limits = limits;
    this.doc = box.ownerDocument;
    this.el = this.doc.createElement("div");
    this.el.className = "imgs";
    box.appendChild(this.el);
    this.padX = padX;
    this.padY = padY;
    this.images = new Map();
    this.pending = new Map();
    this.elements = new Map();
    this.list = [];
    this.cw = 9;
    this.ch = 18;
    this.destroyed = false;
    this.large = null;
  }

  add(msg) {
    if (this.destroyed) return;
    const id = msg.id;
    const job = decodeImage(msg, this.limits());
    this.pending.set(id, job);
    job.then(
      (bitmap) => {
        if (this.destroyed || this.pending.get(id) !== job) {
          bitmap.close?.();
          return;
        }
        this.pending.delete(id);
        this.images.get(id)?.bitmap.close?.();
        this.images.set(id, { bitmap, name: msg.name, path: msg.path ?? null });
        this.draw();
      },
      () => {
        if (this.pending.get(id) === job) this.pending.delete(id);
      },
    );
  }

  drop(ids) {
    if (this.destroyed) return;
    for (const id of ids ?? []) {
      this.images.get(id)?.bitmap.close?.();
      this.images.delete(id);
    }
    this.draw();
  }

  place(list) {
    if (this.destroyed) return;
    this.list = Array.isArray(list) ? list : [];
    this.draw();
  }

  setCell(cw, ch) {
    if (this.destroyed) return;
    this.cw = cw;
    this.ch = ch;
    this.draw();
  }

  draw() {
    if (this.destroyed) return;
    const sorted = this.list.map((p, i) => [p, i]).sort((a, b) => a[0][5] - b[0][5] || a[1] - b[1]);
    // Elements of ids that no placement shows (or whose image is gone) go.
    const shown = new Set();
    for (const [p] of sorted) {
      const image = this.images.get(p[0]);
      if (!image) continue;
      try {
        this.show(p, image);
      } catch {
        // The engine would not draw this picture (it ran out of memory, or
        // the bitmap is gone): it is let go like one that did not decode,
        // and the others are drawn all the same.
        image.bitmap.close?.();
        this.images.delete(p[0]);
        continue;
      }
      shown.add(String(p[0]));
    }
    for (const [key, el] of this.elements) {
      if (shown.has(key)) continue;
      el.remove();
      this.elements.delete(key);
    }
  }

  // Places and, when its size or source changed, draws one placement.
  show(p, image) {
    const box = placementBox(p, image.bitmap.width, image.bitmap.height, this.cw, this.ch, this.padX, this.padY);
    const key = String(p[0]);
    let el = this.elements.get(key);
    if (!el) {
      el = this.doc.createElement("canvas");
      el.className = box.inline ? "img inline" : "img";
      if (box.inline) el.addEventListener("click", () => this.openLarge(this.images.get(p[0]) ?? image));
      this.el.appendChild(el);
      this.elements.set(key, el);
    }
    const signature = `${box.dw}x${box.dh}:${box.src.join(",")}`;
    if (el.dataset.sig !== signature) {
      const ratio = this.doc.defaultView?.devicePixelRatio || 1;
      el.width = Math.max(1, Math.round(box.dw * ratio));
      el.height = Math.max(1, Math.round(box.dh * ratio));
      el.style.width = `${box.dw}px`;
      el.style.height = `${box.dh}px`;
      const ctx = el.getContext("2d");
      ctx.clearRect(0, 0, el.width, el.height);
      ctx.drawImage(image.bitmap, ...box.src, 0, 0, el.width, el.height);
      el.dataset.sig = signature;
    }
    el.style.transform = `translate(${box.left}px, ${box.top}px)`;
    el.style.zIndex = String(p[5]);
  }

  openLarge(image) {
    this.closeLarge();
    this.doc.querySelector(".img-modal")?.remove();
    const win = this.doc.defaultView;
    const ratio = win?.devicePixelRatio || 1;
    const { width: iw, height: ih } = image.bitmap;
    const d = Math.min((0.9 * win.innerWidth) / iw, (0.82 * win.innerHeight) / ih, 1);
    const modal = this.doc.createElement("div");
    modal.className = "img-modal";
    const canvas = this.doc.createElement("canvas");
    canvas.width = Math.round(iw * d * ratio);
    canvas.height = Math.round(ih * d * ratio);
    canvas.style.width = `${Math.round(iw * d)}px`;
    canvas.style.height = `${Math.round(ih * d)}px`;
    canvas.getContext("2d").drawImage(image.bitmap, 0, 0, canvas.width, canvas.height);
    const cap = this.doc.createElement("div");
    cap.className = "cap";
    cap.textContent = image.path ?? image.name ?? "";
    modal.append(canvas, cap);
    modal.addEventListener("click", () => {
      modal.remove();
      if (this.large === modal) this.large = null;
    });
    this.doc.body.appendChild(modal);
    this.large = modal;
  }

  closeLarge() {
    const open = this.large;
    this.large = null;
    if (!open || !open.isConnected) return false;
    open.remove();
    return true;
  }

  destroy() {
    this.destroyed = true;
    this.pending.clear();
    for (const { bitmap } of this.images.values()) bitmap.close?.();
    this.images.clear();
    this.elements.clear();
    this.el.remove();
  }
}
