// The card's own terminal, the "Agent" tab: a read-only terminal view that
// watches the card's agent, steps in when the person types, and offers
// "Leave" while stepped in. Its commands are the "term_" ones, without an id.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { callApp, openChannel } from "../lib/bridge.js";
import { Button } from "../lib/ui/index.js";
import { MODE, MOUSE_MODES } from "./frame.js";
import { HOLD_LIMIT } from "./hold.js";
import { commandHost } from "./host.js";
import { PADDING, TERMINAL_BACKGROUND, fontInPlace } from "./kept_view.jsx";
import { watchCopyEvents } from "./links.js";
import { showNotice } from "./notice.js";
import { onTerminalFont } from "./settings.js";
import { oneInFlight, sizeGate } from "./sizes.js";
import { mountTerminalView } from "./view.js";

// Typed-ahead text waits this long after the first frame of "in"; keys typed
// meanwhile join it, so that the program gets them in the order typed.
export const FLUSH_MS = 400;
const MAX_WHEEL_REPORTS = 32;
// What is typed before the step-in takes effect is kept up to the bound of
// every terminal's held input; beyond it, keys are refused and the view says so.
export const MAX_TYPED_AHEAD = HOLD_LIMIT;
export const TYPED_AHEAD_FULL =
  "What you type waits for the agent's terminal, up to 64 KiB: that is full, and the rest was not kept.";

// The status text and button label of the strip.
export function cardStrip(mode, endWords, paintedBeforeEnd, stepFailed = null) {
  if (stepFailed !== null && mode === "watching") return { status: stepFailed, button: null };
  if (endWords === null) return { status: null, button: mode === "in" ? "Leave" : null };
  if (endWords === "") return { status: "The session ended.", button: null };
  return { status: paintedBeforeEnd ? null : endWords, button: null };
}

// The text a key typed while watching stands for, or null.
export function typedText(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return null;
  if (ev.key === "Enter") return "\r";
  if (ev.key === "Backspace") return "\x7f";
  return [...String(ev.key ?? "")].length === 1 ? ev.key : null;
}

const fire = (command, args) => {
  callApp(command, args).catch(() => {});
};

function attachCard(screen, state, setShown) {
  let view = null;
  let typed = null;
  // A step-in asked for and not yet taken effect: a "watching" that comes
  // meanwhile (the replay of an attach that crossed it) is the state before it.
  let stepping = false;
  let flushPending = false;
  let framesSinceMode = false;
  let grid = { cols: 0, rows: 0, offset: null };
  let wheelRest = 0;
  const timers = new Set();
  const shown = { mode: "watching", endWords: null, painted: false, stepFailed: null };
  const show = (change) => {
    Object.assign(shown, change);
    setShown({ ...shown });
  };

  const resize = oneInFlight((size) => callApp("term_resize", size));
  const gate = sizeGate(fontInPlace(() => view), resize);
  const host = commandHost({
    family: "term",
    base: undefined,
    sizes: (size) => gate.size(size),
    live: () => grid.offset === 0 || grid.offset === null,
    events: () => ({
      onPaint: (h) => {
        grid = { cols: h.cols, rows: h.rows, offset: h.offset };
      },
      keyFilter: (ev) => state.current.keyFilter?.(ev),
      onProblem: (words) => view && showNotice(screen, words),
    }),
  });
  view = mountTerminalView(screen, host, { padding: PADDING, readOnly: true });
  const uncopy = watchCopyEvents(screen, () => shown.mode === "in" && view.hasSelection, () => host.copy());
  const unfont = onTerminalFont((font) => view.setStyle({ font }));

  const frames = openChannel((frame) => {
    view.feed(frame);
    framesSinceMode = true;
    if (!flushPending) return;
    flushPending = false;
    const timer = setTimeout(() => {
      timers.delete(timer);
      const text = typed;
      typed = null;
      if (text) fire("term_write", { data: text });
    }, FLUSH_MS);
    timers.add(timer);
  });
  const msgs = openChannel((msg) => {
    if (typeof msg === "string") {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    switch (msg?.t) {
      case "mode": {
        const mode = msg.mode === "in" ? "in" : "watching";
        if (mode === "in") {
          flushPending = true;
          stepping = false;
        } else if (!stepping) typed = null;
        framesSinceMode = false;
        view.setReadOnly(mode !== "in");
        show({ mode, endWords: null, stepFailed: null });
        if (mode === "in") view.focus();
        return;
      }
      case "clip":
        state.current.onClip?.(msg.area, msg.clip);
        return;
      case "exit":
        show({ painted: framesSinceMode, endWords: typeof msg.why === "string" ? msg.why : "" });
        framesSinceMode = false;
        view.message({ t: "exit", code: msg.code });
        return;
      default:
        view.message(msg);
    }
  });
  fire("term_attach", { frames, msgs });

  const onKey = (ev) => {
    // Stepped in, keys go to the terminal itself once the typed-ahead text is out.
    if ((shown.mode !== "watching" && typed === null) || !state.current.active) return;
    // Typing into a dialog over the terminal is not typing into it.
    if (ev.target?.closest?.(".ui-backdrop")) return;
    const text = typedText(ev);
    if (text === null) return;
    ev.preventDefault();
    ev.stopPropagation();
    if (typed === null) {
      typed = "";
      stepping = true;
      show({ stepFailed: null });
      // A refused step-in brings no "mode" message: what was typed for it
      // is dropped, and the next key asks again.
      callApp("term_step_in").catch((err) => {
        typed = null;
        stepping = false;
        show({ stepFailed: `Stepping in failed: ${String(err?.message ?? err)}` });
      });
    }
    if (typed.length + text.length <= MAX_TYPED_AHEAD) typed += text;
    else showNotice(screen, TYPED_AHEAD_FULL);
  };
  const onWheel = (ev) => {
    if (shown.mode !== "watching" || ev.ctrlKey) return;
    const rect = view.canvas.getBoundingClientRect();
    if (grid.cols < 1 || grid.rows < 1) return;
    const ch = rect.height / grid.rows;
    if (!(ch > 0)) return;
    wheelRest += ev.deltaY / ch;
    const n = Math.trunc(wheelRest);
    if (n === 0) return;
    wheelRest -= n;
    const modes = view.modes;
    if (modes & MOUSE_MODES && !ev.shiftKey) {
      const cw = rect.width / grid.cols || 1;
      const col = Math.min(grid.cols - 1, Math.max(0, Math.floor((ev.clientX - rect.left) / cw)));
      const row = Math.min(grid.rows - 1, Math.max(0, Math.floor((ev.clientY - rect.top) / ch)));
      const report = {
        kind: n < 0 ? "wheelup" : "wheeldown", button: 0, held: null, col, row,
        shift: ev.shiftKey, alt: ev.altKey, ctrl: ev.ctrlKey,
      };
      for (let i = 0; i < Math.min(MAX_WHEEL_REPORTS, Math.abs(n)); i += 1) fire("term_mouse", { ev: report });
      return;
    }
    if (modes & MODE.alt) return;
    fire("term_scroll", { delta: -n });
  };
  window.addEventListener("keydown", onKey, true);
  screen.addEventListener("wheel", onWheel, { passive: true });

  return {
    focusIfIn() {
      if (shown.mode === "in") view.focus();
    },
    stop() {
      screen.removeEventListener("wheel", onWheel);
      window.removeEventListener("keydown", onKey, true);
      uncopy();
      unfont();
      gate.stop();
      for (const t of timers) clearTimeout(t);
      view.unmount();
    },
  };
}

// Properties: active (the "Agent" tab is front), onClip(area, clip),
// keyFilter(ev).
export function CardTerminalView({ active, onClip, keyFilter }) {
  const screen = useRef(null);
  const state = useRef({});
  state.current = { active, onClip, keyFilter };
  const attached = useRef(null);
  const [shown, setShown] = useState({ mode: "watching", endWords: null, painted: false, stepFailed: null });

  // In the commit that first shows the card, so that its keys are taken
  // from the first one typed once the page is there.
  useLayoutEffect(() => {
    attached.current = attachCard(screen.current, state, setShown);
    return () => attached.current.stop();
  }, []);
  useEffect(() => {
    if (active) attached.current?.focusIfIn();
  }, [active]);

  const strip = cardStrip(shown.mode, shown.endWords, shown.painted, shown.stepFailed);
  return (
    <div class="term-agent" data-mode={shown.mode} data-front={active ? "" : undefined}>
      {(strip.status || strip.button) && (
        <div class="term-strip">
          {strip.status && <span class="term-status">{strip.status}</span>}
          {strip.button && (
            <Button variant="secondary" size="small" onClick={() => fire("term_leave")}>{strip.button}</Button>
          )}
        </div>
      )}
      <div ref={screen} class="term-screen" style={{ background: TERMINAL_BACKGROUND }} />
    </div>
  );
}
