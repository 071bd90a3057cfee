// A pane that shows a kept session: a terminal view attached to the session
// through the app, whose every request becomes a "kept_" command with the
// session's id. Unmounting only detaches; the session lives on.
import { useEffect, useRef } from "preact/hooks";
import { callApp, openChannel } from "../lib/bridge.js";
import { commandHost } from "./host.js";
import { watchCopyEvents } from "./links.js";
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

function showStuck(el, stuck) {
  let strip = el.querySelector(":scope > .term-stuck");
  if (!stuck) {
    strip?.remove();
    delete el.dataset.stuck;
    return;
  }
  el.dataset.stuck = "";
  if (strip) return;
  strip = document.createElement("div");
  strip.className = "term-strip term-stuck";
  const words = document.createElement("span");
  words.className = "term-status";
  words.textContent = STUCK_WORDS;
  strip.append(words);
  el.append(strip);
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
    events: () => ({
      onFocus: () => events().onFocus?.(id),
      onPaint: (header) => {
        offset = header.offset;
      },
      keyFilter: (ev) => events().keyFilter?.(ev),
      onProblem: (words) => alive && showNotice(el, words),
    }),
  });
  const sendCell = host.cellPx;
  host.cellPx = (w, h) => {
    cellPx = { w: Math.round(w), h: Math.round(h) };
    sendCell(w, h);
  };

  view = mountTerminalView(el, host, { padding: PADDING });
  const unfont = onTerminalFont((font) => view.setStyle({ font }));
  handles.set(id, { focus: () => view.focus(), key: (ev) => view.key(ev) });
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
        showStuck(el, msg.stuck === true);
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
      if (cellPx) callApp("kept_cell_px", { id, ...cellPx }).catch(() => {});
      if (gate.open && gate.last) gate.size(gate.last);
      if (typeof state?.title === "string" && state.title) events().onTitle?.(id, state.title);
    },
    (err) => {
      if (alive) reportGone({ how: "attach", words: String(err?.message ?? err) });
    },
  );

  return {
    view: () => view,
    stop() {
      alive = false;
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
// none).
export function KeptTerminalView({ id, focused, visible, events, handles, opened }) {
  const el = useRef(null);
  const latest = useRef(events);
  latest.current = events;
  const attached = useRef(null);
  const openedAtMount = useRef(opened);
  openedAtMount.current = opened;

  useEffect(() => {
    attached.current = attachKept(el.current, id, openedAtMount.current, () => latest.current ?? {}, handles);
    return () => {
      attached.current.stop();
      attached.current = null;
    };
  }, [id]);

  useEffect(() => {
    if (focused && visible) attached.current?.view().focus();
  }, [focused, visible, id]);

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
