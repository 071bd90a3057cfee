import { test } from "node:test";
import assert from "node:assert/strict";
import { clipboardKeyAction, encodeKey, historyKeyAction } from "../../term/keys.js";
import { XTERM_DIFFERENCES, XTERM_KEYS, XTERM_META_KEYS, eventOf, shown } from "./xterm_keys.mjs";

const ESC = "\x1b";
const CSI = "\x1b[";
const SS3 = "\x1bO";
const APP = 1;
const ALT = 4;
// Keyboard-protocol flags as the modes word carries them.
const flags = (f) => f << 10;

// "C-S-ArrowUp" style: modifiers C (Control), S (Shift), A (Alt), M (Meta).
function key(name, code) {
  const parts = name.split("-");
  const k = parts.pop() || "-";
  const mods = new Set(parts);
  const letter = /^[a-z]$/i.test(k) ? `Key${k.toUpperCase()}` : undefined;
  const punctuation = { "/": "Slash", ".": "Period", ";": "Semicolon", "'": "Quote", ",": "Comma" }[k];
  return {
    key: k, code: code ?? letter ?? punctuation ?? "",
    ctrlKey: mods.has("C"), shiftKey: mods.has("S"), altKey: mods.has("A"), metaKey: mods.has("M"),
  };
}

test("every key writes what xterm writes, on either screen, until the program asks for the keyboard protocol", () => {
  const rows = [...XTERM_KEYS, ...XTERM_META_KEYS, ...XTERM_DIFFERENCES.map(([keys, , ours]) => [keys, ours])];
  for (const [keys, bytes] of rows) {
    for (const modes of [0, ALT, ALT | flags(2), ALT | flags(4)]) {
      const got = encodeKey(eventOf(keys), modes, false);
      assert.equal(got, bytes, `${keys} (modes ${modes}): ${shown(got ?? "nothing")}, xterm ${shown(bytes)}`);
    }
  }
});

// [key, modes, mac, bytes]
const cases = [
  ["ArrowUp", APP, false, `${SS3}A`],
  ["C-ArrowUp", APP, false, `${CSI}1;5A`],
  ["End", APP, false, `${SS3}F`],
  ["S-Home", ALT, false, `${CSI}1;2H`],
  ["S-PageUp", ALT, false, `${CSI}5;2~`],
  ["F13", 0, false, null],
  // The keyboard protocol's forms, once the program pushed flag 1 or 8.
  ["A-Enter", flags(1), false, `${CSI}13;3u`],
  ["A-Enter", flags(8), false, `${CSI}13;3u`],
  ["S-Enter", flags(1), false, `${CSI}13;2u`],
  ["C-Enter", flags(1), false, `${CSI}13;5u`],
  ["C-Enter", flags(1 | 2), false, `${CSI}13;5u`],
  ["A-S-Enter", flags(8), false, `${CSI}13;4u`],
  ["C-A-S-Enter", flags(1), false, `${CSI}13;8u`],
  ["Enter", flags(1), false, "\r"],
  ["M-Enter", flags(1), false, "\r"],
  ["C-/", flags(1), false, `${CSI}47;5u`],
  ["C-/", ALT | flags(8), false, `${CSI}47;5u`],
  ["C-.", flags(1), false, `${CSI}46;5u`],
  ["C-;", flags(1), false, `${CSI}59;5u`],
  ["C-'", flags(1), false, `${CSI}39;5u`],
  ["C-,", flags(1), false, `${CSI}44;5u`],
  ["C-S-A", flags(1), false, `${CSI}97;6u`],
  ["C-M-S-A", flags(1), false, `${CSI}97;6u`],
  ["C-A-S-A", flags(1), false, `${ESC}\x01`],
  ["C-a", flags(1), false, "\x01"],
  // Other layouts: Control acts on the physical letter when the key's
  // character is not ASCII; other characters are written as they are.
  ["C-с", 0, false, "\x03", "KeyC"],
  ["C-A-с", 0, false, `${ESC}\x03`, "KeyC"],
  ["C-é", 0, false, "é", "Digit2"],
  ["A-é", 0, false, `${ESC}é`, "Digit2"],
  ["Shift", 0, false, null],
  ["Dead", 0, false, null],
  ["é", 0, false, "é"],
  ["M-a", 0, false, "a"],
  // macOS
  ["M-ArrowLeft", 0, true, "\x01"],
  ["M-ArrowRight", 0, true, "\x05"],
  ["M-S-ArrowRight", 0, true, null],
  ["M-k", 0, true, null],
  ["M-z", 0, true, null],
  ["M-z", ALT, true, "\x1a"],
  ["M-S-Z", ALT, true, null],
  ["M-S-Z", flags(1), true, `${CSI}122;10u`],
  ["C-c", 0, true, "\x03"],
  ["C-v", 0, true, "\x16"],
  ["C-/", ALT, true, "\x1f"],
  ["C-/", flags(1), true, `${CSI}47;5u`],
  ["M-C-/", flags(1), true, null],
  ["C-S-A", ALT, true, "\x01"],
  ["C-S-A", flags(1), true, `${CSI}97;6u`],
  ["A-S-a", 0, true, `${ESC}A`],
];

test("encodeKey by table: application cursor keys, the keyboard protocol, other layouts, macOS", () => {
  for (const [name, modes, mac, bytes, code] of cases) {
    assert.equal(encodeKey(key(name, code), modes, mac), bytes, `${name} modes ${modes}${mac ? " on macOS" : ""}`);
  }
});

test("Option+Shift with a letter key writes the physical letter in capitals", () => {
  assert.equal(encodeKey({ key: "Å", code: "KeyA", altKey: true, shiftKey: true }, 0, true), `${ESC}A`);
  assert.equal(encodeKey({ key: "å", code: "KeyA", altKey: true }, 0, true), `${ESC}a`);
  assert.equal(encodeKey({ key: "@", code: "Digit2", altKey: true }, 0, false), `${ESC}@`);
});

test("Shift with Page Up, Page Down, Home and End moves the history on the main screen only", () => {
  // [key, modes, action]
  const table = [
    ["S-PageUp", 0, "page_up"],
    ["S-PageDown", 0, "page_down"],
    ["S-Home", 0, "top"],
    ["S-End", 0, "bottom"],
    ["S-PageUp", APP | flags(1), "page_up"],
    ["S-PageUp", ALT, null],
    ["S-End", ALT, null],
    ["PageUp", 0, null],
    ["C-S-PageUp", 0, null],
    ["A-S-PageUp", 0, null],
    ["M-S-PageUp", 0, null],
    ["S-ArrowUp", 0, null],
  ];
  for (const [name, modes, action] of table) assert.equal(historyKeyAction(key(name), modes), action, `${name} modes ${modes}`);
});

test("clipboard keys by platform: off macOS Control+C and Control+V are the program's", () => {
  // [key, mac, action]
  const table = [
    ["C-S-C", false, "copy"],
    ["C-S-V", false, "paste"],
    ["C-Insert", false, "copy"],
    ["S-Insert", false, "paste"],
    ["C-S-Insert", false, null],
    ["C-v", false, null],
    ["C-c", false, null],
    ["M-c", false, null],
    ["M-C-S-C", false, null],
    ["C-A-S-C", false, null],
    ["M-c", true, "copy"],
    ["M-v", true, "paste"],
    ["M-S-C", true, "copy"],
    ["C-S-V", true, "paste"],
    ["M-C-S-V", true, null],
    ["C-c", true, null],
    ["C-v", true, null],
    ["M-A-c", true, null],
  ];
  for (const [name, mac, action] of table) {
    assert.equal(clipboardKeyAction(key(name), mac), action, `${name}${mac ? " on macOS" : ""}`);
  }
});
