import { test } from "node:test";
import assert from "node:assert/strict";
import { keyCommand, paletteCommands, shortcutLabel } from "../../term/commands.js";

// "C-S-t" style: C Control, S Shift, A Alt (Option), M Meta (Cmd); a code
// may follow after a space.
function key(spec) {
  const [keys, code] = spec.split(" ");
  const parts = keys.split("-");
  const k = parts.pop() || "-";
  const mods = new Set(parts);
  return { key: k, code: code ?? "", ctrlKey: mods.has("C"), shiftKey: mods.has("S"), altKey: mods.has("A"), metaKey: mods.has("M") };
}

// [key, command elsewhere, command on a Mac]
const cases = [
  ["C-` Backquote", "drawer_toggle", "drawer_toggle"],
  ["C-S-~ Backquote", "drawer_full", "drawer_full"],
  ["C-M-` Backquote", null, null],
  ["C-Tab", "next_tab", "next_tab"],
  ["C-S-Tab", "prev_tab", "prev_tab"],
  ["A-ArrowLeft", "focus_left", null],
  ["A-ArrowDown", "focus_down", null],
  ["M-A-ArrowRight", null, "focus_right"],
  ["M-A-ArrowUp", null, "focus_up"],
  ["A-S-ArrowLeft", null, null],
  ["M-A-S-ArrowLeft", null, null],
  ["C-A-ArrowLeft", null, null],
  ["C-, Comma", "settings", null],
  ["M-, Comma", null, "settings"],
  ["C-k", "palette", null],
  ["M-k", null, "palette"],
  ["C-= Equal", "zoom_in", null],
  ["C-S-+ Equal", "zoom_in", null],
  ["M-S-+ Equal", null, "zoom_in"],
  ["M-- Minus", null, "zoom_out"],
  ["M-S-_ Minus", null, null],
  ["C-0 Digit0", "zoom_reset", null],
  ["C-t", null, null],
  ["C-S-T", "new_tab", null],
  ["M-t", null, "new_tab"],
  ["M-S-T", null, "new_tab"],
  ["C-S-D", "split_right", null],
  ["M-d", null, "split_right"],
  ["C-S-E", "split_down", null],
  ["M-e", null, null],
  ["M-S-E", null, "split_down"],
  ["C-S-W", "close_pane", null],
  ["M-S-W", null, "close_pane"],
  ["C-S-O", "open_in_velsar", null],
  ["M-S-O", null, "open_in_velsar"],
  ["C-S-{ BracketLeft", "prev_tab", null],
  ["C-S-} BracketRight", "next_tab", null],
  ["M-S-} BracketRight", null, "next_tab"],
  ["C-A-S-T", null, null],
  ["C-M-t", null, null],
  ["C-c", null, null],
  ["a", null, null],
];

test("keyCommand on both platforms", () => {
  for (const [spec, other, mac] of cases) {
    assert.equal(keyCommand(key(spec), false), other, `${spec} elsewhere`);
    assert.equal(keyCommand(key(spec), true), mac, `${spec} on a Mac`);
  }
});

// In a terminal off a Mac: [key, command]. Control alone stays the shell's;
// Control+Shift with the key runs the command.
const inShell = [
  ["C-r", null], ["C-w", null], ["C-q", null], ["C-k", null], ["C-- Minus", null], ["C-= Equal", null],
  ["C-0 Digit0", null], ["C-Tab", null], ["C-, Comma", null], ["C-` Backquote", null],
  ["C-S-K KeyK", "palette"], ["C-S-< Comma", "settings"], ["C-S-~ Backquote", "drawer_toggle"],
  ["C-S-F KeyF", "drawer_full"], ["C-S-+ Equal", "zoom_in"], ["C-S-_ Minus", "zoom_out"],
  ["C-S-) Digit0", "zoom_reset"], ["C-S-Tab", "prev_tab"], ["C-S-} BracketRight", "next_tab"],
  ["C-S-{ BracketLeft", "prev_tab"], ["C-S-T", "new_tab"], ["C-S-D", "split_right"], ["C-S-W", "close_pane"],
  ["A-ArrowLeft", "focus_left"], ["A-S-ArrowLeft", null], ["C-S-C", null], ["a", null],
];

test("keyCommand in a terminal", () => {
  for (const [spec, want] of inShell) assert.equal(keyCommand(key(spec), false, true), want, spec);
  // A Mac's terminal keeps the page's keys: Command is not the shell's.
  for (const [spec, , mac] of cases) assert.equal(keyCommand(key(spec), true, true), mac, `${spec} on a Mac`);
});

test("the shortcut labels in a terminal", () => {
  const labels = [
    ["next_tab", "Ctrl+Shift+]"], ["prev_tab", "Ctrl+Shift+[ · Ctrl+Shift+Tab"], ["drawer_toggle", "Ctrl+Shift+`"],
    ["drawer_full", "Ctrl+Shift+F"], ["settings", "Ctrl+Shift+,"], ["palette", "Ctrl+Shift+K"],
    ["zoom_in", "Ctrl+Shift+="], ["zoom_out", "Ctrl+Shift+-"], ["zoom_reset", "Ctrl+Shift+0"],
    ["copy", "Ctrl+Shift+C · Ctrl+Insert"], ["paste", "Ctrl+Shift+V · Shift+Insert"],
    ["new_tab", "Ctrl+Shift+T"], ["close_pane", "Ctrl+Shift+W"], ["focus_left", "Alt+←"],
  ];
  for (const [command, want] of labels) {
    assert.equal(shortcutLabel(command, false, true), want, command);
    assert.equal(shortcutLabel(command, true, true), shortcutLabel(command, true), `${command} on a Mac`);
  }
});

test("the shortcut labels", () => {
  const labels = [
    ["new_tab", "Ctrl+Shift+T", "⌘T"],
    ["split_right", "Ctrl+Shift+D", "⌘D"],
    ["split_down", "Ctrl+Shift+E", "⌘⇧E"],
    ["close_pane", "Ctrl+Shift+W", "⌘⇧W"],
    ["next_tab", "Ctrl+Shift+] · Ctrl+Tab", "⌘⇧] · Ctrl+Tab"],
    ["prev_tab", "Ctrl+Shift+[ · Ctrl+Shift+Tab", "⌘⇧[ · Ctrl+Shift+Tab"],
    ["focus_left", "Alt+←", "⌘⌥←"],
    ["focus_right", "Alt+→", "⌘⌥→"],
    ["focus_up", "Alt+↑", "⌘⌥↑"],
    ["focus_down", "Alt+↓", "⌘⌥↓"],
    ["drawer_toggle", "Ctrl+`", "Ctrl+`"],
    ["drawer_full", "Ctrl+Shift+`", "Ctrl+Shift+`"],
    ["open_in_velsar", "Ctrl+Shift+O", "⌘⇧O"],
    ["settings", "Ctrl+,", "⌘,"],
    ["palette", "Ctrl+K", "⌘K"],
    ["zoom_in", "Ctrl+=", "⌘="],
    ["zoom_out", "Ctrl+-", "⌘-"],
    ["zoom_reset", "Ctrl+0", "⌘0"],
    ["copy", "Ctrl+Shift+C · Ctrl+Insert", "⌘C"],
    ["paste", "Ctrl+Shift+V · Shift+Insert", "⌘V"],
  ];
  for (const [command, other, mac] of labels) {
    assert.equal(shortcutLabel(command, false), other, command);
    assert.equal(shortcutLabel(command, true), mac, command);
  }
});

test("the palette offers each command only when it can run", () => {
  const all = {
    canOpen: true, roomForTab: true, roomForSplit: true, tabCount: 2, paneTab: true, keptFocus: true,
    closableFocus: true, drawer: true, drawerFull: false,
  };
  const actions = (o, mac = false) => paletteCommands(mac, { ...all, ...o }).map((c) => c.action);
  const everything = [
    "new_tab", "next_tab", "prev_tab", "split_right", "split_down", "close_pane", "open_in_velsar", "copy", "paste",
    "drawer_full", "drawer_toggle", "zoom_in", "zoom_out", "zoom_reset", "settings",
  ];
  const cases = [
    ["all offers", {}, everything],
    ["16 tabs", { roomForTab: false }, everything.filter((a) => a !== "new_tab")],
    ["24 panes", { roomForTab: false, roomForSplit: false }, everything.filter((a) => !["new_tab", "split_right", "split_down"].includes(a))],
    ["one tab", { tabCount: 1 }, everything.filter((a) => a !== "next_tab" && a !== "prev_tab")],
    ["the agent in front", { paneTab: false, keptFocus: false },
      everything.filter((a) => !["split_right", "split_down", "close_pane", "open_in_velsar", "copy", "paste"].includes(a))],
    ["a remote pane focused", { keptFocus: false }, everything.filter((a) => !["open_in_velsar", "copy", "paste"].includes(a))],
    ["cannot open", { canOpen: false }, everything.filter((a) => !["new_tab", "split_right", "split_down", "open_in_velsar"].includes(a))],
    ["a card", { drawer: false }, everything.filter((a) => !a.startsWith("drawer_"))],
  ];
  for (const [name, o, want] of cases) assert.deepEqual(actions(o), want, name);
  const entry = (o, action, mac = false) => paletteCommands(mac, { ...all, ...o }).find((c) => c.action === action);
  assert.equal(entry({}, "drawer_full").title, "Terminals to full height");
  assert.equal(entry({ drawerFull: true }, "drawer_full").title, "Restore the terminals' height");
  assert.deepEqual(entry({}, "new_tab", true), { title: "New tab", category: "Tabs", hint: "⌘T", action: "new_tab" });
  assert.deepEqual(entry({}, "paste", true), { title: "Paste", category: "Edit", hint: "⌘V", action: "paste" });
  assert.deepEqual(entry({}, "settings"), { title: "Settings", category: "Terminals", hint: "Ctrl+,", action: "settings" });
  const fromShell = paletteCommands(false, all, true).find((c) => c.action === "palette" || c.action === "settings");
  assert.equal(fromShell.hint, "Ctrl+Shift+,");
});
