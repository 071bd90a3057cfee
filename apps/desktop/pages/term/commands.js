// The terminal page's named commands: which key press runs which, the labels
// that show their shortcuts, and the palette's list.
import { zoomKeyAction } from "./zoom.js";

const ARROWS = { arrowleft: "focus_left", arrowright: "focus_right", arrowup: "focus_up", arrowdown: "focus_down" };

// The command of a keydown event, or null. `shell`: the key went to a
// terminal. Off a Mac a terminal's line editor needs Control with letters,
// punctuation and Tab, so there the page's commands take Control+Shift with
// the key instead and leave Control alone to the shell.
export function keyCommand(ev, mac, shell = false) {
  if (shell && !mac) return shellKeyCommand(ev);
  return ownKeyCommand(ev, mac);
}

function shellKeyCommand(ev) {
  const key = String(ev.key ?? "").toLowerCase();
  const { ctrlKey: ctrl, metaKey: cmd, altKey: alt, shiftKey: shift } = ev;
  if (ARROWS[key] && alt && !ctrl && !cmd && !shift) return ARROWS[key];
  if (!ctrl || !shift || alt || cmd) return null;
  if (ev.code === "Backquote" || key === "~" || key === "`") return "drawer_toggle";
  if (ev.code === "KeyF" || key === "f") return "drawer_full";
  if (ev.code === "Comma" || key === "<") return "settings";
  if (ev.code === "KeyK" || key === "k") return "palette";
  if (ev.code === "Minus" || key === "_") return "zoom_out";
  if (ev.code === "Digit0" || key === ")") return "zoom_reset";
  if (key === "tab") return "prev_tab";
  const own = ownKeyCommand(ev, false);
  return own === "drawer_full" ? null : own;
}

function ownKeyCommand(ev, mac) {
  const key = String(ev.key ?? "").toLowerCase();
  const { ctrlKey: ctrl, metaKey: cmd, altKey: alt, shiftKey: shift } = ev;
  if (ctrl && !cmd && !alt && (ev.code === "Backquote" || key === "`")) return shift ? "drawer_full" : "drawer_toggle";
  if (ctrl && !alt && !cmd && key === "tab") return shift ? "prev_tab" : "next_tab";
  if (Object.hasOwn(ARROWS, key) && !shift) {
    if (mac ? cmd && alt : alt && !ctrl && !cmd) return ARROWS[key];
  }
  const command = mac ? cmd && !ctrl : ctrl && !cmd;
  if (command && !alt && !shift) {
    if (key === "," || ev.code === "Comma") return "settings";
    if (key === "k") return "palette";
  }
  const zoom = zoomKeyAction(ev, mac);
  if (zoom) return zoom;
  if (alt || !(mac ? cmd && !ctrl : ctrl && shift)) return null;
  if (key === "t") return "new_tab";
  if (key === "d") return "split_right";
  if (!shift) return null;
  if (key === "e") return "split_down";
  if (key === "w") return "close_pane";
  if (key === "o") return "open_in_velsar";
  if (key === "[" || key === "{" || ev.code === "BracketLeft") return "prev_tab";
  if (key === "]" || key === "}" || ev.code === "BracketRight") return "next_tab";
  return null;
}

// The keys that run `command`; `shell`: with a terminal focused.
export function shortcutLabel(command, mac, shell = false) {
  const p = mac ? "⌘⇧" : "Ctrl+Shift+";
  if (shell && !mac) {
    const inShell = {
      next_tab: `${p}]`, prev_tab: `${p}[ · ${p}Tab`, drawer_toggle: `${p}\``, drawer_full: `${p}F`,
      settings: `${p},`, palette: `${p}K`, zoom_in: `${p}=`, zoom_out: `${p}-`, zoom_reset: `${p}0`,
    };
    if (Object.hasOwn(inShell, command)) return inShell[command];
  }
  switch (command) {
    case "new_tab": return mac ? "⌘T" : "Ctrl+Shift+T";
    case "split_right": return mac ? "⌘D" : `${p}D`;
    case "split_down": return `${p}E`;
    case "close_pane": return `${p}W`;
    case "next_tab": return `${p}] · Ctrl+Tab`;
    case "prev_tab": return `${p}[ · Ctrl+Shift+Tab`;
    case "focus_left": return mac ? "⌘⌥←" : "Alt+←";
    case "focus_right": return mac ? "⌘⌥→" : "Alt+→";
    case "focus_up": return mac ? "⌘⌥↑" : "Alt+↑";
    case "focus_down": return mac ? "⌘⌥↓" : "Alt+↓";
    case "drawer_toggle": return "Ctrl+`";
    case "drawer_full": return "Ctrl+Shift+`";
    case "open_in_velsar": return `${p}O`;
    case "settings": return mac ? "⌘," : "Ctrl+,";
    case "palette": return mac ? "⌘K" : "Ctrl+K";
    case "zoom_in": return mac ? "⌘=" : "Ctrl+=";
    case "zoom_out": return mac ? "⌘-" : "Ctrl+-";
    case "zoom_reset": return mac ? "⌘0" : "Ctrl+0";
    case "copy": return mac ? "⌘C" : "Ctrl+Shift+C · Ctrl+Insert";
    case "paste": return mac ? "⌘V" : "Ctrl+Shift+V · Shift+Insert";
    default: return "";
  }
}

// The palette's entries for what the page offers now. `offers`: canOpen,
// roomForTab, roomForSplit, tabCount (with the card's "Agent" tab), paneTab
// (a front tab other than the agent's), keptFocus, closableFocus, drawer,
// drawerFull (full, and not only for this dialog). `shell`: the palette was
// opened from a terminal, where its keys are the terminal's forms.
export function paletteCommands(mac, offers, shell = false) {
  const o = offers;
  const rows = [
    ["New tab", "Tabs", "new_tab", o.canOpen && o.roomForTab],
    ["Next tab", "Tabs", "next_tab", o.tabCount > 1],
    ["Previous tab", "Tabs", "prev_tab", o.tabCount > 1],
    ["Split right", "Panes", "split_right", o.canOpen && o.paneTab && o.roomForSplit],
    ["Split down", "Panes", "split_down", o.canOpen && o.paneTab && o.roomForSplit],
    ["Close pane", "Panes", "close_pane", o.paneTab && o.closableFocus],
    ["Open in Velsar", "Panes", "open_in_velsar", o.canOpen && o.paneTab && o.keptFocus],
    ["Copy", "Edit", "copy", o.paneTab && o.keptFocus],
    ["Paste", "Edit", "paste", o.paneTab && o.keptFocus],
    [o.drawerFull ? "Restore the terminals' height" : "Terminals to full height", "Terminals", "drawer_full", o.drawer],
    ["Close the terminals", "Terminals", "drawer_toggle", o.drawer],
    ["Zoom in", "Appearance", "zoom_in", true],
    ["Zoom out", "Appearance", "zoom_out", true],
    ["Reset zoom", "Appearance", "zoom_reset", true],
    ["Settings", "Terminals", "settings", true],
  ];
  return rows
    .filter((r) => r[3])
    .map(([title, category, command]) => ({ title, category, hint: shortcutLabel(command, mac, shell), action: command }));
}
