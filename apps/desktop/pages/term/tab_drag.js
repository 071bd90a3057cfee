// Reordering tabs by dragging them along the tab bar. A press that moves
// less than 5 pixels stays a click; Escape or a cancelled pointer ends the
// drag without a move. The card's "agent" tab neither moves nor takes drops.
import { AGENT } from "./layout.js";

const START_PX = 5;
const EDGE_PX = 28;
const EDGE_STEP_PX = 8;

// The gap (0 … number of tabs) the pointer at `x` points at, from the tabs'
// left and right edges in order.
export function dropGap(edges, x) {
  const at = edges.findIndex((e) => (e.left + e.right) / 2 > x);
  return at < 0 ? edges.length : at;
}

// `bar` holds the tab strip (`strip()` finds it); `onDrop(key, gap)` runs for
// a drop that moves a tab.
export function installTabDrag(bar, strip, onDrop) {
  const win = bar.ownerDocument.defaultView;
  const doc = bar.ownerDocument;
  let drag = null;
  let marker = null;
  // The pointer of a drag that Escape ended: its release must not click.
  let escaped = null;

  const tabsOf = (s) => [...s.querySelectorAll("[data-tab-value]")].filter((t) => t.dataset.tabValue !== AGENT);

  function place() {
    const s = strip();
    if (!s || !drag) return;
    const tabs = tabsOf(s);
    const gap = dropGap(tabs.map((t) => t.getBoundingClientRect()), drag.x);
    const own = tabs.indexOf(drag.tab);
    drag.gap = gap;
    if (gap === own || gap === own + 1 || tabs.length === 0) {
      marker?.remove();
      marker = null;
      return;
    }
    const barLeft = bar.getBoundingClientRect().left;
    const sr = s.getBoundingClientRect();
    const edge = gap < tabs.length ? tabs[gap].getBoundingClientRect().left : tabs[tabs.length - 1].getBoundingClientRect().right;
    const x = Math.round(Math.min(sr.right, Math.max(sr.left, edge)) - barLeft);
    if (!marker) {
      marker = doc.createElement("div");
      marker.className = "term-tab-drop";
      bar.appendChild(marker);
    }
    marker.style.left = `${x}px`;
  }

  function edgeScroll() {
    drag.frame = null;
    const s = strip();
    if (!s || !drag?.started) return;
    const r = s.getBoundingClientRect();
    let step = 0;
    if (drag.x < r.left + EDGE_PX) step = -EDGE_STEP_PX;
    else if (drag.x > r.right - EDGE_PX) step = EDGE_STEP_PX;
    if (step === 0) return;
    const before = s.scrollLeft;
    s.scrollLeft += step;
    if (s.scrollLeft === before) return;
    place();
    drag.frame = win.requestAnimationFrame(edgeScroll);
  }

  function swallowClick(ev) {
    ev.preventDefault();
    ev.stopPropagation();
    win.removeEventListener("click", swallowClick, true);
  }

  function guardClick() {
    win.addEventListener("click", swallowClick, true);
    win.setTimeout(() => win.removeEventListener("click", swallowClick, true), 0);
  }

  function end(drop, byKey = false) {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (d.frame) win.cancelAnimationFrame(d.frame);
    win.removeEventListener("keydown", onKey, true);
    if (!d.started) return;
    d.tab.removeAttribute("data-dragging");
    bar.removeAttribute("data-tab-drag");
    marker?.remove();
    marker = null;
    if (byKey) escaped = d.pointer;
    else guardClick();
    const own = tabsOf(strip() ?? bar).indexOf(d.tab);
    if (drop && d.gap !== undefined && d.gap !== own && d.gap !== own + 1) onDrop(d.key, d.gap);
  }

  function onKey(ev) {
    if (ev.key !== "Escape" || !drag?.started) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    end(false, true);
  }

  function onDown(ev) {
    escaped = null;
    if (ev.button !== 0 || drag) return;
    const tab = ev.target.closest?.("[data-tab-value]");
    if (!tab || !bar.contains(tab) || tab.dataset.tabValue === AGENT) return;
    drag = { key: tab.dataset.tabValue, pointer: ev.pointerId, x0: ev.clientX, y0: ev.clientY, x: ev.clientX, tab, started: false };
    win.addEventListener("keydown", onKey, true);
  }

  function onMove(ev) {
    if (!drag || ev.pointerId !== drag.pointer) return;
    drag.x = ev.clientX;
    if (!drag.started) {
      if (Math.abs(ev.clientX - drag.x0) < START_PX && Math.abs(ev.clientY - drag.y0) < START_PX) return;
      drag.started = true;
      drag.tab.setAttribute("data-dragging", "");
      bar.setAttribute("data-tab-drag", "");
      try {
        bar.setPointerCapture(ev.pointerId);
      } catch {
        // Dragging goes on without the capture.
      }
    }
    ev.preventDefault();
    place();
    if (!drag.frame) drag.frame = win.requestAnimationFrame(edgeScroll);
  }

  const onUp = (ev) => {
    if (ev.pointerId === escaped) {
      escaped = null;
      guardClick();
    }
    if (drag && ev.pointerId === drag.pointer) end(true);
  };
  const onCancel = (ev) => {
    if (drag && ev.pointerId === drag.pointer) end(false);
  };
  bar.addEventListener("pointerdown", onDown);
  bar.addEventListener("pointermove", onMove);
  bar.addEventListener("pointerup", onUp);
  bar.addEventListener("pointercancel", onCancel);
  return () => {
    end(false);
    bar.removeEventListener("pointerdown", onDown);
    bar.removeEventListener("pointermove", onMove);
    bar.removeEventListener("pointerup", onUp);
    bar.removeEventListener("pointercancel", onCancel);
  };
}
