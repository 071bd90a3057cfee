// Which key presses are clipboard actions, and the bytes every other key
// writes into the terminal.
import { MODE, keyboardFlags } from "./frame.js";

const ESC = "\x1b";
const CSI = "\x1b[";
const SS3 = "\x1bO";

const CURSOR = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
const NUMBERED = {
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6,
  F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
};
const F1_TO_F4 = { F1: "P", F2: "Q", F3: "R", F4: "S" };
// Control with one of these keys writes one control character.
const CONTROL_SYMBOLS = {
  " ": "\x00", "@": "\x00", 2: "\x00",
  "[": "\x1b", 3: "\x1b",
  "\\": "\x1c", 4: "\x1c",
  "]": "\x1d", 5: "\x1d",
  "^": "\x1e", 6: "\x1e",
  _: "\x1f", "-": "\x1f", 7: "\x1f",
};
// Physical keys that Control alone sends as CSI code ; 5 u on the alternate screen.
const ALT_SCREEN_PUNCTUATION = { Semicolon: 59, Quote: 39, Period: 46, Comma: 44, Slash: 47 };

// 1 + 1 for Shift + 2 for Alt + 4 for Control + 8 for Meta; 0 when none is held.
function modifierParam(ev) {
  const m = (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0) + (ev.metaKey ? 8 : 0);
  return m === 0 ? 0 : m + 1;
}

const letterOfCode = (code) => (/^Key[A-Z]$/.test(code ?? "") ? code.slice(3).toLowerCase() : null);

function altScreenKey(ev, mac) {
  const cmd = mac && ev.metaKey;
  if (cmd && !ev.ctrlKey && !ev.altKey && (ev.key ?? "").toLowerCase() === "z") {
    return ev.shiftKey ? `${CSI}122;10u` : "\x1a";
  }
  if (ev.ctrlKey && !ev.shiftKey && !ev.altKey && !cmd && Object.hasOwn(ALT_SCREEN_PUNCTUATION, ev.code ?? "")) {
    return `${CSI}${ALT_SCREEN_PUNCTUATION[ev.code]};5u`;
  }
  const letter = letterOfCode(ev.code);
  if (ev.ctrlKey && ev.shiftKey && !ev.altKey && !cmd && letter) return `${CSI}${letter.charCodeAt(0)};6u`;
  return null;
}

// The bytes a key press writes, or null when the key is not the terminal's.
export function encodeKey(ev, modes, mac) {
  const key = ev.key ?? "";
  if (modes & MODE.alt) {
    const bytes = altScreenKey(ev, mac);
    if (bytes !== null) return bytes;
  }
  if (mac && ev.metaKey) {
    const alone = !ev.shiftKey && !ev.altKey && !ev.ctrlKey;
    if (alone && key === "ArrowLeft") return "\x01";
    if (alone && key === "ArrowRight") return "\x05";
    return null;
  }
  const m = modifierParam(ev);
  if (Object.hasOwn(CURSOR, key)) {
    if (m) return `${CSI}1;${m}${CURSOR[key]}`;
    return (modes & MODE.appCursor ? SS3 : CSI) + CURSOR[key];
  }
  if (Object.hasOwn(NUMBERED, key)) return m ? `${CSI}${NUMBERED[key]};${m}~` : `${CSI}${NUMBERED[key]}~`;
  if (Object.hasOwn(F1_TO_F4, key)) return m ? `${CSI}1;${m}${F1_TO_F4[key]}` : SS3 + F1_TO_F4[key];
  switch (key) {
    case "Enter": {
      if (!ev.shiftKey && !ev.altKey && !ev.ctrlKey) return "\r";
      const k = 1 + (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0);
      if (k === 3 && (keyboardFlags(modes) & (1 | 8)) === 0) return ESC + "\r";
      return `${CSI}13;${k}u`;
    }
    case "Backspace":
      return (ev.altKey ? ESC : "") + (ev.ctrlKey ? "\x08" : "\x7f");
    case "Tab":
      return ev.shiftKey ? `${CSI}Z` : "\t";
    case "Escape":
      return ESC;
  }
  if ([...key].length !== 1) return null;
  if (ev.ctrlKey && !ev.altKey) {
    const c = key.toLowerCase();
    if (c >= "a" && c <= "z") return String.fromCharCode(c.charCodeAt(0) - 96);
    return Object.hasOwn(CONTROL_SYMBOLS, c) ? CONTROL_SYMBOLS[c] : null;
  }
  if (ev.altKey) {
    const bytes = ESC + (letterOfCode(ev.code) ?? key);
    return ev.shiftKey ? bytes.toUpperCase() : bytes;
  }
  return key;
}

// "copy", "paste", "copy-or-interrupt" or null for a key press.
export function clipboardKeyAction(ev, mac, hasSelection) {
  if (ev.altKey) return null;
  const k = (ev.key ?? "").toLowerCase();
  if (mac) {
    const either = ev.shiftKey && ev.metaKey !== ev.ctrlKey;
    const command = ev.metaKey && !ev.ctrlKey && !ev.shiftKey;
    if ((either || command) && k === "c") return "copy";
    if ((either || command) && k === "v") return "paste";
    return null;
  }
  if (ev.metaKey) return null;
  if (ev.ctrlKey && ev.shiftKey && k === "c") return "copy";
  if (ev.ctrlKey && ev.shiftKey && k === "v") return "paste";
  if (ev.key === "Insert" && ev.ctrlKey && !ev.shiftKey) return "copy";
  if (ev.key === "Insert" && ev.shiftKey && !ev.ctrlKey) return "paste";
  if (ev.ctrlKey && !ev.shiftKey && k === "v") return "paste";
  if (ev.ctrlKey && !ev.shiftKey && k === "c" && hasSelection) return "copy-or-interrupt";
  return null;
}
