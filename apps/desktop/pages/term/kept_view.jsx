// A pane that shows a kept session: a terminal view attached to the session
// through the app, whose every request becomes a "kept_" command with the
// session's id. Unmounting only detaches; the session lives on.
import { useLayoutEffect, useRef } from "preact/hooks";
import { callApp, openChannel } from "../lib/bridge.js";
import { commandHost } from "./host.js";
import { watchCopyEvents } from "./links.js";
import { inputHold } from "./hold.js";
import { showNotice } from "./notice.js";
import { applyTerminalFont, loadTerminalFont, onTerminalFont } from "./settings.js";
import { chained, oneInFlight, openedSizeRule, sizeGate } from "./sizes.js";
import { mountTerminalView } from "./view.js";

export const PADDING = [8, 6];
export const TERMINAL_BACKGROUND = "#0c0c10";

// The promise that the chosen font is loaded and applied to `view`.
export function fontInPlace(getView) {
  return loadTerminalFont().then((font) => {
    const view = getView();
    if (view) applyTerminalFont(view, font);
  });
}

// Said over a pane while its host reads nothing of what it is sent.
export const STUCK_WORDS = "This terminal's host is not reading: what you type does not reach it.";

// Said over a pane whose session has not answered its attach for a while.
export const WAITING_WORDS = "This terminal is not attached yet: what you type waits for it.";
export const HOLD_FULL_WORDS =
  "This terminal is not attached yet and holds 64 KiB of what you typed: it takes no more until it is.";
export const ATTACH_WAIT_MS = 3000;

// A strip of words over the pane, one of each kind; none with no words.
function showStrip(el, kind, words) {
  let strip = el.querySelector(`:scope > .term-${kind}`);
  if (!words) {
    strip?.remove();
    delete el.dataset[kind];
    return;
  }
  el.dataset[kind] = "";
  if (!strip) {
    strip = document.createElement("div");
    strip.className = `term-strip term-${kind}`;
    strip.setAttribute("role", "status");
    strip.append(document.createElement("span"));
    strip.firstChild.className = "term-status";
    el.append(strip);
  }
  strip.firstChild.textContent = words;
}

// Holds of input for sessions whose view is not mounted yet: one handed
// over by the opening that made the session, or that of a view unmounted
// before its attach answered (a split made around it), for the view mounted
// in its place in the same commit. The view mounted takes them into its own.
const waiting = new Map();

// Hands the input held in `hold` to session `id`'s view: to the one mounted
// now (`handle` from the page's handles), else to the next one mounted.
export function handHold(id, hold, handle) {
  if (handle) handle.adopt(hold);
  else waiting.set(id, hold);
}

function passHold(id, hold) {
  if (!hold.open || hold.count === 0) return;
  waiting.set(id, hold);
  setTimeout(() => {
    if (waiting.get(id) !== hold) return;
    waiting.delete(id);
    hold.drop();
  }, 0);
}

// Sessions a view of this page has shown. The opened size holds only for a
// session's first view: one mounted again (a split made or closed around
// it) must send its size, whatever it is, as the host has had others since.
const shownBefore = new Set();

function attachKept(el, id, opened, events, handles) {
  let alive = true;
  let offset = 0;
  let program = false;
  let goneReported = false;
  let cellPx = null;
  let view = null;
  const hold = inputHold();
  const waitTimer = setTimeout(() => alive && !hold.released && showStrip(el, "held", WAITING_WORDS), ATTACH_WAIT_MS);

  const reportGone = (end) => {
    if (goneReported || !alive) return;
    goneReported = true;
    events().onGone?.(id, end);
  };
  const resize = oneInFlight((size) => callApp("kept_resize", { id, ...size }));
  const rule = openedSizeRule(shownBefore.has(id) ? null : opened, resize);
  shownBefore.add(id);
  const gate = sizeGate(fontInPlace(() => view), rule);
  const host = commandHost({
    family: "kept",
    base: { id },
    sizes: (size) => gate.size(size),
    live: () => offset === 0,
    hold,
    events: () => ({
      onFocus: () => events().onFocus?.(id),
      onPaint: (header) => {
        offset = header.offset;
      },
      keyFilter: (ev) => events().keyFilter?.(ev),
      onProblem: (words) => alive && showNotice(el, words),
      onHoldFull: () => alive && showStrip(el, "held", HOLD_FULL_WORDS),
    }),
  });
  // Input held elsewhere for this session goes before anything typed here.
  const adopt = (other) => other.release((name, args, onError) => host.input(name, args, onError));
  const handed = waiting.get(id);
  waiting.delete(id);
  if (handed) adopt(handed);
  const sendCell = host.cellPx;
  host.cellPx = (w, h) => {
    cellPx = { w: Math.round(w), h: Math.round(h) };
    sendCell(w, h);
  };

  view = mountTerminalView(el, host, { padding: PADDING });
  const unfont = onTerminalFont((font) => view.setStyle({ font }));
  handles.set(id, { focus: () => view.focus(), key: (ev) => view.key(ev), adopt });
  const uncopy = watchCopyEvents(el, () => view.hasSelection, () => host.copy());

  const frames = openChannel((frame) => view.feed(frame));
  const msgs = openChannel((msg) => {
    if (!alive) return;
    if (typeof msg === "string") {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    switch (msg?.t) {
      case "gone":
        reportGone({ how: "host" });
        return;
      case "stuck":
        showStrip(el, "stuck", msg.stuck === true ? STUCK_WORDS : null);
        return;
      case "shell":
        if (typeof msg.program === "boolean") program = msg.program;
        break;
      case "title":
        if (typeof msg.title === "string") events().onTitle?.(id, msg.title);
        break;
      case "exit":
        reportGone({ how: "exit", code: typeof msg.code === "number" ? msg.code : null, program });
        break;
    }
    view.message(msg);
  });
  chained(id, () => callApp("kept_attach", { id, frames, msgs })).then(
    (state) => {
      if (!alive) return;
      clearTimeout(waitTimer);
      showStrip(el, "held", null);
      host.attached();
      if (cellPx) callApp("kept_cell_px", { id, ...cellPx }).catch(() => {});
      // A pane focused before its attach answered told the host nothing: the
      // app sends no focus to a session it has not attached.
      if (el.contains(document.activeElement)) callApp("kept_focus", { id, on: true }).catch(() => {});
      if (gate.open && gate.last) gate.size(gate.last);
      if (typeof state?.title === "string" && state.title) events().onTitle?.(id, state.title);
    },
    (err) => {
      if (!alive) return;
      clearTimeout(waitTimer);
      const held = hold.drop();
      reportGone({ how: "attach", words: String(err?.message ?? err), held });
    },
  );

  return {
    view: () => view,
    stop() {
      alive = false;
      clearTimeout(waitTimer);
      passHold(id, hold);
      handles.delete(id);
      uncopy();
      chained(id, () => callApp("kept_detach", { id })).catch(() => {});
      unfont();
      gate.stop();
      view.unmount();
    },
  };
}

// Properties: id, focused, visible, events { onFocus, onTitle, onGone,
// keyFilter }, handles (a Map shared by the page), opened ({cols, rows} or
// none), keysElsewhere (the page holds the keys for a terminal still
// opening: the pane does not take the focus from it).
export function KeptTerminalView({ id, focused, visible, events, handles, opened, keysElsewhere = false }) {
  const el = useRef(null);
  const latest = useRef(events);
  latest.current = events;
  const attached = useRef(null);
  const openedAtMount = useRef(opened);
  openedAtMount.current = opened;

  // Mounted and focused in the commit that shows the pane, before the next
  // key can come: a key typed as a pane opens or closes goes to the pane
  // that has the focus now, never to one that had it.
  useLayoutEffect(() => {
    attached.current = attachKept(el.current, id, openedAtMount.current, () => latest.current ?? {}, handles);
    return () => {
      attached.current.stop();
      attached.current = null;
    };
  }, [id]);

  useLayoutEffect(() => {
    if (focused && visible && !keysElsewhere) attached.current?.view().focus();
  }, [focused, visible, keysElsewhere, id]);

  return (
    <div
      ref={el}
      class="term-kept"
      data-kept={String(id)}
      data-focused={focused ? "" : undefined}
      style={{ background: TERMINAL_BACKGROUND }}
    />
  );
}
