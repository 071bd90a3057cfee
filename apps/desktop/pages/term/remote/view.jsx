// The drawer's pane of a terminal on another computer: a terminal view fed by
// the pane's remote session, scaled down when the remote screen is larger
// than the pane, a bubble saying the session's state, and a read-only
// overlay of the remote history. A watched agent terminal turns the first
// typing into an ask to step in, the text held until typing is allowed.
//
// Props:
//   pane        the remote terminal's id (the workspace terminal id)
//   line        its RemoteLine (panes.js), or null
//   remote      the drawer's RemotePanes record, or null
//   focused     whether this is the focused pane
//   onFocus()   makes it the focused pane
//   keyFilter(ev)  the drawer's key filter: true when it took the key
//   ask(what)   asks the server's page for this pane: "ticket", "pass" or
//               "step_in"
//   stepping, step(text), takeHeld(), giveBack(text), watched(),
//   stepRefused()   stepping in (held.js steppingProps); only for an agent's
//               terminal that has a name
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { onTerminalFont } from "../settings.js";
import { mountTerminalView } from "../view.js";
import { encodeWheelReport } from "../wheel.js";
import { RemoteSession } from "./session.js";

const PADDING = [8, 6];
const BACKGROUND = "#0c0c10";
const HISTORY_FIRST = 1_000;
const HISTORY_MOST = 5_000;
const ANSWER_MS = 5_000;
const ONLY_MODIFIERS = new Set(["Shift", "Alt", "Meta", "Control"]);

const utf8 = new TextDecoder();
// A carriage return, or text with no control character: what may be held.
const holdable = (text) => text === "\r" || !/[\x00-\x1f\x7f]/.test(text);

function statusText(state, line, stepping) {
  switch (state.kind) {
    case "live":
      return stepping ? "Stepping in…" : line?.typeRefused ?? null;
    case "asking":
    case "starting":
      return "Connecting…";
    case "reconnecting":
      return "Reconnecting…";
    case "refused":
      return state.words;
    case "format":
      return state.version < state.known
        ? "This terminal was started by an older Velsar there, whose screen this Ombrel cannot draw."
        : "This terminal was started by a newer Velsar than this Ombrel knows.";
  }
  return null;
}

export function RemoteView(props) {
  const { pane, line, remote, focused } = props;
  const latest = useRef(props);
  latest.current = props;
  const box = useRef(null);
  const pastEl = useRef(null);
  const [, setDrawn] = useState(0);
  const redraw = () => setDrawn((n) => n + 1);
  const [past, setPast] = useState(null); // { lines, more }
  const [font, setFont] = useState(null);
  const parts = useRef(null);

  if (!parts.current) {
    // What the history overlay needs between draws.
    const h = { open: false, pending: 0, scrolled: 0, keep: null, timer: null };
    const closeHistory = () => {
      clearTimeout(h.timer);
      Object.assign(h, { open: false, pending: 0, scrolled: 0, keep: null, timer: null });
      setPast(null);
    };
    const forget = () => {
      clearTimeout(h.timer);
      Object.assign(h, { pending: 0, scrolled: 0, timer: null });
    };
    const session = new RemoteSession({
      feed: (frame) => parts.current.view?.feed(frame),
      ask: (what) => latest.current.ask?.(what),
      onState: redraw,
      onHistory({ lines, more }) {
        if (h.pending === 0) return;
        const asked = h.pending;
        clearTimeout(h.timer);
        h.pending = 0;
        h.timer = null;
        const el = pastEl.current;
        if (h.open && el) h.keep = el.scrollHeight - el.scrollTop;
        h.open = true;
        setPast({ lines, more: more && asked < HISTORY_MOST });
      },
    });
    const askHistory = (n) => {
      if (h.pending !== 0) return;
      h.pending = n;
      if (session.steps || !session.history(n)) {
        forget();
        return;
      }
      h.timer = setTimeout(forget, ANSWER_MS);
    };
    parts.current = { session, h, closeHistory, askHistory, view: null, scale: 1, paint: { cols: 0, rows: 0, modes: 0 } };
  }
  const { session, h, closeHistory, askHistory } = parts.current;

  useEffect(() => {
    const p = parts.current;
    const container = box.current;

    const rescale = () => {
      const view = p.view;
      if (!view) return;
      const canvas = view.canvas;
      const w = canvas.offsetWidth;
      const ht = canvas.offsetHeight;
      if (!(w > 0 && ht > 0) || !(container.clientWidth > 0 && container.clientHeight > 0)) return;
      const s = Math.min(1, container.clientWidth / (w + 12), container.clientHeight / (ht + 8));
      p.scale = s;
      canvas.style.transformOrigin = "0 0";
      canvas.style.transform = s < 1 ? `scale(${s})` : "";
      canvas.style.imageRendering = s < 1 ? "auto" : "";
      // The cursor is drawn over the canvas: it shrinks toward the same corner.
      const cursor = container.querySelector(".vsl-view > .cursor");
      if (cursor) {
        cursor.style.transformOrigin = `${PADDING[0] - cursor.offsetLeft}px ${PADDING[1] - cursor.offsetTop}px`;
        cursor.style.transform = s < 1 ? `scale(${s})` : "";
      }
    };
    const cellOf = (ev) => ({
      col: Math.min(Math.max(0, p.paint.cols - 1), Math.floor(ev.col / p.scale)),
      row: Math.min(Math.max(0, p.paint.rows - 1), Math.floor(ev.row / p.scale)),
    });
    const paste = (text) => {
      if (!session.steps && text) session.paste(text);
    };
    const host = {
      write(data) {
        if (h.open) closeHistory();
        if (!session.steps) {
          session.keys(data);
          return;
        }
        const text = typeof data === "string" ? data : utf8.decode(data);
        if (holdable(text)) latest.current.step?.(text);
      },
      paste(text) {
        if (text !== undefined) {
          paste(text);
          return;
        }
        navigator.clipboard?.readText().then(paste, () => {});
      },
      resize: (cols, rows) => session.resize(cols, rows),
      scroll(lines) {
        if (lines <= 0 || h.open) return;
        h.scrolled += lines;
        askHistory(HISTORY_FIRST);
      },
      redraw: () => session.redraw(),
      focus(on) {
        if (on) latest.current.onFocus?.();
      },
      mouse(ev) {
        const up = ev.kind === "wheelup";
        if (session.steps) {
          if (!up && ev.kind !== "wheeldown") return;
          session.watchWheel({ up, n: 1, ...cellOf(ev), shift: ev.shift, alt: ev.alt, ctrl: ev.ctrl });
          return;
        }
        const report = encodeWheelReport({ ...ev, ...cellOf(ev) }, p.paint.modes);
        if (report) session.wheel(report);
      },
      wheelKeys(keys) {
        if (!session.steps) session.wheel(keys);
      },
      keyFilter(ev) {
        if (ev.key === "Escape" && h.open) {
          closeHistory();
          return true;
        }
        return latest.current.keyFilter?.(ev) === true;
      },
      onPaint(header) {
        p.paint = { cols: header.cols, rows: header.rows, modes: header.modes };
        session.drawnAt(header.cols, header.rows);
        rescale();
      },
      copy: () => Promise.resolve(false),
      link: () => null,
      cellPx() {},
      ack() {},
      select() {},
      openUrl() {},
    };

    p.view = mountTerminalView(container, host, { padding: PADDING });
    const unfont = onTerminalFont((f) => {
      p.view.setStyle({ font: f });
      setFont(f);
    });
    const observer = new ResizeObserver(rescale);
    observer.observe(container);
    return () => {
      observer.disconnect();
      unfont();
      p.view.unmount();
      p.view = null;
      clearTimeout(h.timer);
      session.closeDown();
    };
  }, []);

  // The session first, so that typing is allowed before held text is given.
  useEffect(() => {
    session.update(line, remote);
  });

  useEffect(() => {
    if (focused) parts.current.view?.focus();
  }, [focused]);

  const steps = line?.steps === true;
  const ticket = line?.ticket ?? null;
  useEffect(() => {
    if (ticket && steps) latest.current.watched?.();
  }, [ticket, steps]);

  useEffect(() => {
    if (steps && line?.typeRefused) latest.current.stepRefused?.();
  }, [steps, line?.typeRefused]);

  useEffect(() => {
    if (!ticket || line?.type !== true || steps) return;
    const text = latest.current.takeHeld?.();
    if (!text) return;
    let given = false;
    const timer = setTimeout(() => {
      given = true;
      session.keys(text);
    });
    return () => {
      clearTimeout(timer);
      if (!given) latest.current.giveBack?.(text);
    };
  }, [ticket, line?.type, steps]);

  const state = session.state;
  useEffect(() => {
    if (h.open && (state.kind !== "live" || steps)) closeHistory();
  }, [state.kind, steps]);

  // After the overlay's lines change: keep the distance from its bottom, or
  // open it as many lines above its bottom as were scrolled.
  useLayoutEffect(() => {
    const el = pastEl.current;
    if (!past || !el) return;
    const lineHeight = (font?.px ?? 13) + 3;
    if (h.keep !== null) el.scrollTop = el.scrollHeight - h.keep;
    else el.scrollTop = el.scrollHeight - el.clientHeight - h.scrolled * lineHeight;
    h.keep = null;
    h.scrolled = 0;
    if (document.activeElement !== el) el.focus({ preventScroll: true });
  }, [past]);

  const onPastScroll = (ev) => {
    const el = ev.currentTarget;
    if (past?.more && el.scrollTop < el.clientHeight / 2) {
      askHistory(Math.min(HISTORY_MOST, past.lines.length + HISTORY_FIRST));
    }
  };
  const onPastWheel = (ev) => {
    const el = ev.currentTarget;
    if (ev.deltaY > 0 && el.scrollHeight - el.clientHeight - el.scrollTop <= 2) closeHistory();
  };
  const onPastKey = (ev) => {
    if (ev.metaKey || ev.ctrlKey || ONLY_MODIFIERS.has(ev.key)) return;
    ev.preventDefault();
    closeHistory();
    const view = parts.current.view;
    view?.focus();
    if (ev.key !== "Escape") view?.key(ev);
  };

  const says = statusText(state, line, props.stepping === true);
  const px = font?.px ?? 13;
  return (
    <div
      class="term-remote-live"
      data-kept={pane}
      data-focused={focused ? "" : undefined}
      data-state={state.kind}
      onMouseDown={() => props.onFocus?.()}
    >
      <div ref={box} class="term-kept" style={{ background: BACKGROUND }} />
      {past && (
        <pre
          ref={pastEl}
          class="term-remote-past"
          tabIndex={-1}
          aria-label="History"
          style={{
            background: BACKGROUND, color: "#e8e6e3", fontFamily: font?.family, fontSize: `${px}px`,
            lineHeight: `${px + 3}px`,
          }}
          onScroll={onPastScroll}
          onWheel={onPastWheel}
          onKeyDown={onPastKey}
        >
          {past.lines.join("\n")}
        </pre>
      )}
      {says && <div class="term-remote-says">{says}</div>}
    </div>
  );
}
