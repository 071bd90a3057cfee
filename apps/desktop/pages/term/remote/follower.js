// Follows a remote terminal's screen batches and says the viewer's words:
// "whole" to ask for a whole screen (after a gap, a join or when shown
// again, every 500 ms until one comes), "here" now and then while live, and
// "away" while the page is hidden. A link that has heard nothing but "away"
// for too long, or nothing at all, goes quiet: its owner ends it.
import { nextNumber, readBatch, word } from "./messages.js";

export const FOLLOW_TICK_MS = 250;
const WHOLE_AGAIN_MS = 500;
const HERE_MS = 8_000;
const AWAY_AGAIN_MS = 30_000;
const SILENT_MS = 120_000 - 15_000;
const ONLY_AWAY_MS = 300_000 - 15_000;

export const FRAME_VERSION = 1;
const VERSION_AT = 11;

// `now()` gives the time in ms; `send(message)` says a word; `feed(frame)`
// draws one frame; `onPhase(phase)` hears each new phase; `onQuiet()` once,
// when the link is to be given up.
export class RemoteFollower {
  constructor({ now, send, feed, onPhase, onQuiet, known = FRAME_VERSION }) {
    Object.assign(this, { now, send, feed, onPhase, onQuiet, known });
    this.phase = { kind: "starting" };
    this.waiting = true;
    this.joined = false;
    this.hidden = false;
    this.last = 0;
    this.askedAt = -Infinity;
    this.saidAt = -Infinity;
    this.everLive = false;
    this.spokeAt = now();
    this.presentAt = this.spokeAt;
    this.quiet = false;
  }

  get format() {
    return this.phase.kind === "format";
  }

  set(phase) {
    if (this.format || phase.kind === this.phase.kind) return;
    this.phase = phase;
    this.onPhase(phase);
  }

  say(w) {
    if (this.format || this.quiet) return;
    const now = this.now();
    if (now - this.spokeAt >= SILENT_MS || (w !== "away" && now - this.presentAt >= ONLY_AWAY_MS)) {
      this.quiet = true;
      this.onQuiet();
      return;
    }
    this.spokeAt = now;
    this.saidAt = now;
    if (w !== "away") this.presentAt = now;
    if (w === "whole") this.askedAt = now;
    this.send(word(w));
  }

  restart() {
    this.waiting = true;
    this.set({ kind: this.everLive ? "reconnecting" : "starting" });
    if (this.joined && !this.hidden) this.say("whole");
  }

  join() {
    this.joined = true;
    this.restart();
  }

  lost() {
    this.joined = false;
    this.restart();
  }

  redraw() {
    this.restart();
  }

  hide() {
    if (this.hidden) return;
    this.hidden = true;
    this.waiting = true;
    if (this.joined) this.say("away");
  }

  show() {
    if (!this.hidden) return;
    this.hidden = false;
    this.restart();
  }

  tick() {
    if (!this.joined || this.format) return;
    const now = this.now();
    if (this.hidden) {
      if (now - this.saidAt >= AWAY_AGAIN_MS) this.say("away");
    } else if (this.waiting) {
      if (now - this.askedAt >= WHOLE_AGAIN_MS) this.say("whole");
    } else if (now - this.saidAt >= HERE_MS) {
      this.say("here");
    }
  }

  message(bytes) {
    if (this.hidden || this.format) return;
    const batch = readBatch(bytes);
    if (!batch) return;
    if (!batch.whole && (this.waiting || batch.n !== nextNumber(this.last))) {
      if (!this.waiting) this.restart();
      return;
    }
    for (const frame of batch.frames) {
      if (frame.length >= 32 && frame[VERSION_AT] !== this.known) {
        this.set({ kind: "format", version: frame[VERSION_AT], known: this.known });
        return;
      }
    }
    this.last = batch.n;
    this.waiting = false;
    this.everLive = true;
    for (const frame of batch.frames) this.feed(frame);
    this.set({ kind: "live" });
  }
}
