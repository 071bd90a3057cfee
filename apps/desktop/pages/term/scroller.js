// Moves the history position by whole lines, easing long movements over
// several animation frames.

const STEP_RATE = 16; // per second: the share of what is left moved per step
const MIN_DT = 1 / 240;
const MAX_DT = 0.05;

const defaultClock = () => ({
  raf: (f) => requestAnimationFrame(f),
  caf: (h) => cancelAnimationFrame(h),
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
});

export class SmoothScroller {
  // `send(lines)` moves the history: positive lines go back into it.
  constructor(send, clock = defaultClock()) {
    this.send = send;
    this.clock = clock;
    this.left = 0;
    this.handle = null;
    this.last = 0;
  }

  by(lines) {
    if (lines === 0) return;
    if (Math.sign(lines) !== Math.sign(this.left)) this.stop();
    if (this.left === 0 && Math.abs(lines) <= 3) {
      this.send(lines);
      return;
    }
    this.left += lines;
    if (this.handle !== null) return;
    this.last = this.clock.now() - 1000 / 60;
    this.handle = this.clock.raf(() => this.step());
  }

  step() {
    this.handle = null;
    if (this.left === 0) return;
    const now = this.clock.now();
    const dt = Math.min(MAX_DT, Math.max(MIN_DT, (now - this.last) / 1000));
    let m = Math.trunc(this.left * (1 - Math.exp(-STEP_RATE * dt)));
    if (m === 0) m = Math.sign(this.left);
    this.last = now;
    this.left -= m;
    this.send(m);
    if (this.left !== 0) this.handle = this.clock.raf(() => this.step());
  }

  // After each painted batch: nothing more to move at either end.
  clamp(offset, history) {
    if ((this.left < 0 && offset <= 0) || (this.left > 0 && offset >= history)) this.stop();
  }

  stop() {
    this.left = 0;
    if (this.handle !== null) this.clock.caf(this.handle);
    this.handle = null;
  }
}
