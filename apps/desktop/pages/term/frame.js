// Reading screen frames: the binary records the terminal library writes, all
// integers little-endian. A frame is a 32-byte header, `nrows` row records
// each followed by its runs, then `nclusters` cluster records.

export const HEADER_BYTES = 32;
export const ROW_BYTES = 8;
export const RUN_BYTES = 16;
export const CLUSTER_BYTES = 6;
export const VERSION = 1;
// A background of exactly this value is the page's default background.
export const DEFAULT_BG = 0x01000000;

// Mode bits of the header.
export const MODE = Object.freeze({
  appCursor: 1,
  alt: 4,
  focus: 8,
  mouseClick: 16,
  mouseDrag: 32,
  mouseMotion: 64,
  mouseSgr: 128,
  altScroll: 256,
});
export const MOUSE_MODES = MODE.mouseClick | MODE.mouseDrag | MODE.mouseMotion;

// Cell flags of a run.
export const CELL = Object.freeze({
  bold: 1,
  italic: 2,
  underline: 4,
  strike: 8,
  invisible: 32,
  selected: 64,
});

// The keyboard-protocol flags the program pushed, a 5-bit number.
export const keyboardFlags = (modes) => (modes >>> 10) & 31;

export const versionText = (v) => `terminal format v${v}, this app knows v${VERSION}`;
export const shortText = (n) => `terminal frame of ${n} bytes, shorter than its ${HEADER_BYTES}-byte header`;

// Turns what a host hands to `feed` into an ArrayBuffer.
export function toBuffer(frame) {
  if (frame instanceof ArrayBuffer) return frame;
  if (ArrayBuffer.isView(frame)) {
    const copy = new Uint8Array(frame.byteLength);
    copy.set(new Uint8Array(frame.buffer, frame.byteOffset, frame.byteLength));
    return copy.buffer;
  }
  if (Array.isArray(frame)) return Uint8Array.from(frame).buffer;
  throw new TypeError("feed: a frame is an ArrayBuffer, a typed array or a byte array");
}

// The error text that keeps a frame out of the queue, or null when it may be
// queued: frames shorter than a header and frames of another version.
export function intakeError(buffer, start) {
  const n = buffer.byteLength - start;
  if (!(n >= HEADER_BYTES)) return shortText(n > 0 ? n : 0);
  const v = new Uint8Array(buffer, start + 11, 1)[0];
  return v === VERSION ? null : versionText(v);
}

// The decoded header at `start` of a DataView.
export function readHeader(dv, start = 0) {
  return {
    full: (dv.getUint8(start + 1) & 1) === 1,
    cols: dv.getUint16(start + 2, true),
    rows: dv.getUint16(start + 4, true),
    cx: dv.getUint16(start + 6, true),
    cy: dv.getUint16(start + 8, true),
    shape: dv.getUint8(start + 10),
    version: dv.getUint8(start + 11),
    modes: dv.getUint32(start + 12, true),
    offset: dv.getUint32(start + 16, true),
    history: dv.getUint32(start + 20, true),
    seq: dv.getUint32(start + 24, true),
    nrows: dv.getUint16(start + 28, true),
    nclusters: dv.getUint16(start + 30, true),
  };
}

// The cluster map of one frame: row → (column → { text, width }), or null when
// the frame has none. A malformed cluster section ends the walk quietly.
export function readClusters(dv, start, header) {
  if (header.nclusters === 0) return null;
  const end = dv.byteLength;
  let p = start + HEADER_BYTES;
  for (let r = 0; r < header.nrows && p + ROW_BYTES <= end; r++) {
    const runs = dv.getUint16(p + 2, true);
    p += ROW_BYTES;
    for (let k = 0; k < runs && p + RUN_BYTES <= end; k++) p += RUN_BYTES + 4 * dv.getUint16(p + 2, true);
  }
  const map = new Map();
  for (let i = 0; i < header.nclusters && p + CLUSTER_BYTES <= end; i++) {
    const row = dv.getUint16(p, true);
    const col = dv.getUint16(p + 2, true);
    const width = dv.getUint8(p + 4);
    const k = dv.getUint8(p + 5);
    if (p + CLUSTER_BYTES + 4 * k > end) break;
    let text = "";
    for (let j = 0; j < k; j++) text += String.fromCodePoint(safeCodePoint(dv.getUint32(p + CLUSTER_BYTES + 4 * j, true)));
    p += CLUSTER_BYTES + 4 * k;
    let cols = map.get(row);
    if (!cols) map.set(row, (cols = new Map()));
    cols.set(col, { text, width });
  }
  return map;
}

// Code points beyond Unicode's range are shown as the replacement character.
export const safeCodePoint = (p) => (p <= 0x10ffff ? p : 0xfffd);

// Walks the row records of a frame, calling `onRow(row, x0, x1)` before the
// runs of each row and `onRun(row, col, n, fg, bg, flags, codeAt, at)` for
// each run, where `codeAt(i)` is the code point of the run's cell i and `at`
// the offset of its record in the DataView. A frame cut short inside its
// rows throws a RangeError naming the fault.
export function walkRows(dv, start, header, onRow, onRun) {
  const end = dv.byteLength;
  let p = start + HEADER_BYTES;
  const need = (bytes, what) => {
    if (p + bytes > end) throw new RangeError(`terminal frame ends inside ${what}`);
  };
  for (let r = 0; r < header.nrows; r++) {
    need(ROW_BYTES, "a row record");
    const row = dv.getUint16(p, true);
    const runs = dv.getUint16(p + 2, true);
    onRow(row, dv.getUint16(p + 4, true), dv.getUint16(p + 6, true));
    p += ROW_BYTES;
    for (let k = 0; k < runs; k++) {
      need(RUN_BYTES, "a run record");
      const col = dv.getUint16(p, true);
      const n = dv.getUint16(p + 2, true);
      const fg = dv.getUint32(p + 4, true);
      const bg = dv.getUint32(p + 8, true);
      const flags = dv.getUint16(p + 12, true);
      const at = p;
      p += RUN_BYTES;
      need(4 * n, "the code points of a run");
      const base = p;
      onRun(row, col, n, fg, bg, flags, (i) => dv.getUint32(base + 4 * i, true), at);
      p += 4 * n;
    }
  }
}
