// The remote-panes settings as the drawer reads them: what breaks a rule is
// dropped or nulled, never an error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readRemotePanes } from "../../term/remote/panes.js";

const KEY = "B" + "a".repeat(86);
const SEAL = { mine: "MIGHAgEAMBMG-_", viewerKey: KEY, helperKey: KEY };
const RELAY = { url: "https://relay.example.com", pass: "abc_-1.DEF-_2" };
const line = (more = {}) => ({ terminal: "9f1c-22", ticket: "tk1", topic: "ombrel-term:tk1", ...more });
const first = (value) => readRemotePanes({ lines: [value] })?.lines[0] ?? null;

test("a record without a list of lines is none", () => {
  for (const value of [null, 3, "x", [], {}, { lines: {} }, { lines: "a" }]) {
    assert.equal(readRemotePanes(value), null, JSON.stringify(value));
  }
  assert.deepEqual(readRemotePanes({ lines: [] }), { token: null, realtime: null, lines: [] });
});

test("token and realtime address are kept only in their forms", () => {
  const cases = [
    [{ token: "jwt" }, "token", "jwt"],
    [{ token: "" }, "token", null],
    [{ token: "x".repeat(16385) }, "token", null],
    [{ token: 5 }, "token", null],
    [{ realtime: { url: "https://o.example/", key: "k" } }, "realtime", { url: "https://o.example/", key: "k" }],
    [{ realtime: { url: "http://o.example", key: "k" } }, "realtime", { url: "http://o.example", key: "k" }],
    [{ realtime: { url: "wss://o.example", key: "k" } }, "realtime", null],
    [{ realtime: { url: "https://o.example", key: "" } }, "realtime", null],
    [{ realtime: { url: "https://" + "o".repeat(505), key: "k" } }, "realtime", null],
    [{ realtime: ["https://o.example", "k"] }, "realtime", null],
  ];
  for (const [more, field, want] of cases) {
    assert.deepEqual(readRemotePanes({ lines: [], ...more })[field], want, JSON.stringify(more));
  }
});

test("lines are dropped for a missing terminal or a ticket and topic that do not agree", () => {
  const cases = [
    ["no terminal", line({ terminal: undefined }), false],
    ["a terminal of 65 characters", line({ terminal: "a".repeat(65) }), false],
    ["a topic of another ticket", line({ topic: "ombrel-term:tk2" }), false],
    ["a ticket without a topic", line({ topic: null }), false],
    ["a topic without a ticket", line({ ticket: null }), false],
    ["neither ticket nor topic", line({ ticket: null, topic: null }), true],
    ["a ticket of 65 characters", line({ ticket: "t".repeat(65), topic: "ombrel-term:" + "t".repeat(65) }), false],
    ["not an object", "9f1c-22", false],
  ];
  for (const [what, value, kept] of cases) assert.equal(first(value) !== null, kept, what);
  assert.deepEqual(readRemotePanes({ lines: [line(), 7, line({ terminal: "b" })] }).lines.map((l) => l.terminal), ["9f1c-22", "b"]);
});

test("a relay is kept only with an https host name and a pass of two words", () => {
  const cases = [
    [RELAY, true],
    [{ ...RELAY, url: "https://relay.example.com:8443" }, false],
    [{ ...RELAY, url: "https://relay.example.com/r" }, false],
    [{ ...RELAY, url: "https://relay.example.com/" }, false],
    [{ ...RELAY, url: "https://Relay.example.com" }, false],
    [{ ...RELAY, url: "http://relay.example.com" }, false],
    [{ ...RELAY, pass: "onlyone" }, false],
    [{ ...RELAY, pass: "a.b.c" }, false],
    [{ ...RELAY, pass: "a+b.c" }, false],
    [{ ...RELAY, pass: "a." + "b".repeat(1023) }, false],
    [{ ...RELAY, pass: "a." + "b".repeat(1022) }, true],
  ];
  for (const [relay, kept] of cases) assert.equal(first(line({ relay })).relay !== null, kept, JSON.stringify(relay).slice(0, 80));
});

test("seal keys are kept only whole and in form", () => {
  const cases = [
    [SEAL, true],
    [{ ...SEAL, mine: undefined }, false],
    [{ ...SEAL, mine: "A".repeat(1025) }, false],
    [{ ...SEAL, mine: "ab=" }, false],
    [{ ...SEAL, viewerKey: "C" + "a".repeat(86) }, false],
    [{ ...SEAL, helperKey: KEY + "a" }, false],
    [{ ...SEAL, helperKey: "B" + "a".repeat(85) + "+" }, false],
  ];
  for (const [seal, kept] of cases) assert.equal(first(line({ seal })).seal !== null, kept, JSON.stringify(seal).slice(0, 80));
});

test("flags are true only when exactly true; texts outside their limits are null", () => {
  const read = first(line({ type: "true", steps: 1, refused: "", typeRefused: "x".repeat(2001), relay: 5, seal: "k" }));
  assert.deepEqual(read, {
    terminal: "9f1c-22", ticket: "tk1", topic: "ombrel-term:tk1", relay: null, seal: null,
    type: false, refused: null, typeRefused: null, steps: false,
  });
  const kept = first(line({ type: true, steps: true, refused: "Offline.", typeRefused: "x".repeat(2000) }));
  assert.deepEqual([kept.type, kept.steps, kept.refused, kept.typeRefused.length], [true, true, "Offline.", 2000]);
});
