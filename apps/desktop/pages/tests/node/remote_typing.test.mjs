// Typing into a remote terminal with a clock the test moves: chunks of at
// most 4,096 bytes, at most 8 unacknowledged, sent again after 1 s, dropped
// by a new epoch; the viewer's size only once it typed; and the sizer and
// the wheel words of a watched terminal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { RemoteTyping } from "../../term/remote/typing.js";
import { RemoteSizer } from "../../term/remote/sizer.js";
import { WheelWords } from "../../term/remote/wheel_words.js";

// An input frame as { epoch, n, paste, length, text }.
function readInput(f) {
  const dv = new DataView(f.buffer, f.byteOffset, f.byteLength);
  assert.equal(f[0], 2);
  return { epoch: dv.getUint32(1, true), n: dv.getUint32(5, true), paste: f[9] === 1, length: f.length - 10, text: new TextDecoder().decode(f.subarray(10)) };
}

function typing({ allowed = true, epoch = 7 } = {}) {
  const r = { t: 1000, sent: [], atOnce: 0 };
  r.typing = new RemoteTyping({
    now: () => r.t,
    out: (m) => r.sent.push(m instanceof Uint8Array ? readInput(m) : m),
    onSentAtOnce: () => r.atOnce++,
  });
  if (allowed) r.typing.allow();
  if (epoch !== null) r.typing.ack({ epoch, next: 1, again: false });
  r.take = () => r.sent.splice(0);
  r.tick = (ms) => {
    r.t += ms;
    r.typing.tick();
  };
  return r;
}

test("5,000 bytes go as 4,096 and 904; more than 8 unacknowledged wait in the queue", () => {
  const r = typing();
  r.typing.resize({ cols: 100, rows: 30 });
  r.typing.keys("x".repeat(5000));
  assert.deepEqual(r.take().map((m) => m.t ?? [m.n, m.length]), ["size", [1, 4096], [2, 904]]);
  assert.equal(r.atOnce, 1);
  r.t += 100;
  for (let i = 0; i < 8; i++) r.typing.paste(`p${i}`);
  assert.deepEqual(r.take().map((m) => [m.n, m.paste, m.text]), [[3, true, "p0"]], "sent at once once 100 ms passed");
  r.tick(10);
  assert.deepEqual(r.take().map((m) => m.n), [4, 5, 6, 7, 8], "the tick fills up to 8 unacknowledged");
  r.typing.ack({ epoch: 7, next: 4, again: false });
  r.tick(100);
  assert.deepEqual(r.take().map((m) => m.n), [9, 10], "acknowledged chunks make room for the two that waited");
});

test("typed keys join the last typed chunk; pastes and wheel reports stand alone", () => {
  const r = typing();
  r.typing.keys("a");
  r.take();
  r.typing.keys("b");
  r.typing.keys(new Uint8Array([99]));
  r.typing.wheel("\x1b[<64;1;1M");
  r.typing.wheel("\x1b[<64;1;1M");
  r.typing.paste("x");
  r.typing.keys("d");
  r.tick(100);
  assert.deepEqual(r.take().map((m) => [m.paste, m.text]), [[false, "bc"], [false, "\x1b[<64;1;1M\x1b[<64;1;1M"], [true, "x"], [false, "d"]]);
  assert.equal(r.typing.paste("é".repeat(131_072)), true, "262,144 bytes paste");
  assert.equal(r.typing.paste("y".repeat(262_145)), false, "one more is refused");
  r.tick(100);
  assert.deepEqual(r.take().map((m) => m.length), [262_144]);
});

test("a paste reaches the remote program without the controls that would act as keys", () => {
  const r = typing();
  let all = "";
  for (let b = 0; b < 0x20; b++) all += String.fromCharCode(b);
  let c1 = "";
  for (let b = 0x80; b < 0xa0; b++) c1 += String.fromCharCode(b);
  // [pasted, sent]
  const table = [
    ["echo A\x03echo PWNED\n", "echo Aecho PWNED\n"],
    ["x\x1b[201~y", "x[201~y"],
    [`a${all}\x7fb`, "a\t\n\rb"],
    ["tab\tCR\rLF\n", "tab\tCR\rLF\n"],
    // The C1 controls, U+0080..U+009F, and their neighbours.
    [`a${c1}b`, "ab"],
    ["a\x7f\x80\x9f\xa0b", "a\xa0b"],
    ["x\x9b201~y", "x201~y"],
    ["\xa0 \xff é → 😀 ~", "\xa0 \xff é → 😀 ~"],
  ];
  for (const [pasted, sent] of table) {
    assert.equal(r.typing.paste(pasted), true);
    r.tick(100);
    assert.deepEqual(r.take().map((m) => [m.paste, m.text]), [[true, sent]], JSON.stringify(pasted));
    r.typing.ack({ epoch: 7, next: r.typing.next, again: false });
  }
  // Only controls: nothing goes; a paste at the limit once they are gone is whole.
  assert.equal(r.typing.paste("\x1b\x03\x04"), true);
  r.tick(100);
  assert.deepEqual(r.take(), []);
  assert.equal(r.typing.paste("y".repeat(262_144) + "\x03\x1b"), true);
  r.tick(100);
  assert.deepEqual(r.take().map((m) => m.length), [262_144]);
  // Typed keys are keys: Ctrl+C's byte goes as typed.
  r.typing.ack({ epoch: 7, next: r.typing.next, again: false });
  r.typing.keys("\x03");
  r.tick(100);
  assert.deepEqual(r.take().map((m) => [m.paste, m.text]), [[false, "\x03"]]);
});

test("unacknowledged chunks go again after 1 s, all of them when asked, none after a new epoch", () => {
  const r = typing();
  r.typing.keys("a");
  r.t += 100;
  r.typing.keys("b");
  assert.deepEqual(r.take().map((m) => m.n), [1, 2]);
  r.tick(899);
  assert.deepEqual(r.take(), []);
  r.tick(1);
  assert.deepEqual(r.take().map((m) => [m.n, m.text]), [[1, "a"]], "the oldest, 1 s after it went");
  r.typing.ack({ epoch: 7, next: 1, again: true });
  assert.deepEqual(r.take().map((m) => m.n), [1, 2], "again: every unacknowledged one, in order");
  r.typing.ack({ epoch: 8, next: 40, again: false });
  r.tick(2000);
  assert.deepEqual(r.take(), [], "a new epoch dropped them");
  r.typing.keys("c");
  assert.deepEqual(r.take().map((m) => [m.epoch, m.n]), [[8, 40]], "numbered from the epoch's next");
});

test("chunk numbers wrap past 4294967295 to 1", () => {
  const r = typing({ epoch: null });
  r.typing.ack({ epoch: 1, next: 4294967295, again: false });
  r.typing.keys("a");
  r.t += 100;
  r.typing.keys("b");
  assert.deepEqual(r.take().map((m) => m.n), [4294967295, 1]);
  r.typing.ack({ epoch: 1, next: 1, again: true });
  assert.deepEqual(r.take().map((m) => m.n), [1], "4294967295 is below 1 once wrapped");
});

test("nothing goes without an epoch or while not allowed; refusing drops the queue", () => {
  const r = typing({ allowed: false, epoch: null });
  r.typing.keys("held");
  r.typing.wheel("\x1b[<64;1;1M");
  r.tick(100);
  r.typing.allow();
  r.tick(100);
  assert.deepEqual(r.take(), [], "no epoch yet");
  r.typing.ack({ epoch: 3, next: 5, again: false });
  r.tick(100);
  assert.deepEqual(r.take().map((m) => m.t ?? m.text), ["held"], "the wheel report was not allowed when it came");
  r.typing.refuse();
  r.typing.keys("later");
  r.tick(1000);
  assert.deepEqual(r.take(), []);
});

test("the viewer's size goes out with the first typing that is not a wheel report, then on each change", () => {
  const r = typing();
  r.typing.resize({ cols: 80, rows: 24 });
  r.typing.wheel("\x1b[<65;1;1M");
  assert.deepEqual(r.take().map((m) => m.t ?? "input"), ["input"], "watching: no size");
  r.typing.resize({ cols: 90, rows: 24 });
  r.t += 100;
  r.typing.keys("a");
  assert.deepEqual(r.take().map((m) => m.t ?? "input"), ["size", "input"]);
  r.typing.resize({ cols: 90, rows: 24 });
  r.typing.resize({ cols: 91, rows: 25 });
  assert.deepEqual(r.take(), [{ t: "size", cols: 91, rows: 25 }]);
  r.typing.drawnAt({ cols: 80, rows: 24 });
  r.t += 100;
  r.typing.keys("b");
  assert.deepEqual(r.take().map((m) => m.t ?? "input"), ["size", "input"], "a drawn size that differs sends it again");
  r.typing.ack({ epoch: 9, next: 1, again: false });
  r.typing.resize({ cols: 91, rows: 25 });
  assert.deepEqual(r.take().map((m) => m.t), ["size"], "a new epoch forgets what was sent");
});

test("the sizer pushes at once, on each join, and at most 10 times 1 s apart until drawn", () => {
  let t = 0;
  const sent = [];
  const s = new RemoteSizer({ now: () => t, out: (m) => sent.push(`${m.cols}x${m.rows}`) });
  s.want({ cols: 0, rows: 10 });
  s.joined();
  s.drawnAt({ cols: 1, rows: 1 });
  assert.deepEqual(sent, []);
  s.want({ cols: 100, rows: 30 });
  s.want({ cols: 100, rows: 30 });
  assert.deepEqual(sent.splice(0), ["100x30"]);
  s.drawnAt({ cols: 80, rows: 24 });
  assert.deepEqual(sent, [], "not 1 s yet");
  for (let i = 0; i < 15; i++) {
    t += 1000;
    s.drawnAt({ cols: 80, rows: 24 });
  }
  assert.equal(sent.splice(0).length, 10);
  s.joined();
  assert.deepEqual(sent.splice(0), ["100x30"]);
  t += 1000;
  s.drawnAt({ cols: 100, rows: 30 });
  t += 1000;
  s.drawnAt({ cols: 80, rows: 24 });
  assert.deepEqual(sent, [], "reached");
});

test("wheel words gather up to 32 notches and keep only the last two", () => {
  const cases = [
    [40, [32, 8]],
    [70, [32, 6]],
    [32, [32]],
  ];
  for (const [notches, want] of cases) {
    const w = new WheelWords();
    for (let i = 0; i < notches; i++) w.add({ up: true, n: 1, col: 3, row: 4, shift: false, alt: false, ctrl: false });
    assert.deepEqual(w.take().map((x) => x.n), want, `${notches} notches`);
    assert.deepEqual(w.take(), []);
  }
  const w = new WheelWords();
  const at = (more) => ({ up: true, n: 1, col: 3, row: 4, shift: false, alt: false, ctrl: false, ...more });
  for (const more of [{}, { up: false }, { col: 5 }, { ctrl: true }]) w.add(at(more));
  assert.deepEqual(w.take().map((x) => [x.up, x.col, x.ctrl]), [[true, 5, false], [true, 3, true]], "another cell or modifier starts a word");
});
