// Pushes the viewer's size to an agent's terminal that the viewer watches:
// at once, again on each join, and again now and then until a frame of that
// size is drawn, at most 10 times, so a helper that keeps its own size is
// not pushed for ever.
import { sizeMessage } from "./messages.js";

const AGAIN_MS = 1_000;
const MAX_AGAIN = 10;

const same = (a, b) => a.cols === b.cols && a.rows === b.rows;

// `now()` gives the time in ms; `out(message)` sends a size message.
export class RemoteSizer {
  constructor({ now, out }) {
    Object.assign(this, { now, out });
    this.wanted = null;
    this.reached = false;
    this.sentAt = -Infinity;
    this.again = 0;
  }

  push() {
    this.sentAt = this.now();
    this.out(sizeMessage(this.wanted.cols, this.wanted.rows));
  }

  want(size) {
    if (!(size.cols > 0 && size.rows > 0) || (this.wanted && same(size, this.wanted))) return;
    this.wanted = { cols: size.cols, rows: size.rows };
    this.reached = false;
    this.again = 0;
    this.push();
  }

  joined() {
    if (!this.wanted) return;
    this.reached = false;
    this.again = 0;
    this.push();
  }

  drawnAt(size) {
    if (!this.wanted || this.reached) return;
    if (same(size, this.wanted)) {
      this.reached = true;
      return;
    }
    if (this.now() - this.sentAt >= AGAIN_MS && this.again < MAX_AGAIN) {
      this.again += 1;
      this.push();
    }
  }
}
