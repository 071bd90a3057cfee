// Keys as xdotool names them, the key event the web view gives the terminal
// page for each on a US layout, and the bytes Debian's xterm writes for them
// with its default resources. xterm's own default for Alt is eight-bit input
// (Alt+a writes "á"); with Alt the column is xterm's with metaSendsEscape,
// the ESC-prefixed form Linux programs read. The page writes exactly these
// bytes (term_keys.test.mjs); xterm_keys_check.mjs types every row into a
// real xterm and checks the column.

const ESC = "\x1b";
const CSI = "\x1b[";
const SS3 = "\x1bO";

// [xdotool keys, xterm's bytes]
export const XTERM_KEYS = [
  // Cursor, editing and function keys: the modifier parameter 1 + Shift 1
  // + Alt 2 + Control 4.
  ["Up", `${CSI}A`], ["shift+Up", `${CSI}1;2A`], ["alt+Up", `${CSI}1;3A`], ["ctrl+Up", `${CSI}1;5A`],
  ["ctrl+shift+Down", `${CSI}1;6B`], ["ctrl+alt+shift+Left", `${CSI}1;8D`], ["Right", `${CSI}C`],
  ["Home", `${CSI}H`], ["End", `${CSI}F`], ["ctrl+End", `${CSI}1;5F`],
  ["Insert", `${CSI}2~`], ["alt+Insert", `${CSI}2;3~`], ["Delete", `${CSI}3~`], ["shift+Delete", `${CSI}3;2~`],
  ["ctrl+Delete", `${CSI}3;5~`], ["Prior", `${CSI}5~`], ["ctrl+Prior", `${CSI}5;5~`], ["alt+Next", `${CSI}6;3~`],
  ["Next", `${CSI}6~`], ["F1", `${SS3}P`], ["shift+F1", `${CSI}1;2P`], ["ctrl+F4", `${CSI}1;5S`],
  ["alt+shift+F2", `${CSI}1;4Q`], ["F5", `${CSI}15~`], ["shift+F5", `${CSI}15;2~`], ["F12", `${CSI}24~`],
  ["ctrl+F12", `${CSI}24;5~`],
  // Return, Backspace, Tab and Escape.
  ["Return", "\r"], ["shift+Return", "\r"], ["ctrl+Return", "\r"], ["ctrl+shift+Return", "\r"],
  ["BackSpace", "\x7f"], ["shift+BackSpace", "\x7f"], ["ctrl+BackSpace", "\b"], ["ctrl+shift+BackSpace", "\b"],
  ["Tab", "\t"], ["shift+Tab", `${CSI}Z`], ["ctrl+Tab", "\t"], ["ctrl+shift+Tab", `${CSI}Z`],
  ["Escape", ESC], ["shift+Escape", ESC], ["ctrl+Escape", ESC],
  // Characters, and what Control makes of them.
  ["a", "a"], ["shift+a", "A"], ["semicolon", ";"], ["shift+semicolon", ":"], ["space", " "],
  ["ctrl+space", "\x00"], ["ctrl+shift+space", "\x00"], ["ctrl+a", "\x01"], ["ctrl+shift+a", "\x01"],
  ["ctrl+c", "\x03"], ["ctrl+v", "\x16"], ["ctrl+z", "\x1a"],
  ["ctrl+1", "1"], ["ctrl+2", "\x00"], ["ctrl+3", ESC], ["ctrl+4", "\x1c"], ["ctrl+5", "\x1d"],
  ["ctrl+6", "\x1e"], ["ctrl+7", "\x1f"], ["ctrl+8", "\x7f"], ["ctrl+9", "9"], ["ctrl+0", "0"],
  ["ctrl+shift+2", "\x00"], ["ctrl+shift+3", "#"], ["ctrl+shift+6", "\x1e"], ["ctrl+shift+8", "*"],
  ["ctrl+bracketleft", ESC], ["ctrl+backslash", "\x1c"], ["ctrl+bracketright", "\x1d"],
  ["ctrl+asciicircum", "\x1e"], ["ctrl+underscore", "\x1f"], ["ctrl+minus", "-"], ["ctrl+slash", "\x1f"],
  ["ctrl+question", "\x7f"], ["ctrl+grave", "\x00"], ["ctrl+asciitilde", "\x1e"], ["ctrl+semicolon", ";"],
  ["ctrl+apostrophe", "'"], ["ctrl+period", "."], ["ctrl+comma", ","], ["ctrl+equal", "="],
  ["ctrl+shift+equal", "+"], ["ctrl+at", "\x00"], ["ctrl+shift+bracketleft", ESC],
  ["ctrl+shift+backslash", "\x1c"], ["ctrl+shift+bracketright", "\x1d"],
];

// [xdotool keys, xterm's bytes with metaSendsEscape]
export const XTERM_META_KEYS = [
  ["alt+a", `${ESC}a`], ["alt+shift+a", `${ESC}A`], ["alt+1", `${ESC}1`], ["alt+shift+1", `${ESC}!`],
  ["alt+period", `${ESC}.`], ["alt+shift+period", `${ESC}>`], ["alt+space", `${ESC} `],
  ["ctrl+alt+a", `${ESC}\x01`], ["ctrl+alt+shift+a", `${ESC}\x01`], ["ctrl+alt+space", `${ESC}\x00`],
  ["ctrl+alt+2", `${ESC}\x00`], ["ctrl+alt+3", `${ESC}${ESC}`], ["ctrl+alt+8", `${ESC}\x7f`],
  ["ctrl+alt+1", `${ESC}1`], ["ctrl+alt+slash", `${ESC}\x1f`], ["ctrl+alt+shift+slash", `${ESC}\x7f`],
  ["ctrl+alt+bracketleft", `${ESC}${ESC}`], ["ctrl+alt+minus", `${ESC}-`], ["ctrl+alt+grave", `${ESC}\x00`],
  ["alt+BackSpace", `${ESC}\x7f`], ["ctrl+alt+BackSpace", `${ESC}\b`], ["alt+Tab", `${ESC}\t`],
  ["alt+shift+Tab", `${CSI}Z`], ["alt+Escape", `${ESC}${ESC}`],
];

// Keys the page writes otherwise than xterm, or that xterm keeps for
// itself: [xdotool keys, xterm's bytes (metaSendsEscape for Alt), the
// page's, why].
export const XTERM_DIFFERENCES = [
  ["alt+Return", "", `${ESC}\r`, "xterm toggles full screen; ESC CR is Alt's form of Return"],
  ["alt+shift+Return", "", `${ESC}\r`, "the same"],
  ["ctrl+alt+Return", "", `${ESC}\r`, "the same"],
];

// US layout: a key's character without and with Shift, and its code.
const CHARS = {
  space: [" ", " ", "Space"], a: ["a", "A", "KeyA"], c: ["c", "C", "KeyC"], v: ["v", "V", "KeyV"],
  z: ["z", "Z", "KeyZ"], 1: ["1", "!", "Digit1"], 2: ["2", "@", "Digit2"], 3: ["3", "#", "Digit3"],
  4: ["4", "$", "Digit4"], 5: ["5", "%", "Digit5"], 6: ["6", "^", "Digit6"], 7: ["7", "&", "Digit7"],
  8: ["8", "*", "Digit8"], 9: ["9", "(", "Digit9"], 0: ["0", ")", "Digit0"],
  bracketleft: ["[", "{", "BracketLeft"], backslash: ["\\", "|", "Backslash"],
  bracketright: ["]", "}", "BracketRight"], minus: ["-", "_", "Minus"], slash: ["/", "?", "Slash"],
  grave: ["`", "~", "Backquote"], semicolon: [";", ":", "Semicolon"], apostrophe: ["'", "\"", "Quote"],
  period: [".", ">", "Period"], comma: [",", "<", "Comma"], equal: ["=", "+", "Equal"],
};
// Characters that xdotool types with Shift on their key.
const SHIFTED = { asciicircum: "6", underscore: "minus", at: "2", question: "slash", asciitilde: "grave" };
const NAMED = {
  Up: "ArrowUp", Down: "ArrowDown", Left: "ArrowLeft", Right: "ArrowRight", Prior: "PageUp", Next: "PageDown",
  Return: "Enter", BackSpace: "Backspace",
};

// The key event for xdotool's `keys`.
export function eventOf(keys) {
  const parts = keys.split("+");
  let k = parts.pop();
  const ev = { ctrlKey: parts.includes("ctrl"), altKey: parts.includes("alt"), shiftKey: parts.includes("shift"), metaKey: false };
  if (Object.hasOwn(SHIFTED, k)) {
    k = SHIFTED[k];
    ev.shiftKey = true;
  }
  if (Object.hasOwn(CHARS, k)) {
    ev.key = CHARS[k][ev.shiftKey ? 1 : 0];
    ev.code = CHARS[k][2];
  } else {
    ev.key = NAMED[k] ?? k;
    ev.code = ev.key;
  }
  return ev;
}

// Bytes as `cat -v` shows them, for messages.
export const shown = (bytes) =>
  [...bytes].map((c) => {
    const n = c.codePointAt(0);
    if (n < 0x20) return `^${String.fromCharCode(n + 64)}`;
    if (n === 0x7f) return "^?";
    return c;
  }).join("");
