import { test } from "node:test";
import assert from "node:assert/strict";
import { SmoothScroller } from "../../term/scroller.js";
import { placementBox } from "../../term/images.js";

// Animation frames that run when the test says, 16 ms apart.
function frames() {
  const queue = new Map();
  let next = 1;
  const clock = {
    t: 0,
    raf: (f) => (queue.set(next, f), next++),
    caf: (h) => queue.delete(h),
    now: () => clock.t,
    tick() {
      clock.t += 16;
      const due = [...queue.values()];
      queue.clear();
      for (const f of due) f();
      return due.length;
    },
  };
  return clock;
}

test("a short scroll from rest is sent at once; a long one spreads over frames", () => {
  const clock = frames();
  const sent = [];
  const s = new SmoothScroller((n) => sent.push(n), clock);
  s.by(2);
  assert.deepEqual(sent, [2]);
  assert.equal(clock.tick(), 0);
  sent.length = 0;
  s.by(10);
  assert.deepEqual(sent, []);
  let frameCount = 0;
  while (clock.tick()) frameCount++;
  assert.ok(frameCount > 2, `spread over ${frameCount} frames`);
  assert.ok(sent.every((n) => n >= 1));
  assert.equal(sent.reduce((a, b) => a + b), 10);
  s.by(0);
  assert.equal(clock.tick(), 0);
});

test("reversing drops the rest of the first movement; clamping stops it at either end", () => {
  const clock = frames();
  const sent = [];
  const s = new SmoothScroller((n) => sent.push(n), clock);
  s.by(-20);
  clock.tick();
  s.by(2);
  assert.equal(sent.at(-1), 2, "the new direction is sent at once");
  assert.equal(clock.tick(), 0, "nothing is left of the first movement");

  sent.length = 0;
  s.by(-20);
  clock.tick();
  s.clamp(0, 100);
  assert.equal(clock.tick(), 0);
  assert.equal(sent.length, 1);
  s.by(20);
  clock.tick();
  s.clamp(50, 100);
  assert.ok(clock.tick() > 0, "still history to go");
  s.clamp(100, 100);
  assert.equal(clock.tick(), 0);
});

test("image placement: never enlarged, centred unless inline, clipped to the image", () => {
  const place = (w, h, cells, extra = {}) => {
    const p = [7, 2, 3, cells[0], cells[1], 0, extra.inline ?? 0, ...(extra.src ?? [0, 0, 0, 0])];
    return placementBox(p, w, h, 9, 18, 8, 6);
  };
  const centred = place(100, 50, [20, 10]);
  assert.deepEqual([centred.dw, centred.dh, centred.left, centred.top], [100, 50, 8 + 27 + 40, 6 + 36 + 65]);
  const inline = place(100, 50, [20, 10], { inline: 1 });
  assert.deepEqual([inline.left, inline.top, inline.inline], [35, 42, true]);
  const big = place(400, 400, [10, 5]);
  assert.deepEqual([big.dw, big.dh], [90, 90]);
  assert.deepEqual(place(400, 300, [10, 5], { src: [0, 0, 0, 50] }).src, [0, 0, 400, 300]);
  assert.deepEqual(place(400, 300, [10, 5], { src: [350, 280, 100, 100] }).src, [350, 280, 50, 20]);
  const none = place(0, 0, [10, 5]);
  assert.deepEqual([none.dw, none.dh], [0, 0]);
  const wide = place(1000, 10, [10, 5]);
  assert.deepEqual([wide.dw, wide.dh], [90, 1], "each side at least a pixel");
});
