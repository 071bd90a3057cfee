// Which key presses are clipboard actions or move the history, and the bytes
// every other key writes into the terminal: what xterm writes by default,
// with the keyboard protocol's forms only for a program that asked for them.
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
// Physical keys whose Control form is plain text: under the keyboard
// protocol Control alone with one of them is CSI code ; 5 u.
const PROTOCOL_PUNCTUATION = { Semicolon: 59, Quote: 39, Period: 46, Comma: 44, Slash: 47 };
// Shift alone with these moves the history on the main screen.
const HISTORY_KEYS = { PageUp: "page_up", PageDown: "page_down", Home: "top", End: "bottom" };

// 1 + 1 for Shift + 2 for Alt + 4 for Control + 8 for Meta; 0 when none is held.
function modifierParam(ev) {
  const m = (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0) + (ev.metaKey ? 8 : 0);
  return m === 0 ? 0 : m + 1;
}

const letterOfCode = (code) => (/^Key[A-Z]$/.test(code ?? "") ? code.slice(3).toLowerCase() : null);

// The program pushed keyboard-protocol flag 1 (disambiguate) or 8 (every key
// as an escape code): it reads CSI code ; modifiers u. Any other program
// would read such a sequence as keys (vim: ESC, then "u" undoes).
const askedForProtocol = (modes) => (keyboardFlags(modes) & (1 | 8)) !== 0;

function protocolKey(ev, mac) {
  const cmd = mac && ev.metaKey;
  if (cmd && ev.shiftKey && !ev.ctrlKey && !ev.altKey && (ev.key ?? "").toLowerCase() === "z") return `${CSI}122;10u`;
  if (ev.ctrlKey && !ev.shiftKey && !ev.altKey && !cmd && Object.hasOwn(PROTOCOL_PUNCTUATION, ev.code ?? "")) {
    return `${CSI}${PROTOCOL_PUNCTUATION[ev.code]};5u`;
  }
  const letter = letterOfCode(ev.code);
  if (ev.ctrlKey && ev.shiftKey && !ev.altKey && !cmd && letter) return `${CSI}${letter.charCodeAt(0)};6u`;
  return null;
}

// What Control makes of one character, as X and xterm have it: a control
// character, or the character itself when it has none.
function controlled(c) {
  if (c === " " || c === "2") return "\x00";
  if (c.length === 1 && c >= "3" && c <= "7") return String.fromCharCode(c.charCodeAt(0) - 0x18);
  if (c === "8" || c === "?") return "\x7f";
  if (c === "/") return "\x1f";
  const n = c.charCodeAt(0);
  return c.length === 1 && n >= 0x40 && n <= 0x7e ? String.fromCharCode(n & 0x1f) : c;
}

// The character Control acts on: the key's own when it is ASCII, else the
// letter of its physical key (Control+C interrupts on a Cyrillic layout too).
function controlBase(ev, key) {
  if (/^[\x20-\x7e]$/.test(key)) return key;
  return letterOfCode(ev.code) ?? key;
}

// The bytes a key press writes, or null when the key is not the terminal's.
export function encodeKey(ev, modes, mac) {
  const key = ev.key ?? "";
  if (askedForProtocol(modes)) {
    const bytes = protocolKey(ev, mac);
    if (bytes !== null) return bytes;
  }
  if (mac && ev.metaKey) {
    const alone = !ev.shiftKey && !ev.altKey && !ev.ctrlKey;
    if (alone && key === "ArrowLeft") return "\x01";
    if (alone && key === "ArrowRight") return "\x05";
    if (alone && modes & MODE.alt && key.toLowerCase() === "z") return "\x1a";
    return null;
  }
  const m = modifierParam(ev);
  if (Object.hasOwn(CURSOR, key)) {
    if (m) return `${CSI}1;${m}${CURSOR[key]}`;
    return (modes & MODE.appCursor ? SS3 : CSI) + CURSOR[key];
  }
  if (Object.hasOwn(NUMBERED, key)) return m ? `${CSI}${NUMBERED[key]};${m}~` : `${CSI}${NUMBERED[key]}~`;
  if (Object.hasOwn(F1_TO_F4, key)) return m ? `${CSI}1;${m}${F1_TO_F4[key]}` : SS3 + F1_TO_F4[key];
  const alt = ev.altKey ? ESC : "";
  switch (key) {
    case "Enter":
      if (!ev.shiftKey && !ev.altKey && !ev.ctrlKey) return "\r";
      if (askedForProtocol(modes)) return `${CSI}13;${1 + (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0)}u`;
      return `${alt}\r`;
    case "Backspace":
      return alt + (ev.ctrlKey ? "\x08" : "\x7f");
    case "Tab":
      return ev.shiftKey ? `${CSI}Z` : `${alt}\t`;
    case "Escape":
      return `${alt}${ESC}`;
  }
  if ([...key].length !== 1) return null;
  if (ev.ctrlKey) return alt + controlled(ev.altKey ? (letterOfCode(ev.code) ?? key) : controlBase(ev, key));
  if (ev.altKey) {
    const bytes = ESC + (letterOfCode(ev.code) ?? key);
    return ev.shiftKey ? bytes.toUpperCase() : bytes;
  }
  return key;
}

// "page_up", "page_down", "top", "bottom" or null: Shift alone with Page Up,
// Page Down, Home or End moves the history while the main screen shows; on
// the alternate screen they are the program's.
export function historyKeyAction(ev, modes) {
  if (!ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey || modes & MODE.alt) return null;
  return Object.hasOwn(HISTORY_KEYS, ev.key ?? "") ? HISTORY_KEYS[ev.key] : null;
}

// "copy", "paste" or null for a key press. Off macOS Control+C and Control+V
// are the program's (interrupt, and a quoted insert or vim's block
// selection), as in every terminal there.
export function clipboardKeyAction(ev, mac) {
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
  return null;
}
