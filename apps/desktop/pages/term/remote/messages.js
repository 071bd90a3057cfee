// The messages between the drawer (the viewer) and the helper serving a
// remote terminal, as both transports carry them. The viewer's messages are
// JSON objects with a `t`, except typed input, which is a binary frame; the
// helper's are binary: screen batches (event "s"), and acknowledgements and
// history answers (event "k"). Multi-byte numbers are little-endian.

export const EVENT = { viewer: "v", screen: "s", keys: "k" };

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: true });

const MAX_U32 = 4294967295;
// The number after `n` in a sequence that skips 0.
export const nextNumber = (n) => (n >= MAX_U32 ? 1 : n + 1);

export const word = (t) => ({ t });
export const sizeMessage = (cols, rows) => ({ t: "size", cols, rows });
export const historyMessage = (q, lines) => ({ t: "history", q, lines });
export const wheelMessage = ({ up, n, col, row, shift, alt, ctrl }) => ({
  t: "wheel", up, n, col, row, m: (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0),
});

// The fields each kind keeps when an object comes as JSON over the channel.
const FIELDS = { size: ["cols", "rows"], history: ["q", "lines"], wheel: ["up", "n", "col", "row", "m"] };

export function inputFrame(epoch, n, paste, bytes) {
  const frame = new Uint8Array(10 + bytes.length);
  const dv = new DataView(frame.buffer);
  frame[0] = 2;
  dv.setUint32(1, epoch >>> 0, true);
  dv.setUint32(5, n >>> 0, true);
  frame[9] = paste ? 1 : 0;
  frame.set(bytes, 10);
  return frame;
}

// A viewer message as bytes: the relay's plaintext.
export const messageBytes = (message) =>
  message instanceof Uint8Array ? message : encoder.encode(JSON.stringify(message));

// A payload of the realtime channel as bytes, or null: binary as it is, an
// object with a text `t` as its JSON with the fields of its kind.
export function payloadBytes(payload) {
  if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
  if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
  if (payload === null || typeof payload !== "object" || typeof payload.t !== "string") return null;
  const kept = { t: payload.t };
  for (const field of FIELDS[payload.t] ?? []) if (field in payload) kept[field] = payload[field];
  return encoder.encode(JSON.stringify(kept));
}

const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// A screen batch: { n, whole, frames } with each frame a byte view, or null
// when the records do not fill the message exactly.
export function readBatch(bytes) {
  if (!(bytes instanceof Uint8Array) || bytes.length < 6 || bytes[0] !== 1) return null;
  const dv = view(bytes);
  const frames = [];
  let at = 6;
  while (at < bytes.length) {
    if (at + 4 > bytes.length) return null;
    const length = dv.getUint32(at, true);
    at += 4;
    if (at + length > bytes.length) return null;
    frames.push(bytes.subarray(at, at + length));
    at += length;
  }
  return { n: dv.getUint32(1, true), whole: (bytes[5] & 1) === 1, frames };
}

// An acknowledgement of typed input: { epoch, next, again }, or null.
export function readAck(bytes) {
  if (bytes.length !== 10 || bytes[0] !== 2) return null;
  const dv = view(bytes);
  const next = dv.getUint32(5, true);
  if (next === 0) return null;
  return { epoch: dv.getUint32(1, true), next, again: (bytes[9] & 1) === 1 };
}

// An answer to a history question: { q, lines, more }, or null.
export function readHistory(bytes) {
  if (bytes.length < 2 || bytes[0] !== 3) return null;
  let answer;
  try {
    answer = JSON.parse(decoder.decode(bytes.subarray(1)));
  } catch {
    return null;
  }
  if (typeof answer?.q !== "number" || !Array.isArray(answer.lines)) return null;
  if (!answer.lines.every((line) => typeof line === "string")) return null;
  return { q: answer.q, lines: answer.lines, more: answer.more === true };
}
