import { test } from "node:test";
import assert from "node:assert/strict";
import {
  QUICK_END_MS, computerStatus, emptyState, endedReason, isOpenedHere, leftShellNotice, openTabKey, remoteMenuLabel,
  terminalTitle,
} from "../../term/texts.js";

test("terminal titles", () => {
  const cases = [
    [null, "A terminal"],
    [{ kind: "agent", name: "Mia" }, "Mia's agent"],
    [{ kind: "agent", name: "" }, "Card's agent"],
    [{ kind: "claude", folder: "~/src/app" }, "Claude Code · ~/src/app"],
    [{ kind: "claude", folder: "" }, "Claude Code"],
    [{ kind: "shell", folder: "/tmp" }, "Shell · /tmp"],
    [{ kind: "other" }, "Shell"],
  ];
  for (const [entry, want] of cases) assert.equal(terminalTitle(entry), want, JSON.stringify(entry));
});

test("computer status", () => {
  const cases = [
    [null, { name: "Another computer", status: null }],
    [{ name: "nas", online: false, remote: false }, { name: "nas", status: "nas is offline" }],
    [{ name: "nas", online: true, remote: false }, { name: "nas", status: "Remote terminals are off on nas" }],
    [{ name: "nas", online: true }, { name: "nas", status: null }],
  ];
  for (const [entry, want] of cases) assert.deepEqual(computerStatus(entry), want, JSON.stringify(entry));
});

test("end reasons and the empty state they give", () => {
  const exit = (code, program) => ({ how: "exit", code, program });
  // [end, elapsed, closed by the person, reason, line, button]
  const cases = [
    [exit(0, false), QUICK_END_MS - 1, false, { why: "ended" }, "The terminal closed as soon as it started.", "Try again"],
    [exit(0, false), QUICK_END_MS, false, { why: "closed" }, null, "New terminal"],
    [exit(0, false), 10, true, { why: "closed" }, null, "New terminal"],
    [exit(0, false), null, false, { why: "closed" }, null, "New terminal"],
    [{ how: "host" }, null, false, { why: "host" }, "The terminal's host stopped.", "Try again"],
    [{ how: "host" }, 5, false, { why: "ended" }, "The terminal closed as soon as it started.", "Try again"],
    [exit(null, false), null, false, { why: "exited", code: null, program: false }, "The terminal ended.", "Try again"],
    [exit(2, false), 60000, false, { why: "exited", code: 2, program: false }, "The terminal ended (exit code 2).", "Try again"],
    [exit(130, true), null, false, { why: "exited", code: 130, program: true },
      "The terminal ended while a program ran in it (exit code 130).", "Try again"],
    [exit(0, true), null, false, { why: "exited", code: 0, program: true },
      "The terminal ended while a program ran in it (exit code 0).", "Try again"],
    [{ how: "attach", words: "Error: That shell is gone: refused" }, null, false,
      { why: "attach", words: "Error: That shell is gone: refused" }, "The terminal could not be shown: That shell is gone: refused", "Try again"],
    [{ how: "attach", words: "That shell is gone" }, null, false,
      { why: "attach", words: "That shell is gone" }, "The terminal could not be shown: That shell is gone", "Try again"],
  ];
  for (const [end, elapsed, closed, reason, line, button] of cases) {
    const name = `${JSON.stringify(end)} after ${elapsed}`;
    assert.deepEqual(endedReason(end, elapsed, closed), reason, name);
    assert.deepEqual(emptyState(reason), { line, button }, name);
  }
  const others = [
    [{ why: "unavailable", words: "Kept terminals need the keeper." }, "Kept terminals need the keeper."],
    [{ why: "failed", words: "Error:   no shell" }, "The terminal did not start: no shell"],
    [{ why: "failed", words: "no shell" }, "The terminal did not start: no shell"],
  ];
  for (const [reason, line] of others) assert.deepEqual(emptyState(reason), { line, button: "Try again" });
});

test("open-tab keys", () => {
  const key = openTabKey("ab-12_cd!34ef56", "x-Y_z1234567890abc");
  assert.equal(key, "open-ab12cd34-xYz123456789");
  assert.equal(isOpenedHere(key, "ab-12_cd!34ef56"), true);
  assert.equal(isOpenedHere(key, "ab12cd35"), false);
  assert.equal(isOpenedHere("t123", "ab12cd34"), false);
});

test("menu entries and the left-shell notice", () => {
  const labels = [
    [{ what: "shell", place: "~/src" }, null, "New shell in ~/src"],
    [{ what: "session", place: "~/src" }, "nas", "New Claude Code session in ~/src on nas"],
    [{ what: "agent", card: "Fix login" }, "nas", "Watch Fix login's agent"],
    [{ what: "lead", name: "Mia" }, null, "Open Mia"],
  ];
  for (const [entry, computer, want] of labels) assert.equal(remoteMenuLabel(entry, computer), want);
  assert.deepEqual(leftShellNotice({ card: "Fix login", program: "vim" }), {
    title: "A terminal from Fix login is still running vim",
    description: "Fix login is finished and its folder is gone.",
  });
  assert.equal(leftShellNotice({ card: "Fix login", program: "" }).title, "A terminal from Fix login may still be running a command");
});
