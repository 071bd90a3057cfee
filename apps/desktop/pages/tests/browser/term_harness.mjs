// The test page's side of the terminal view suites: mounts views with a host
// that records every call, so the tests can feed frames and read back what
// the view asked of its host.
import { mountTerminalView } from "../../term/view.js";
import { Renderer } from "../../term/renderer.js";
import { GlyphAtlas } from "../../term/glyph_atlas.js";
import { fontFields } from "../../term/fonts.js";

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
  // Paints `frames` (each `times` over) with the renderer's tiles, from an
  // atlas of `pages` pages of `pagePixels` when given, and with every glyph
  // drawn on the canvas; answers how many pixels differ by more than
  // `tolerance` in a channel, the first of them and the largest difference. With
  // `restyle`, the tiled renderer first paints in another font; with
  // `ratioBefore`, at another ratio.
  async tilesAgainstDrawn(frames, { ratio = 1, font, times = 2, pagePixels, pages, restyle, ratioBefore, tolerance = 0 } = {}) {
    const style = fontFields(font.family, font.px, font.bundled, font.face, false);
    await document.fonts.load(`${font.px}px ${font.family}`);
    const paint = (atlas, again, before, dprBefore) => {
      const r = new Renderer(document.createElement("canvas"), dprBefore ?? ratio, undefined, { atlas });
      r.setStyle(before ? fontFields(before.family, before.px, before.bundled, before.face, false) : style);
      if (before || dprBefore) for (const f of frames) r.apply(new Uint8Array(f).buffer);
      if (before) r.setStyle(style);
      r.setRatio(ratio);
      for (let k = 0; k < again; k++) for (const f of frames) r.apply(new Uint8Array(f).buffer);
      const { width, height } = r.canvas;
      return { data: r.ctx.getImageData(0, 0, width, height).data, width, tiled: r.strip !== null };
    };
    const atlas = new GlyphAtlas(pagePixels ? { pagePixels, pages } : undefined);
    const drawn = paint(null, 1), tiled = paint(atlas, times, restyle, ratioBefore);
    let diff = 0, first = null, most = 0;
    for (let i = 0; i < drawn.data.length; i += 4) {
      const d = Math.max(...[0, 1, 2].map((k) => Math.abs(drawn.data[i + k] - tiled.data[i + k])));
      most = Math.max(most, d);
      if (d <= tolerance) continue;
      diff++;
      first ??= { x: (i / 4) % drawn.width, y: Math.floor(i / 4 / drawn.width) };
    }
    return { diff, first, most, tiled: tiled.tiled, evictions: atlas.evictions };
  },
};
