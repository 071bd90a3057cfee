// Gathers wheel notches over a watched terminal into words of at most 32
// notches, keeping only the last two words between flushes: a long spin
// lands where it ended rather than replaying every notch.
const MAX_NOTCHES = 32;

const sameSpot = (a, b) =>
  a.up === b.up && a.col === b.col && a.row === b.row && a.shift === b.shift && a.alt === b.alt && a.ctrl === b.ctrl;

export class WheelWords {
  constructor() {
    this.waiting = [];
  }

  // `w`: { up, n, col, row, shift, alt, ctrl }.
  add(w) {
    const last = this.waiting.at(-1);
    if (last && sameSpot(last, w) && last.n + w.n <= MAX_NOTCHES) {
      last.n += w.n;
      return;
    }
    this.waiting = last ? [last, { ...w }] : [{ ...w }];
  }

  take() {
    const words = this.waiting;
    this.waiting = [];
    return words;
  }
}
