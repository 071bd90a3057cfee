// The pointer layer of a terminal view: presses, motion and the wheel become
// mouse reports while the program asks for them, selection operations
// otherwise; the link under the pointer is shown and opened on a modified
// click; a right-click pastes the clipboard and a middle click the PRIMARY
// selection, which a finished selection fills, as Linux terminals do.
import { MODE, MOUSE_MODES } from "./frame.js";

const DRAG_SCROLL_MS = 60;
const MAX_WHEEL_REPORTS = 32;

// `v` is the view's side of the layer: box, canvas, mac, metrics(),
// size(), modes(), mounted(), exited(), hasSelection (read and written),
// focus(), paste(primary), selected(), select(op, col, row, right),
// mouse(record), scroll(lines), link(col, row) → promise, openUrl(text).
export function installPointer(v) {
  const { box, canvas } = v;
  const doc = box.ownerDocument;
  const win = doc.defaultView;
  let pressed = null; // the reported press's button
  let dragging = false;
  let dragTimer = null;
  let lastCell = null;
  let shown = null;
  let lookups = 0;
  let middlePaste = false; // a middle press pasted: its release is the view's too

  const hover = doc.createElement("div");
  hover.className = "link-hover";
  hover.hidden = true;
  box.appendChild(hover);

  const reporting = () => (v.modes() & MOUSE_MODES) !== 0;

  function cellAt(ev) {
    const { cw, ch } = v.metrics();
    const { cols, rows } = v.size();
    const rect = canvas.getBoundingClientRect();
    const fx = (ev.clientX - rect.left) / cw;
    const fy = (ev.clientY - rect.top) / ch;
    const c = Math.max(1, cols), r = Math.max(1, rows);
    const col = Math.min(c - 1, Math.max(0, Math.floor(fx)));
    const row = Math.min(r - 1, Math.max(0, Math.floor(fy)));
    const right = fx >= c || (fx >= 0 && fx - Math.floor(fx) >= 0.5);
    const overflow = fy < 0 ? -1 : fy >= r ? 1 : 0;
    return { col, row, right, overflow };
  }

  const report = (kind, button, held, cell, ev) =>
    v.mouse({ kind, button, held, col: cell.col, row: cell.row, shift: ev.shiftKey, alt: ev.altKey, ctrl: ev.ctrlKey });

  function stopDragTimer() {
    if (dragTimer !== null) win.clearInterval(dragTimer);
    dragTimer = null;
  }

  function hideLink() {
    lookups++;
    shown = null;
    hover.hidden = true;
    box.classList.remove("on-link");
  }

  function showLink(link) {
    const { cw, ch } = v.metrics();
    shown = link;
    hover.style.left = `${canvas.offsetLeft + link.x0 * cw}px`;
    hover.style.top = `${canvas.offsetTop + link.row * ch}px`;
    hover.style.width = `${(link.x1 - link.x0) * cw}px`;
    hover.style.height = `${ch}px`;
    hover.title = `${link.url}\n${v.mac ? "⌘ or ⌃" : "Ctrl"}+click to open`;
    hover.hidden = false;
    box.classList.add("on-link");
  }

  function lookUp(cell) {
    const mine = ++lookups;
    Promise.resolve(v.link(cell.col, cell.row)).then(
      (link) => {
        if (mine !== lookups) return;
        if (link) showLink(link);
        else hideLink();
      },
      () => mine === lookups && hideLink(),
    );
  }

  function onDown(ev) {
    if (!v.mounted() || v.exited()) return;
    v.focus();
    const cell = cellAt(ev);
    const linkButton = ev.button === 0 || (v.mac && ev.button === 2 && ev.ctrlKey);
    const linkModifier = v.mac ? ev.metaKey || ev.ctrlKey : ev.ctrlKey;
    if (shown && cell.row === shown.row && cell.col >= shown.x0 && cell.col < shown.x1 && linkButton && linkModifier) {
      ev.preventDefault();
      v.openUrl(shown.url);
      return;
    }
    const modes = v.modes();
    const altDouble = ev.button === 0 && ev.detail >= 2 && (modes & MODE.alt) !== 0;
    if (reporting() && !ev.shiftKey && !altDouble) {
      ev.preventDefault();
      if (v.hasSelection) {
        v.select("clear", cell.col, cell.row, cell.right);
        v.hasSelection = false;
      }
      pressed = ev.button;
      report("press", ev.button, null, cell, ev);
      return;
    }
    if (ev.button === 2 || ev.button === 1) {
      ev.preventDefault();
      middlePaste = ev.button === 1;
      v.paste(ev.button === 1);
      return;
    }
    if (ev.button !== 0) return;
    ev.preventDefault();
    const op = ev.shiftKey ? "extend" : ev.detail >= 3 ? "line" : ev.detail === 2 ? "word" : "cell";
    v.select(op === "extend" && !v.hasSelection ? "cell" : op, cell.col, cell.row, cell.right);
    if (op !== "cell") v.hasSelection = true;
    dragging = true;
  }

  function onMove(ev) {
    if (!v.mounted()) return;
    const cell = cellAt(ev);
    if (dragging) {
      v.select("extend", cell.col, cell.row, cell.right);
      v.hasSelection = true;
      stopDragTimer();
      if (cell.overflow !== 0) {
        const lines = cell.overflow < 0 ? 1 : -1;
        dragTimer = win.setInterval(() => {
          v.scroll(lines);
          v.select("extend", cell.col, cell.row, cell.right);
        }, DRAG_SCROLL_MS);
      }
      return;
    }
    const same = lastCell && lastCell.col === cell.col && lastCell.row === cell.row;
    if (pressed !== null) {
      if (!same) {
        lastCell = cell;
        report("move", 0, pressed, cell, ev);
      }
      return;
    }
    const r = box.getBoundingClientRect();
    if (ev.clientX < r.left || ev.clientX >= r.right || ev.clientY < r.top || ev.clientY >= r.bottom) {
      hideLink();
      return;
    }
    if (same) return;
    lastCell = cell;
    if (v.modes() & MODE.mouseMotion && !ev.shiftKey) report("move", 0, null, cell, ev);
    lookUp(cell);
  }

  function onUp(ev) {
    // WebKitGTK pastes PRIMARY into the focused input element itself on a
    // middle release it is left: the view has pasted already.
    if (ev.button === 1 && middlePaste) {
      middlePaste = false;
      ev.preventDefault();
    }
    if (ev.button === 0 && dragging) {
      dragging = false;
      stopDragTimer();
      if (v.hasSelection) v.selected();
    }
    if (pressed !== null && ev.button === pressed) {
      report("release", ev.button, null, cellAt(ev), ev);
      pressed = null;
    }
  }

  function onLeave() {
    if (dragging || pressed !== null) return;
    lastCell = null;
    hideLink();
  }

  const noMenu = (ev) => ev.preventDefault();

  box.addEventListener("mousedown", onDown);
  box.addEventListener("mouseleave", onLeave);
  box.addEventListener("contextmenu", noMenu);
  win.addEventListener("mousemove", onMove);
  win.addEventListener("mouseup", onUp);

  return {
    // Sends the wheel as mouse reports when the program takes the mouse.
    wheel(ev, lines) {
      if (!reporting() || ev.shiftKey) return false;
      const cell = cellAt(ev);
      const kind = lines < 0 ? "wheelup" : "wheeldown";
      for (let i = 0; i < Math.min(MAX_WHEEL_REPORTS, Math.abs(lines)); i++) report(kind, 0, null, cell, ev);
      return true;
    },
    // After each paint: the screen under a shown link may have changed.
    painted() {
      if (shown) lastCell = null;
    },
    destroy() {
      box.removeEventListener("mousedown", onDown);
      box.removeEventListener("mouseleave", onLeave);
      box.removeEventListener("contextmenu", noMenu);
      win.removeEventListener("mousemove", onMove);
      win.removeEventListener("mouseup", onUp);
      stopDragTimer();
      hideLink();
      hover.remove();
      dragging = false;
      pressed = null;
    },
  };
}
