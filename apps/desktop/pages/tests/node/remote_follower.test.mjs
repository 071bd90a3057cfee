// Following a remote screen with a clock the test moves: the whole screen
// asked after a gap and every 500 ms until it comes, numbers wrapping past
// 4294967295 to 1, and the words said while hidden or silent.
import { test } from "node:test";
import assert from "node:assert/strict";
import { RemoteFollower } from "../../term/remote/follower.js";

function frame(version = 1, length = 32) {
  const f = new Uint8Array(length);
  f[0] = 70;
  f[11] = version;
  return f;
}

function batch(n, whole, frames = [frame()]) {
  const size = 6 + frames.reduce((s, f) => s + 4 + f.length, 0);
  const b = new Uint8Array(size);
  const dv = new DataView(b.buffer);
  b[0] = 1;
  dv.setUint32(1, n, true);
  b[5] = whole ? 1 : 0;
  let at = 6;
  for (const f of frames) {
    dv.setUint32(at, f.length, true);
    b.set(f, at + 4);
    at += 4 + f.length;
  }
  return b;
}

function follower() {
  const record = { t: 0, words: [], fed: [], phases: [], quiet: 0 };
  record.f = new RemoteFollower({
    now: () => record.t,
    send: (m) => record.words.push(m.t),
    feed: (fr) => record.fed.push(fr),
    onPhase: (p) => record.phases.push(p.kind === "format" ? `format ${p.version}/${p.known}` : p.kind),
    onQuiet: () => record.quiet++,
  });
  record.run = (ms, step = 250) => {
    for (let end = record.t + ms; record.t < end; ) {
      record.t += step;
      record.f.tick();
    }
  };
  record.take = () => record.words.splice(0);
  return record;
}

test("a gap asks for the whole screen, again every 500 ms, and drops batches until a whole one", () => {
  const r = follower();
  r.f.join();
  assert.deepEqual(r.take(), ["whole"]);
  r.f.message(batch(7, true));
  r.f.message(batch(8, false));
  assert.equal(r.fed.length, 2);
  assert.deepEqual(r.phases, ["live"]);

  r.f.message(batch(10, false));
  assert.deepEqual(r.take(), ["whole"], "two above the last");
  assert.deepEqual(r.phases, ["live", "reconnecting"]);
  r.f.message(batch(11, false));
  r.f.message(batch(12, false));
  assert.equal(r.fed.length, 2, "batches that follow are dropped while waiting");
  assert.deepEqual(r.take(), [], "and ask nothing more at once");
  r.run(1500);
  assert.deepEqual(r.take(), ["whole", "whole", "whole"], "once every 500 ms");
  r.f.message(batch(40, true));
  assert.deepEqual([r.fed.length, r.phases.at(-1)], [3, "live"]);
  r.run(7750);
  assert.deepEqual(r.take(), [], "nothing said for 8 s after the last word");
  r.run(250);
  assert.deepEqual(r.take(), ["here"]);
});

test("the number after 4294967295 is 1", () => {
  const r = follower();
  r.f.join();
  r.f.message(batch(4294967295, true));
  r.f.message(batch(1, false));
  r.f.message(batch(2, false));
  assert.equal(r.fed.length, 3);
  assert.deepEqual(r.take(), ["whole"]);
});

test("what is checked in a batch: whole whatever its number, short frames not versioned, others refused", () => {
  const r = follower();
  r.f.message(batch(3, false));
  assert.equal(r.fed.length, 0, "a first batch that is not whole");
  r.f.message(batch(99, true, [frame(7, 20), frame()]));
  assert.deepEqual([r.fed.length, r.phases], [2, ["live"]], "a 20-byte frame is not checked for its version");
  for (const bad of [new Uint8Array([1, 0, 0, 0, 1]), Uint8Array.of(...batch(100, false), 9), Uint8Array.of(2, ...batch(100, false).subarray(1))]) {
    r.f.message(bad);
  }
  assert.equal(r.fed.length, 2, "malformed batches are dropped");
  r.f.message(batch(100, false, [frame(), frame(2)]));
  assert.deepEqual([r.fed.length, r.phases.at(-1)], [2, "format 2/1"], "nothing of that batch is drawn");
  r.f.join();
  r.f.message(batch(1, true));
  r.run(1000);
  assert.deepEqual([r.fed.length, r.phases.length, r.take()], [2, 2, []], "format is final and silent");
});

test("hidden: away at once and every 30 s, batches ignored, whole when shown", () => {
  const r = follower();
  r.f.join();
  r.f.message(batch(1, true));
  r.take();
  r.f.hide();
  assert.deepEqual(r.take(), ["away"]);
  r.f.message(batch(2, false));
  assert.equal(r.fed.length, 1);
  r.run(29750);
  assert.deepEqual(r.take(), []);
  r.run(250);
  assert.deepEqual(r.take(), ["away"]);
  r.f.show();
  assert.deepEqual(r.take(), ["whole"]);
  assert.equal(r.phases.at(-1), "reconnecting");
});

test("the link goes quiet after 285 s of only away, or 105 s of silence", () => {
  const shown = follower();
  shown.f.join();
  shown.f.hide();
  shown.run(284_750);
  assert.equal(shown.quiet, 0);
  shown.t = 285_000;
  shown.f.show();
  assert.deepEqual([shown.quiet, shown.take().at(-1)], [1, "away"], "showing again after 285 s says nothing");

  const silent = follower();
  silent.t = 104_999;
  silent.f.join();
  assert.deepEqual([silent.quiet, silent.take()], [0, ["whole"]]);
  silent.t = 104_999 + 105_000;
  silent.f.hide();
  assert.deepEqual([silent.quiet, silent.take()], [1, []]);
  silent.f.show();
  silent.run(1000);
  assert.deepEqual([silent.quiet, silent.take()], [1, []], "quiet stays quiet");
});
