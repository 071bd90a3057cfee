import { test } from "node:test";
import assert from "node:assert/strict";
import { clipboardKeyAction, encodeKey } from "../../term/keys.js";

const ESC = "\x1b";
const CSI = "\x1b[";
const SS3 = "\x1bO";
const ALT = 4;
const APP = 1;

// "C-S-ArrowUp" style: modifiers C (Control), S (Shift), A (Alt), M (Meta).
function key(spec, code) {
  const parts = spec.split("-");
  const k = parts.pop() || "-";
  const mods = new Set(parts);
  const letter = /^[a-z]$/i.test(k) ? `Key${k.toUpperCase()}` : undefined;
  return { key: k, code: code ?? letter ?? "", ctrlKey: mods.has("C"), shiftKey: mods.has("S"), altKey: mods.has("A"), metaKey: mods.has("M") };
}

// [key, modes, mac, bytes]
const cases = [
  ["ArrowUp", 0, false, `${CSI}A`],
  ["ArrowUp", APP, false, `${SS3}A`],
  ["C-ArrowUp", 0, false, `${CSI}1;5A`],
  ["C-ArrowUp", APP, false, `${CSI}1;5A`],
  ["End", APP, false, `${SS3}F`],
  ["S-F5", 0, false, `${CSI}15;2~`],
  ["Delete", 0, false, `${CSI}3~`],
  ["F12", 0, false, `${CSI}24~`],
  ["F1", APP, false, `${SS3}P`],
  ["S-F1", 0, false, `${CSI}1;2P`],
  ["F13", 0, false, null],
  ["Enter", 0, false, "\r"],
  ["A-Enter", 0, false, `${ESC}\r`],
  ["A-Enter", 1 << 10, false, `${CSI}13;3u`],
  ["A-Enter", 8 << 10, false, `${CSI}13;3u`],
  ["A-Enter", 2 << 10, false, `${ESC}\r`],
  ["A-S-Enter", 0, false, `${CSI}13;4u`],
  ["S-Enter", 0, false, `${CSI}13;2u`],
  ["C-Enter", 0, false, `${CSI}13;5u`],
  ["M-Enter", 0, false, "\r"],
  ["C- ", 0, false, "\x00"],
  ["C-[", 0, false, ESC],
  ["C--", 0, false, "\x1f"],
  ["C-/", 0, false, null],
  ["C-/", ALT, false, `${CSI}47;5u`],
  ["C-.", ALT, false, `${CSI}46;5u`],
  ["C-S-A", 0, false, "\x01"],
  ["C-S-A", ALT, false, `${CSI}97;6u`],
  ["C-M-S-A", ALT, false, `${CSI}97;6u`],
  ["C-S-A", ALT, true, `${CSI}97;6u`],
  ["A-Backspace", 0, false, `${ESC}\x7f`],
  ["C-Backspace", 0, false, "\b"],
  ["Backspace", 0, false, "\x7f"],
  ["S-Tab", 0, false, `${CSI}Z`],
  ["Tab", 0, false, "\t"],
  ["C-S-Escape", 0, false, ESC],
  ["A-x", 0, false, `${ESC}x`],
  ["Shift", 0, false, null],
  ["Dead", 0, false, null],
  ["é", 0, false, "é"],
  ["A", 0, false, "A"],
  // macOS
  ["M-ArrowLeft", 0, true, "\x01"],
  ["M-ArrowRight", 0, true, "\x05"],
  ["M-S-ArrowRight", 0, true, null],
  ["M-k", 0, true, null],
  ["M-z", 0, true, null],
  ["M-z", ALT, true, "\x1a"],
  ["M-S-Z", ALT, true, `${CSI}122;10u`],
  ["C-c", 0, true, "\x03"],
  ["C-/", ALT, true, `${CSI}47;5u`],
  ["M-C-/", ALT, true, null],
  ["C-S-A", 0, true, "\x01"],
];

test("encodeKey by table", () => {
  for (const [spec, modes, mac, bytes] of cases) {
    const ev = spec.endsWith("/") ? { ...key(spec), code: "Slash" } : spec.endsWith(".") ? { ...key(spec), code: "Period" } : key(spec);
    assert.equal(encodeKey(ev, modes, mac), bytes, `${spec} modes ${modes}${mac ? " on macOS" : ""}`);
  }
});

test("Option+Shift with a letter key writes the physical letter in capitals", () => {
  assert.equal(encodeKey({ key: "Å", code: "KeyA", altKey: true, shiftKey: true }, 0, true), `${ESC}A`);
  assert.equal(encodeKey({ key: "å", code: "KeyA", altKey: true }, 0, true), `${ESC}a`);
  assert.equal(encodeKey({ key: "@", code: "Digit2", altKey: true }, 0, false), `${ESC}@`);
});

test("clipboard keys by platform", () => {
  // [key, mac, selection, action]
  const table = [
    ["C-S-C", false, false, "copy"],
    ["C-S-V", false, false, "paste"],
    ["C-Insert", false, false, "copy"],
    ["S-Insert", false, false, "paste"],
    ["C-S-Insert", false, false, null],
    ["C-v", false, false, "paste"],
    ["C-c", false, true, "copy-or-interrupt"],
    ["C-c", false, false, null],
    ["M-c", false, true, null],
    ["C-A-c", false, true, null],
    ["M-c", true, false, "copy"],
    ["M-v", true, false, "paste"],
    ["M-S-C", true, false, "copy"],
    ["C-S-V", true, false, "paste"],
    ["M-C-S-V", true, false, null],
    ["C-c", true, true, null],
    ["C-v", true, false, null],
    ["M-A-c", true, false, null],
  ];
  for (const [spec, mac, sel, action] of table) {
    assert.equal(clipboardKeyAction(key(spec), mac, sel), action, `${spec}${mac ? " on macOS" : ""}${sel ? " with a selection" : ""}`);
  }
});
