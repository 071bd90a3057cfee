import { test } from "node:test";
import assert from "node:assert/strict";
import { makeFrames } from "../frames/make_frames.mjs";
import {
  DEFAULT_BG, intakeError, readClusters, readHeader, toBuffer, walkRows,
} from "../../term/frame.js";

const ESC = "\x1b";

// Every run of a frame as plain records, and the cleared spans.
function readAll(bytes) {
  const buffer = toBuffer(bytes);
  const dv = new DataView(buffer);
  const header = readHeader(dv);
  const rows = [];
  walkRows(dv, 0, header, (row, x0, x1) => rows.push({ row, x0, x1, runs: [] }), (row, col, n, fg, bg, flags, codeAt) => {
    let text = "";
    for (let i = 0; i < n; i++) text += codeAt(i) === 0 ? "·" : String.fromCodePoint(codeAt(i));
    rows.at(-1).runs.push({ col, text, fg, bg, flags });
  });
  return { header, rows, clusters: readClusters(dv, 0, header) };
}

test("a frame shorter than its header or of another version is refused with its text", () => {
  assert.equal(intakeError(new ArrayBuffer(31), 0), "terminal frame of 31 bytes, shorter than its 32-byte header");
  assert.equal(intakeError(new ArrayBuffer(40), 50), "terminal frame of 0 bytes, shorter than its 32-byte header");
  const [frame] = makeFrames({ cols: 10, rows: 2, steps: [{ frame: { seq: 1 } }] });
  frame[11] = 2;
  assert.equal(intakeError(toBuffer(frame), 0), "terminal format v2, this app knows v1");
  frame[11] = 1;
  assert.equal(intakeError(toBuffer(frame), 0), null);
  // A frame further into its buffer is read from its start.
  const padded = new Uint8Array(7 + frame.length);
  padded.set(frame, 7);
  assert.equal(intakeError(padded.buffer, 7), null);
  assert.equal(readHeader(new DataView(padded.buffer), 7).cols, 10);
});

test("feed's three frame forms become buffers; anything else is a type error", () => {
  const bytes = new Uint8Array([1, 2, 3, 4]);
  const view = new Uint8Array(bytes.buffer, 1, 2);
  assert.deepEqual([...new Uint8Array(toBuffer(view))], [2, 3]);
  assert.deepEqual([...new Uint8Array(toBuffer([70, 1, 300]))], [70, 1, 44]);
  assert.equal(toBuffer(bytes.buffer), bytes.buffer);
  assert.throws(() => toBuffer("F"), { name: "TypeError", message: "feed: a frame is an ArrayBuffer, a typed array or a byte array" });
});

test("the header of the desktop engine's frame reads back as written", () => {
  const [frame] = makeFrames({
    cols: 30, rows: 4,
    steps: [{ feed: `ab${ESC}[?1h${ESC}[?1006h${ESC}[?1000h${ESC}[>9u` }, { frame: { seq: 0xffffffff, full: true } }],
  });
  const { header } = readAll(frame);
  assert.deepEqual(
    { ...header, modes: header.modes & ~(2 | 512) },
    {
      full: true, cols: 30, rows: 4, cx: 2, cy: 0, shape: 1, version: 1,
      modes: 1 | 16 | 128 | (9 << 10), offset: 0, history: 0, seq: 4294967295, nrows: 4, nclusters: 0,
    },
  );
});

test("runs carry colours, flags and wide-character spacers", () => {
  const [frame] = makeFrames({
    cols: 12, rows: 2,
    steps: [{ feed: `${ESC}[3;38;2;255;0;0mR${ESC}[0;4;48;2;0;0;255mu ${ESC}[0m漢x` }, { frame: { seq: 3, full: true } }],
  });
  const { rows } = readAll(frame);
  assert.deepEqual(rows.map((r) => [r.row, r.x0, r.x1]), [[0, 0, 12], [1, 0, 12]]);
  assert.deepEqual(rows[1].runs, [], "a blank row clears its span and has no runs");
  const [italic, under, plain] = rows[0].runs;
  assert.deepEqual(italic, { col: 0, text: "R", fg: 0xff0000, bg: DEFAULT_BG, flags: 2 });
  assert.deepEqual({ ...under, fg: undefined }, { col: 1, text: "u ", fg: undefined, bg: 0x0000ff, flags: 4 });
  assert.equal(plain.col, 3);
  assert.equal(plain.text, "漢·x      ", "the run reaches the row end: its blanks share its look");
});

test("the library engine's grapheme clusters are read into the cluster map", () => {
  const family = "👨‍👩‍👧";
  const [frame] = makeFrames({
    engine: "library", cols: 10, rows: 2,
    steps: [{ feed: `a${family}b` }, { frame: { seq: 1, full: true } }],
  });
  const { header, clusters } = readAll(frame);
  assert.equal(header.nclusters, 1);
  assert.deepEqual(clusters.get(0).get(1), { text: family, width: 2 });
});

test("a frame cut inside its rows throws; a cut cluster section only ends the walk", () => {
  const [frame] = makeFrames({
    engine: "library", cols: 10, rows: 1, steps: [{ feed: "🏳️‍🌈 ok" }, { frame: { seq: 1, full: true } }],
  });
  const full = readAll(frame);
  assert.equal(full.header.nclusters, 1);
  const cut = frame.slice(0, frame.length - 3);
  assert.equal(readAll(cut).clusters.size, 0, "the cut cluster record is dropped");
  const inRows = frame.slice(0, 32 + 8 + 10);
  assert.throws(() => readAll(inRows), { name: "RangeError", message: /ends inside a run record/ });
});
