import { test } from "node:test";
import assert from "node:assert/strict";
import { paintPacer } from "../../term/paint_pace.js";

// Animation frames that run when the test says, and a view's queue of frames
// whose paints are recorded with the animation frame they fell in.
function rig() {
  const waiting = new Map();
  let next = 1;
  const r = {
    frame: 0, // animation frames run so far
    typing: true, // what is queued may be the echo of a key
    queued: 0,
    paints: [], // [animation frame, frames painted]
    win: {
      requestAnimationFrame: (f) => (waiting.set(next, f), next++),
      cancelAnimationFrame: (h) => waiting.delete(h),
    },
    tick() {
      r.frame += 1;
      const due = [...waiting.values()];
      waiting.clear();
      for (const f of due) f();
    },
    get asked() {
      return waiting.size;
    },
  };
  r.pacer = paintPacer(r.win, () => {
    if (r.queued === 0) return false;
    r.paints.push([r.frame, r.queued]);
    r.queued = 0;
    return true;
  }, () => r.typing);
  r.feed = (n = 1) => {
    r.queued += n;
    r.pacer.want();
  };
  return r;
}

const endOfTask = () => new Promise((resolve) => setImmediate(resolve));

test("an echo after a quiet animation frame paints before the next one, the frames of one task together", async () => {
  const r = rig();
  r.feed(2);
  r.feed(1);
  assert.deepEqual(r.paints, [], "not inside the task that fed it");
  await endOfTask();
  assert.deepEqual(r.paints, [[0, 3]], "once the task is done, all three in one paint, with no animation frame");
  // The animation frame after it finds nothing: the view is quiet again, and
  // the next echo paints at once too, at every spacing of echoes.
  r.tick();
  assert.equal(r.asked, 0, "a quiet view asks for no animation frames");
  for (const quietFrames of [1, 2, 5]) {
    for (let i = 1; i < quietFrames; i++) r.tick();
    r.feed();
    await endOfTask();
    assert.deepEqual(r.paints.at(-1), [r.frame, 1], `after ${quietFrames} quiet animation frames`);
    r.tick();
  }
});

test("a frame that answers no typing waits for the next animation frame, however quiet the view was", async () => {
  const r = rig();
  r.typing = false;
  for (let quiet = 0; quiet < 3; quiet++) {
    r.tick();
    r.feed(2);
    await endOfTask();
    assert.equal(r.paints.length, quiet, "nothing painted before the animation frame");
    r.tick();
    assert.deepEqual(r.paints.at(-1), [r.frame, 2]);
  }
});

for (const typing of [true, false]) {
  test(`frames that keep coming paint at most once per animation frame, each batch whole (${typing ? "" : "no "}typing)`, async () => {
    const r = rig();
    r.typing = typing;
    let fed = 0;
    // Senders slower and faster than the display: a frame every second
    // animation frame, one each, and four within each.
    for (const perFrame of [0.5, 1, 4]) {
      for (let f = 0; f < 12; f++) {
        for (let i = 0; i < Math.ceil(perFrame); i++) {
          if (perFrame >= 1 || f % 2 === 0) {
            r.feed();
            fed += 1;
            await endOfTask();
          }
        }
        r.tick();
      }
    }
    r.tick();
    const frames = r.paints.map(([frame]) => frame);
    assert.equal(new Set(frames).size, frames.length, `one paint per animation frame at most: ${frames}`);
    assert.equal(r.paints.reduce((n, [, count]) => n + count, 0), fed, "every frame painted once");
    assert.ok(r.paints.some(([, count]) => count === 4), "a fast sender's frames fold into one paint");
    assert.equal(r.asked, 0, "quiet again once the frames stop");
  });
}

test("a frame right after a paint waits for the next animation frame", async () => {
  const r = rig();
  r.feed();
  await endOfTask();
  r.feed();
  await endOfTask();
  assert.deepEqual(r.paints, [[0, 1]]);
  r.tick();
  assert.deepEqual(r.paints, [[0, 1], [1, 1]]);
});

test("a stopped pacer paints nothing more and gives back its animation frame", async () => {
  const r = rig();
  r.feed();
  await endOfTask();
  r.feed();
  assert.equal(r.asked, 1);
  r.pacer.stop();
  assert.equal(r.asked, 0);
  r.feed();
  await endOfTask();
  r.tick();
  assert.deepEqual(r.paints, [[0, 1]]);
  // Stopped with a paint at once on its way: it does not happen.
  const s = rig();
  s.feed();
  s.pacer.stop();
  await endOfTask();
  assert.deepEqual(s.paints, []);
});
