// The benchmark page's script: the terminal page's renderer and, beside it,
// @xterm/xterm (a peer, used only to measure against) in the same browser.
import { Renderer } from "../../apps/desktop/pages/term/renderer.js";
import { Terminal } from "@xterm/xterm";
import { CanvasAddon } from "@xterm/addon-canvas";
import { WebglAddon } from "@xterm/addon-webgl";

// The renderers @xterm/xterm ships: its own DOM renderer and its two addons.
const renderers = { dom: null, canvas: () => new CanvasAddon(), webgl: () => new WebglAddon() };

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const summary = (xs) => ({ median: percentile(xs, 50), p99: percentile(xs, 99), runs: xs.length });
const nextFrame = () => new Promise((r) => requestAnimationFrame(r));

// WebKitGTK's clock gives whole milliseconds, coarser than one paint of a
// small change: every figure is a batch of `batch` paints timed together and
// divided by `batch`, so the medians and p99s are of batches.
const perBatch = (xs, batch) => {
  const out = [];
  for (let i = 0; i + batch <= xs.length; i += batch) out.push(xs.slice(i, i + batch).reduce((a, b) => a + b, 0) / batch);
  return out;
};

// Frames travel to the page as base64 text.
const bytesOf = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;

// Paints the first frame, then each further frame in turn `runs` times,
// `batch` paints at a time; the time of a paint runs from the frame's arrival
// to its pixels being readable. Frames repeat only when fewer than `runs`
// follow the first.
async function ours(frames, runs, batch = 1) {
  const canvas = document.createElement("canvas");
  document.body.appendChild(canvas);
  const r = new Renderer(canvas, devicePixelRatio);
  const ctx = canvas.getContext("2d", { alpha: false });
  const buffers = frames.map(bytesOf);
  r.apply(buffers[0]);
  const next = (j) => buffers[1 + (j % (buffers.length - 1))];
  const times = [];
  for (let i = 0; i + batch <= runs; i += batch) {
    await nextFrame();
    const t0 = performance.now();
    for (let j = i; j < i + batch; j++) {
      r.apply(next(j));
      ctx.getImageData(0, 0, 1, 1);
    }
    times.push((performance.now() - t0) / batch);
  }
  canvas.remove();
  return summary(times);
}

// The peer writes the same output, the first chunk before the timed ones as
// ours paints the first frame; its time runs from the write to the end
// of the render that shows it, less the wait for the animation frame. Its
// renders run in animation frames of their own, so a batch is `batch` paints'
// times summed and divided. A renderer this browser cannot run answers { error }.
async function peer(chunks, runs, cols, rows, renderer = "dom", batch = 1) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const term = new Terminal({ cols, rows, fontFamily: '"Gohu", monospace', fontSize: 14, allowProposedApi: true });
  term.open(host);
  let lost = false;
  try {
    const addon = renderers[renderer]?.();
    if (addon) {
      term.loadAddon(addon);
      addon.onContextLoss?.(() => { lost = true; });
    }
  } catch (e) {
    term.dispose();
    host.remove();
    return { error: String(e?.message ?? e) };
  }
  const written = (data) => new Promise((r) => term.write(data, r));
  // The renderers that draw on canvases end when one of their pixels can be
  // read, as ours does; the DOM renderer once its layout is done.
  const readable = () => {
    for (const c of host.querySelectorAll("canvas")) {
      const gl = c.getContext("webgl2");
      if (gl) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      else c.getContext("2d")?.getImageData(0, 0, 1, 1);
    }
  };
  const rendered = () => new Promise((r) => {
    const d = term.onRender(() => {
      d.dispose();
      host.getBoundingClientRect();
      if (renderer !== "dom") readable();
      // The render runs in an animation frame: count it from that frame's start.
      r(performance.now() - document.timeline.currentTime);
    });
  });
  await written(chunks[0]);
  const times = [];
  for (let i = 0; i < runs; i++) {
    await nextFrame();
    const t0 = performance.now();
    await written(chunks[1 + (i % (chunks.length - 1))]);
    const parsed = performance.now();
    const done = rendered();
    term.refresh(0, rows - 1);
    times.push(parsed - t0 + (await done));
  }
  term.dispose();
  host.remove();
  return lost ? { error: "the WebGL context was lost" } : summary(perBatch(times, batch));
}

window.bench = { ours, peer };
