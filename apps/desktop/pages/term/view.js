// The terminal view: the one component that draws and drives every terminal
// of the page. A host mounts it into a container, feeds it screen frames and
// messages, and receives what the person does through its callbacks.
import { MODE, intakeError, toBuffer } from "./frame.js";
import { Renderer } from "./renderer.js";
import { ImageLayer } from "./images.js";
import { imageLimits } from "./settings.js";
import { SmoothScroller } from "./scroller.js";
import { DEFAULT_FAMILY, DEFAULT_PX, fontFields } from "./fonts.js";
import { installPointer } from "./pointer.js";
import { installInput } from "./input.js";
import { paintPacer } from "./paint_pace.js";
import { isMac } from "./platform.js";

const IDLE_MS = 1200;
// A frame this soon after the view's own input may be its echo, which the
// terminal side sends at once for as long (see paint_pace.js).
const ECHO_MS = 100;
const MIN_THUMB = 18;
const SHAPE_CLASS = { 2: "underline", 3: "beam", 4: "hollow" };

const clock = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

function el(doc, tag, className, styles = {}) {
  const e = doc.createElement(tag);
  if (className) e.className = className;
  Object.assign(e.style, styles);
  return e;
}

export function mountTerminalView(container, host, options = {}) {
  const doc = container.ownerDocument;
  const win = doc.defaultView;
  const padX = options.padding?.[0] ?? options.padding?.x ?? 6;
  const padY = options.padding?.[1] ?? options.padding?.y ?? 4;
  const mac = isMac();

  let mounted = true;
  let readOnly = options.readOnly === true;
  let exited = false;
  let modes = 0;
  let size = { cols: 0, rows: 0 };
  // The history position of the last painted frame.
  let place = { offset: 0, history: 0 };
  let lastCell = null;
  let wheelRest = 0;
  let queue = [];
  let heldPlacements = null;
  let scrollKey = null;
  let idleTimer = null;
  let cursorPlaced = false;
  let lastInput = -Infinity;
  let styleGeneration = 0;

  const writable = () => mounted && !readOnly;

  // Elements, in the box's order.
  const box = el(doc, "div", "vsl-view body", { position: "relative" });
  box.style.setProperty("--vsl-pad-x", `${padX}px`);
  box.style.setProperty("--vsl-pad-y", `${padY}px`);
  // A writable view's program owns Control with a key and the function keys
  // here: the window's menu takes its Control+Shift shortcuts while the
  // focus is inside.
  const markWritable = () => {
    box.classList.toggle("read-only", readOnly);
    if (readOnly) delete box.dataset.shellKeys;
    else box.dataset.shellKeys = "";
  };
  markWritable();
  const canvas = el(doc, "canvas", "", { position: "absolute", left: `${padX}px`, top: `${padY}px` });
  const cursor = el(doc, "div", "cursor", { position: "absolute", pointerEvents: "none" });
  const badge = el(doc, "div", "scrolled");
  badge.hidden = true;
  const scrollbar = el(doc, "div", "vsl-scrollbar", { position: "absolute", pointerEvents: "none" });
  const thumb = el(doc, "div", "thumb", { position: "absolute" });
  scrollbar.appendChild(thumb);
  const errorBox = el(doc, "div", "vsl-error");
  errorBox.hidden = true;
  const input = el(doc, "textarea", "", {
    position: "absolute", left: "0px", top: "0px", width: "1px", height: "16px", padding: "0", border: "0",
    opacity: "0", resize: "none", overflow: "hidden", zIndex: "-1", pointerEvents: "none",
  });
  input.setAttribute("autocapitalize", "off");
  input.setAttribute("autocomplete", "off");
  input.spellcheck = false;
  const preedit = el(doc, "div", "preedit vsl-preedit", { position: "absolute", pointerEvents: "none", whiteSpace: "pre" });
  preedit.hidden = true;
  box.append(canvas, cursor, badge, scrollbar, errorBox, input);
  container.appendChild(box);
  box.appendChild(preedit);

  const renderer = new Renderer(canvas, win?.devicePixelRatio || 1);
  // The ratio changes when the window moves to a screen of another density or
  // the desktop's scale changes: the canvas is made again and painted whole.
  // The media query tells an idle view; a paint checks it too, as not every
  // engine tells every change.
  let ratioQuery = null;
  const onRatio = () => {
    if (!mounted || (win.devicePixelRatio || 1) === renderer.wantDpr) return;
    renderer.setRatio(win.devicePixelRatio || 1);
    watchRatio();
    host.redraw();
  };
  function watchRatio() {
    ratioQuery?.removeEventListener("change", onRatio);
    ratioQuery = win?.matchMedia?.(`(resolution: ${win.devicePixelRatio || 1}dppx)`) ?? null;
    ratioQuery?.addEventListener("change", onRatio);
  }
  watchRatio();
  const images = new ImageLayer(box, padX, padY, imageLimits);
  const scroller = new SmoothScroller((lines) => writable() && host.scroll(lines));

  const shared = {
    box, canvas, input, preedit, host, mac, images,
    mounted: () => mounted,
    exited: () => exited,
    writable,
    modes: () => modes,
    metrics: () => renderer.cellMetrics(),
    size: () => size,
    hasSelection: false,
    write(text) {
      if (!writable() || exited) return;
      shared.typed();
      host.write(text);
    },
    // The person sent input (a key, text or a paste): output in the next
    // moments may be its echo.
    typed() {
      lastInput = clock();
    },
    writeKey(bytes) {
      if (exited) return;
      scroller.stop();
      shared.write(bytes);
    },
    // The history keys: a screen's height at a time, eased like the wheel,
    // or straight to either end.
    moveHistory(action) {
      if (!writable()) return;
      if (action === "page_up" || action === "page_down") {
        const page = Math.max(1, size.rows);
        scroller.by(action === "page_up" ? page : -page);
        return;
      }
      scroller.stop();
      const lines = action === "top" ? place.history - place.offset : -place.offset;
      if (lines !== 0) host.scroll(lines);
    },
    placeInput,
    focus: () => view.focus(),
  };
  const keyboard = installInput(shared);
  shared.paste = keyboard.pasteStep;
  const pointer = installPointer({
    ...shared,
    get hasSelection() {
      return shared.hasSelection;
    },
    set hasSelection(on) {
      shared.hasSelection = on;
    },
    select: (op, col, row, right) => writable() && host.select(op, col, row, right),
    selected: () => writable() && host.selected?.(),
    mouse: (record) => writable() && host.mouse(record),
    scroll: (lines) => writable() && host.scroll(lines),
    link: (col, row) => host.link(col, row),
    openUrl: (text) => host.openUrl(text),
  });

  function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = false;
  }

  function hideError() {
    errorBox.textContent = "";
    errorBox.hidden = true;
  }

  function placeInput() {
    if (!mounted) return;
    const { ch } = renderer.cellMetrics();
    const left = cursorPlaced ? cursor.style.left : `${padX}px`;
    const top = cursorPlaced ? cursor.style.top : `${padY}px`;
    Object.assign(input.style, { left, top, height: `${ch}px` });
    Object.assign(preedit.style, { left, top, lineHeight: `${ch}px` });
  }

  function fit() {
    if (!mounted) return;
    const { cw, ch } = renderer.cellMetrics();
    if (!lastCell || lastCell.cw !== cw || lastCell.ch !== ch) {
      lastCell = { cw, ch };
      images.setCell(cw, ch);
      host.cellPx(Math.round(cw), Math.round(ch));
    }
    const w = box.clientWidth - 2 * padX;
    const h = box.clientHeight - 2 * padY;
    if (!(w > 0) || !(h > 0)) return;
    const cols = Math.max(2, Math.floor(w / cw));
    const rows = Math.max(1, Math.floor(h / ch));
    if (cols === size.cols && rows === size.rows) return;
    size = { cols, rows };
    host.resize(cols, rows);
  }

  function dropQueue() {
    queue = [];
  }

  // Answers whether there was anything to paint.
  function paint() {
    if (!mounted || queue.length === 0) return false;
    onRatio();
    const started = clock();
    let bytes = 0;
    let header;
    try {
      for (const [buffer, start] of queue) {
        header = renderer.apply(buffer, start);
        bytes += buffer.byteLength - start;
      }
    } catch (err) {
      dropQueue();
      showError(err instanceof Error ? err.message : String(err));
      return true;
    }
    const stats = { frames: queue.length, bytes, ms: clock() - started };
    dropQueue();
    if (!errorBox.hidden) hideError();
    // The frames are painted: acknowledged first, so nothing the header's
    // placements meet (a picture that fails to draw) can stop the frames.
    host.ack(header.seq >>> 0);
    applyHeader(header);
    host.onPaint?.(header, stats);
    return true;
  }
  const pacer = paintPacer(win, paint, () => clock() - lastInput < ECHO_MS);

  function applyHeader(h) {
    modes = h.modes;
    if (heldPlacements) {
      images.place(heldPlacements);
      heldPlacements = null;
    }
    const { cw, ch } = renderer.cellMetrics();
    cursor.hidden = h.shape === 0;
    cursor.className = SHAPE_CLASS[h.shape] ? `cursor ${SHAPE_CLASS[h.shape]}` : "cursor";
    Object.assign(cursor.style, {
      left: `${padX + h.cx * cw}px`, top: `${padY + h.cy * ch}px`, width: `${cw}px`, height: `${ch}px`,
    });
    cursor.style.setProperty("--ch", `${ch}px`);
    cursorPlaced = true;
    place = { offset: h.offset, history: h.history };
    badge.hidden = h.offset === 0;
    if (h.offset !== 0) badge.textContent = `↑ ${h.offset} / ${h.history}`;
    scroller.clamp(h.offset, h.history);
    placeScrollbar(h, ch);
    pointer.painted();
    placeInput();
  }

  function placeScrollbar(h, ch) {
    if (!(h.offset > 0 && h.history > 0)) {
      scrollbar.classList.remove("on");
      scrollKey = null;
      return;
    }
    scrollbar.classList.add("on");
    const track = h.rows * ch;
    const thumbH = Math.min(track, Math.max(MIN_THUMB, (track * h.rows) / (h.history + h.rows)));
    const top = ((track - thumbH) * (h.history - Math.min(h.offset, h.history))) / h.history;
    Object.assign(scrollbar.style, { right: "2px", top: `${padY}px`, height: `${track}px` });
    Object.assign(thumb.style, { top: `${Math.round(top)}px`, height: `${Math.round(thumbH)}px` });
    const key = `${h.offset}/${h.history}`;
    if (key === scrollKey) return;
    scrollKey = key;
    scrollbar.classList.remove("idle");
    win.clearTimeout(idleTimer);
    idleTimer = win.setTimeout(() => scrollbar.classList.add("idle"), IDLE_MS);
  }

  function onWheel(ev) {
    const { ch } = renderer.cellMetrics();
    wheelRest += ev.deltaY / ch;
    const n = Math.trunc(wheelRest);
    if (n === 0) return;
    wheelRest -= n;
    if (!writable()) return;
    if (pointer.wheel(ev, n)) return;
    if (modes & MODE.alt) {
      if (!(modes & MODE.altScroll)) return;
      const arrow = (modes & MODE.appCursor ? "\x1bO" : "\x1b[") + (n < 0 ? "A" : "B");
      const keys = arrow.repeat(Math.abs(n));
      if (host.wheelKeys) host.wheelKeys(keys);
      else shared.writeKey(keys);
      return;
    }
    scroller.by(-n);
  }

  function onFocus() {
    if (!mounted) return;
    host.focus(true);
    if (modes & MODE.focus) shared.write("\x1b[I");
  }

  function onBlur() {
    if (!mounted) return;
    host.focus(false);
    if (modes & MODE.focus) shared.write("\x1b[O");
  }

  input.addEventListener("focus", onFocus);
  input.addEventListener("blur", onBlur);
  box.addEventListener("wheel", onWheel, { passive: true });
  const observer = new win.ResizeObserver(() => fit());
  observer.observe(box);

  function message(msg) {
    if (!mounted) return;
    if (typeof msg === "string") {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    switch (msg?.t) {
      case "exit":
        exited = true;
        box.classList.add("exited");
        break;
      case "img":
        images.add(msg);
        break;
      case "imgdrop":
        images.drop(msg.ids);
        break;
      case "imgpos":
        if (queue.length > 0) heldPlacements = msg.list;
        else images.place(msg.list);
        break;
      case "progress": {
        const state = msg.state ? String(msg.state) : "";
        box.dataset.progress = state;
        box.style.setProperty("--progress", `${msg.percent ?? 0}%`);
        break;
      }
    }
  }

  function setStyle(style) {
    if (!mounted) return;
    const font = style?.font ?? {};
    hideError();
    renderer.setStyle(fontFields(font.family ?? DEFAULT_FAMILY, font.px ?? DEFAULT_PX, font.bundled, font.face, mac));
    preedit.style.font = renderer.fontSpec();
    fit();
    host.redraw();
    const generation = ++styleGeneration;
    if (!doc.fonts?.load) return;
    // The icon face covers only its ranges, so loading for ordinary text
    // leaves it out: it is asked for with one of its glyphs.
    Promise.all([doc.fonts.load(renderer.fontSpec()), doc.fonts.load(renderer.fontSpec(), "\ue0b0")]).then(
      () => {
        if (!mounted || generation !== styleGeneration) return;
        renderer.resetMetrics();
        fit();
        host.redraw();
      },
      () => {},
    );
  }

  function unmount() {
    if (!mounted) return;
    const hadFocus = doc.activeElement === input;
    mounted = false;
    pacer.stop();
    dropQueue();
    observer.disconnect();
    ratioQuery?.removeEventListener("change", onRatio);
    scroller.stop();
    win.clearTimeout(idleTimer);
    pointer.destroy();
    keyboard.remove();
    input.removeEventListener("focus", onFocus);
    input.removeEventListener("blur", onBlur);
    box.removeEventListener("wheel", onWheel);
    images.destroy();
    box.remove();
    preedit.remove();
    if (hadFocus) host.focus(false);
  }

  const view = {
    feed(frame, start = 0) {
      if (!mounted) return;
      const buffer = toBuffer(frame);
      const error = intakeError(buffer, start);
      if (error) {
        dropQueue();
        showError(error);
        return;
      }
      queue.push([buffer, start]);
      pacer.want();
    },
    message,
    setStyle,
    setReadOnly(on) {
      if (!mounted) return;
      readOnly = on === true;
      markWritable();
    },
    focus() {
      if (!mounted) return;
      input.focus({ preventScroll: true });
      placeInput();
    },
    key(ev) {
      keyboard.onKey(ev);
    },
    unmount,
    // Moves the history by whole lines, eased like the wheel.
    scrollBy(lines) {
      if (writable()) scroller.by(lines);
    },
    get modes() {
      return modes;
    },
    get hasSelection() {
      return shared.hasSelection;
    },
    get canvas() {
      return canvas;
    },
  };

  placeInput();
  fit();
  return view;
}
