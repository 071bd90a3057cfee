import { test } from "node:test";
import assert from "node:assert/strict";
import { HOLD_LIMIT, inputHold } from "../../term/hold.js";
import { commandHost } from "../../term/host.js";

const turn = () => new Promise((r) => setImmediate(r));

function recorder() {
  const sent = [];
  return { sent, send: (name, args) => sent.push([name, args]) };
}

test("a hold keeps input in order, one write for a burst of keys, and passes it on once released", () => {
  const hold = inputHold();
  const out = recorder();
  assert.equal(hold.put("write", { data: "ec" }), "held");
  assert.equal(hold.put("write", { data: "ho" }), "held");
  assert.equal(hold.put("paste", { text: " pasted" }), "held");
  assert.equal(hold.put("paste", undefined), "held");
  assert.equal(hold.put("write", { data: "\r" }), "held");
  assert.equal(hold.bytes, 12);
  assert.equal(hold.count, 4, "the keys of a burst are one write");
  assert.deepEqual(out.sent, []);
  hold.release(out.send);
  assert.deepEqual(out.sent, [
    ["write", { data: "echo" }], ["paste", { text: " pasted" }], ["paste", undefined], ["write", { data: "\r" }],
  ]);
  assert.equal(hold.bytes, 0);
  assert.equal(hold.put("write", { data: "x" }), "sent");
  assert.deepEqual(out.sent.at(-1), ["write", { data: "x" }]);
  hold.release(recorder().send);
  assert.equal(hold.put("write", { data: "y" }), "sent", "a second release changes nothing");
  assert.deepEqual(out.sent.at(-1), ["write", { data: "y" }]);
});

test("the bound: its neighbours in UTF-8 bytes, a paste that does not fit refused whole", () => {
  const cases = [
    ["one byte under the bound", HOLD_LIMIT - 1, "held"],
    ["the bound itself", HOLD_LIMIT, "held"],
    ["one byte over it", HOLD_LIMIT + 1, "full"],
  ];
  for (const [name, n, want] of cases) {
    const hold = inputHold();
    assert.equal(hold.put("write", { data: "a".repeat(n - 1) }), "held", name);
    assert.equal(hold.put("write", { data: "b" }), want, name);
  }
  const small = inputHold(10);
  assert.equal(small.put("write", { data: "é€" }), "held", "5 bytes");
  assert.equal(small.bytes, 5);
  assert.equal(small.put("paste", { text: "123456" }), "full", "a paste one byte too long");
  assert.equal(small.put("write", { data: "12345" }), "held", "keys that still fit");
  assert.equal(small.put("write", { data: "6" }), "full");
  const out = recorder();
  small.release(out.send);
  assert.deepEqual(out.sent, [["write", { data: "é€12345" }]]);
  assert.equal(small.put("write", { data: "more than ten bytes" }), "sent", "no bound once released");
});

test("a dropped hold says how much it forgot and takes nothing more", () => {
  const hold = inputHold();
  hold.put("write", { data: "lost" });
  assert.equal(hold.open, true);
  assert.equal(hold.drop(), 4);
  assert.equal(hold.open, false);
  assert.equal(hold.put("write", { data: "x" }), "dropped");
  const out = recorder();
  hold.release(out.send);
  assert.deepEqual(out.sent, []);
});

test("a kept host writes nothing before its attach, then what was typed in order, then at once", async () => {
  const calls = [];
  globalThis.__FRAMEWORK__ = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(null);
    },
  };
  try {
    let full = 0;
    const host = commandHost({
      family: "kept", base: { id: 7 }, sizes: () => {}, live: () => true, hold: inputHold(4),
      events: () => ({ onHoldFull: () => { full += 1; } }),
    });
    host.write("ls");
    host.write(new TextEncoder().encode(" -"));
    host.write("la");
    assert.equal(full, 1, "the fifth byte is refused and said");
    host.cellPx(9.4, 18.6);
    assert.deepEqual(calls, [["kept_cell_px", { id: 7, w: 9, h: 19 }]], "only input waits");
    host.attached();
    host.write("\r");
    await turn();
    assert.deepEqual(calls.slice(1), [
      ["kept_write", { id: 7, data: "ls -" }], ["kept_write", { id: 7, data: "\r" }],
    ]);
  } finally {
    delete globalThis.__FRAMEWORK__;
  }
});
