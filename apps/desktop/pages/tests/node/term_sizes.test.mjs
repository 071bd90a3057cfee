import { test } from "node:test";
import assert from "node:assert/strict";
import { chained, oneInFlight, openedSizeRule, sizeGate } from "../../term/sizes.js";

const turn = () => new Promise((r) => setImmediate(r));
const size = (cols, rows) => ({ cols, rows });

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((y, n) => { resolve = y; reject = n; });
  return { promise, resolve, reject };
}

test("the size gate holds sizes until the font is in place, then hands on the last", async () => {
  for (const outcome of ["resolve", "reject"]) {
    const font = deferred();
    const sent = [];
    const gate = sizeGate(font.promise, (s) => sent.push(s));
    gate.size(size(80, 24));
    gate.size(size(90, 30));
    assert.deepEqual(sent, []);
    assert.equal(gate.open, false);
    font[outcome](new Error("no font"));
    await turn();
    assert.deepEqual(sent, [size(90, 30)], outcome);
    gate.size(size(91, 30));
    assert.deepEqual(sent.at(-1), size(91, 30));
    gate.stop();
    gate.size(size(92, 30));
    assert.equal(sent.length, 2);
    assert.equal(gate.last, null);
  }
  const sent = [];
  const open = sizeGate(undefined, (s) => sent.push(s));
  open.size(size(1, 2));
  assert.deepEqual(sent, [size(1, 2)]);
  const stopped = deferred();
  const gate = sizeGate(stopped.promise, (s) => sent.push(s));
  gate.size(size(5, 5));
  gate.stop();
  stopped.resolve();
  await turn();
  assert.equal(sent.length, 1, "a stopped gate never opens");
});

test("one call in flight: a burst sends the first and the last", async () => {
  const calls = [];
  const send = oneInFlight((v) => {
    const d = deferred();
    calls.push({ v, d });
    return d.promise;
  });
  send(1);
  await turn();
  send(2);
  send(3);
  send(4);
  await turn();
  assert.deepEqual(calls.map((c) => c.v), [1]);
  calls[0].d.reject(new Error("refused"));
  await turn();
  assert.deepEqual(calls.map((c) => c.v), [1, 4]);
  calls[1].d.resolve();
  await turn();
  assert.equal(calls.length, 2);
  send(5);
  await turn();
  assert.deepEqual(calls.map((c) => c.v), [1, 4, 5]);
});

test("the opened-size rule skips the opened size only until another went out", () => {
  const cases = [
    ["the opened size alone sends nothing", size(100, 30), [size(100, 30)], []],
    ["then another and the opened one again", size(100, 30), [size(100, 30), size(98, 30), size(100, 30)], [size(98, 30), size(100, 30)]],
    ["one equal dimension is not equal", size(100, 30), [size(100, 29)], [size(100, 29)]],
    ["a session the page did not open", undefined, [size(100, 30)], [size(100, 30)]],
  ];
  for (const [name, opened, given, want] of cases) {
    const sent = [];
    const rule = openedSizeRule(opened, (s) => sent.push(s));
    for (const s of given) rule(s);
    assert.deepEqual(sent, want, name);
  }
});

test("calls for one session follow each other in the order asked, failures too", async () => {
  const order = [];
  const first = deferred();
  const a = chained("s1", () => { order.push("attach 1"); return first.promise; });
  const b = chained("s1", () => { order.push("detach 1"); return Promise.reject(new Error("gone")); });
  const c = chained("s1", () => { order.push("attach 2"); return "ok"; });
  chained("s2", () => { order.push("other"); });
  await turn();
  assert.deepEqual(order, ["attach 1", "other"]);
  first.reject(new Error("refused"));
  await assert.rejects(a);
  await assert.rejects(b);
  assert.equal(await c, "ok");
  assert.deepEqual(order, ["attach 1", "other", "detach 1", "attach 2"]);
});
