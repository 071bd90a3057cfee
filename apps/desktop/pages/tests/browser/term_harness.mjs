// The test page's side of the terminal view suites: mounts views with a host
// that records every call, so the tests can feed frames and read back what
// the view asked of its host.
import { mountTerminalView } from "../../term/view.js";

const calls = [];
const answers = { copy: false, link: null };

function host() {
  const record = (name) => (...args) => {
    calls.push([name, ...args]);
  };
  return {
    write: record("write"),
    paste: record("paste"),
    pastePrimary: record("pastePrimary"),
    selected: record("selected"),
    resize: record("resize"),
    cellPx: record("cellPx"),
    scroll: record("scroll"),
    ack: record("ack"),
    onPaint: (header, stats) => calls.push(["onPaint", header, stats]),
    redraw: record("redraw"),
    focus: record("focus"),
    select: record("select"),
    mouse: record("mouse"),
    openUrl: record("openUrl"),
    copy: () => {
      calls.push(["copy"]);
      return Promise.resolve(answers.copy);
    },
    link: (col, row) => {
      calls.push(["link", col, row]);
      const l = answers.link;
      return Promise.resolve(l && l.row === row && col >= l.x0 && col < l.x1 ? l : null);
    },
  };
}

let view = null;

window.harness = {
  calls,
  answers,
  mount(options = { padding: [8, 6] }, boxStyle = "width: 760px; height: 460px") {
    view?.unmount();
    document.querySelector(".img-modal")?.remove();
    calls.length = 0;
    Object.assign(answers, { copy: false, link: null });
    const container = document.getElementById("term");
    container.style.cssText = boxStyle;
    view = mountTerminalView(container, host(), options);
    return true;
  },
  get view() {
    return view;
  },
  feed(frames) {
    for (const f of frames) view.feed(new Uint8Array(f));
  },
  // Resolves after the next animation frame has run its callbacks.
  nextPaint: () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
  // The calls of one callback so far, taken out of the record.
  take(name) {
    const taken = calls.filter((c) => c[0] === name);
    const rest = calls.filter((c) => c[0] !== name);
    calls.length = 0;
    calls.push(...rest);
    return taken;
  },
  peek(name) {
    return calls.filter((c) => c[0] === name);
  },
  clear() {
    calls.length = 0;
  },
};
