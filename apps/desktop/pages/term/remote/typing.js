// The viewer's typing into a remote terminal: keys, wheel reports and pastes
// go out as numbered chunks, at most 8 unacknowledged at once, each sent
// again while its acknowledgement does not come. The helper's epoch numbers
// its intake: a new epoch drops what was in flight. The viewer's size goes
// out only once the viewer has typed, so a viewer that only watches never
// resizes the terminal under its owner.
import { inputFrame, nextNumber, sizeMessage } from "./messages.js";

export const TYPING_TICK_MS = 100;
const RESEND_MS = 1_000;
const MAX_UNACKED = 8;
const MAX_CHUNK = 4096;
const MAX_PASTE = 262_144;

const encoder = new TextEncoder();
const asBytes = (data) => (typeof data === "string" ? encoder.encode(data) : new Uint8Array(data));
const sizeKey = (size) => `${size.cols}x${size.rows}`;

// Whether chunk number `n` comes before `next` in the wrapping sequence.
const before = (n, next) => {
  const distance = (next - n + 2 ** 32) % 2 ** 32;
  return distance > 0 && distance < 2 ** 31;
};

// What of pasted text may reach the remote program: of the C0 controls only
// tab, line feed and carriage return, and never DEL nor a C1 control
// (U+0080..U+009F). Another control (ETX, ESC, CSI, ...) would act as a key:
// interrupt the line editor or end the bracket, so that the rest of the
// paste ran as commands; a C1 control also acts on the terminal when the
// program echoes it. The drawer's and the card's shells get the same rule
// from the terminal library.
const UNPASTABLE = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g;
export const pastable = (text) => text.replace(UNPASTABLE, "");

function joined(a, b) {
  const both = new Uint8Array(a.length + b.length);
  both.set(a);
  both.set(b, a.length);
  return both;
}

// `now()` gives the time in ms; `out(message)` sends an input frame or a
// size message; `onSentAtOnce()` hears that chunks went out outside the tick.
export class RemoteTyping {
  constructor({ now, out, onSentAtOnce = () => {} }) {
    Object.assign(this, { now, out, onSentAtOnce });
    this.allowed = false;
    this.epoch = null;
    this.next = 1;
    this.typed = [];
    this.unacked = [];
    this.size = null;
    this.sizeSent = null;
    this.drawn = null;
    this.started = false;
    this.sentAt = -Infinity;
  }

  mayType() {
    return this.allowed;
  }

  allow() {
    this.allowed = true;
    if (this.started && this.epoch !== null) this.sendSize();
  }

  refuse() {
    this.allowed = false;
    this.typed = [];
    this.unacked = [];
  }

  keys(data) {
    const bytes = asBytes(data);
    if (bytes.length === 0) return;
    const last = this.typed.at(-1);
    if (last && !last.paste && !last.wheel && last.bytes.length + bytes.length <= MAX_CHUNK) {
      last.bytes = joined(last.bytes, bytes);
    } else {
      for (let at = 0; at < bytes.length; at += MAX_CHUNK) {
        this.typed.push({ paste: false, wheel: false, bytes: bytes.slice(at, at + MAX_CHUNK) });
      }
    }
    this.sendIfQuiet();
  }

  wheel(report) {
    const bytes = asBytes(report);
    if (!this.allowed || bytes.length === 0 || bytes.length > MAX_CHUNK) return;
    const last = this.typed.at(-1);
    if (last?.wheel && last.bytes.length + bytes.length <= MAX_CHUNK) last.bytes = joined(last.bytes, bytes);
    else this.typed.push({ paste: false, wheel: true, bytes });
    this.sendIfQuiet();
  }

  // False when the text is too long to paste.
  paste(text) {
    const bytes = encoder.encode(pastable(text));
    if (bytes.length > MAX_PASTE) return false;
    if (bytes.length > 0) this.typed.push({ paste: true, wheel: false, bytes });
    this.sendIfQuiet();
    return true;
  }

  resize(size) {
    this.size = { cols: size.cols, rows: size.rows };
    if (this.started && this.allowed && this.epoch !== null) this.sendSize();
  }

  drawnAt(size) {
    this.drawn = { cols: size.cols, rows: size.rows };
  }

  sendSize() {
    if (!this.size || sizeKey(this.size) === this.sizeSent) return;
    this.sizeSent = sizeKey(this.size);
    this.out(sizeMessage(this.size.cols, this.size.rows));
  }

  ack({ epoch, next, again }) {
    if (epoch !== this.epoch) {
      const first = this.epoch === null;
      this.unacked = [];
      this.epoch = epoch;
      this.next = next;
      this.sizeSent = null;
      if (first && this.started && this.allowed) this.sendSize();
      return;
    }
    this.unacked = this.unacked.filter((chunk) => !before(chunk.n, next));
    if (again) for (const chunk of this.unacked) this.sendChunk(chunk);
  }

  sendIfQuiet() {
    if (!this.allowed || this.epoch === null || this.typed.length === 0 || this.unacked.length >= MAX_UNACKED) return;
    if (this.now() - this.sentAt < TYPING_TICK_MS) return;
    this.sendQueued();
    this.onSentAtOnce();
  }

  tick() {
    if (!this.allowed || this.epoch === null) return;
    if (this.typed.length > 0 && this.unacked.length < MAX_UNACKED) this.sendQueued();
    const oldest = this.unacked[0];
    if (oldest && this.now() - oldest.at >= RESEND_MS) this.sendChunk(oldest);
  }

  sendQueued() {
    const taken = this.typed.splice(0, MAX_UNACKED - this.unacked.length);
    if (taken.some((chunk) => !chunk.wheel)) {
      this.started = true;
      if (this.size && this.drawn && sizeKey(this.size) !== sizeKey(this.drawn)) this.sizeSent = null;
      this.sendSize();
    }
    for (const chunk of taken) {
      const sent = { n: this.next, paste: chunk.paste, bytes: chunk.bytes, at: 0 };
      this.next = nextNumber(this.next);
      this.unacked.push(sent);
      this.sendChunk(sent);
    }
  }

  sendChunk(chunk) {
    const now = this.now();
    chunk.at = now;
    this.sentAt = now;
    this.out(inputFrame(this.epoch ?? 0, chunk.n, chunk.paste, chunk.bytes));
  }
}
