import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { askTerminalLink, openTerminalLink, watchCopyEvents } from "../../term/links.js";

// A framework IPC object that records calls and answers as the test says.
let calls, answer;
beforeEach(() => {
  calls = [];
  answer = () => Promise.resolve(null);
  globalThis.__FRAMEWORK__ = { invoke: (cmd, args) => (calls.push([cmd, args]), answer(cmd, args)) };
});

test("only web, mail and Ombrel links are opened, as written", async () => {
  for (const text of ["https://example.org", "  http://x.test/a b  ", "MAILTO:me@example.org", "ombrel://open", "ombrel-dev:x"]) openTerminalLink(text);
  for (const text of ["ftp://example.org", "javascript:alert(1)", "file:///etc/passwd", "example.org", ""]) openTerminalLink(text);
  assert.deepEqual(calls.map((c) => c[1].url), ["https://example.org", "  http://x.test/a b  ", "MAILTO:me@example.org", "ombrel://open", "ombrel-dev:x"]);
  assert.ok(calls.every((c) => c[0] === "term_open_link"));
  answer = () => Promise.reject("Only web, mail and Ombrel links open from a terminal.");
  openTerminalLink("https://example.org");
  await new Promise((r) => setTimeout(r, 0));
});

test("a link lookup answers the record, or nothing for other answers and failures", async () => {
  const link = { url: "https://example.org", row: 2, x0: 1, x1: 9 };
  answer = () => Promise.resolve(link);
  assert.deepEqual(await askTerminalLink("kept_link", { id: "s1", col: 3, row: 2, live: true }), link);
  assert.deepEqual(calls.at(-1), ["kept_link", { id: "s1", col: 3, row: 2, live: true }]);
  for (const a of [null, "https://example.org", { url: 5 }]) {
    answer = () => Promise.resolve(a);
    assert.equal(await askTerminalLink("term_link", {}), null);
  }
  answer = () => Promise.reject("The terminal has ended.");
  assert.equal(await askTerminalLink("term_link", {}), null);
  delete globalThis.__FRAMEWORK__;
  assert.equal(await askTerminalLink("term_link", {}), null, "outside the app");
});

test("copy events become the host's copy while the view has a selection", () => {
  const box = new EventTarget();
  let selected = false;
  let copies = 0;
  const remove = watchCopyEvents(box, () => selected, () => copies++);
  const fire = (type) => {
    const ev = new Event(type, { cancelable: true });
    box.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  assert.deepEqual([fire("beforecopy"), fire("copy"), copies], [false, false, 0]);
  selected = true;
  assert.deepEqual([fire("beforecopy"), fire("copy"), copies], [true, true, 1]);
  remove();
  assert.deepEqual([fire("copy"), copies], [false, 1]);
});
