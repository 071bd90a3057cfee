// The terminal view in chromium: what it paints, sizes and acknowledges, fed
// with frames from the terminal library's own engines.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeFrames } from "../frames/make_frames.mjs";
import { drawGeometry } from "../../term/geometry.js";
import { readHeader } from "../../term/frame.js";
import { startBrowser } from "./term_support.mjs";

const ESC = "\x1b";
// The cell table gives this face 9 × 18 cells at 16 pixels.
const CELL_9X18 = { font: { family: '"Gohu", monospace', px: 16, bundled: false, face: "GohuFont uni14 Nerd Font Mono" } };
const arrays = (frames) => frames.map((f) => Array.from(f));

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

async function mounted(opts = {}) {
  const page = await browser.page(opts);
  await page.evaluate((style) => {
    harness.mount();
    harness.view.setStyle(style);
  }, CELL_9X18);
  return page;
}

const paint = (page) => page.evaluate(() => harness.nextPaint());
const feed = async (page, frames) => {
  await page.evaluate((f) => harness.feed(f), arrays(frames));
  await paint(page);
};

// Lit device pixels of the canvas in a rectangle of CSS pixels, as rows of "#" and ".".
function litPixels(page, x, y, w, h) {
  return page.evaluate(([x, y, w, h]) => {
    const c = harness.view.canvas;
    const r = c.width / parseFloat(c.style.width);
    const data = c.getContext("2d").getImageData(x * r, y * r, w * r, h * r);
    const rows = [];
    for (let j = 0; j < data.height; j++) {
      let row = "";
      for (let i = 0; i < data.width; i++) row += data.data[(j * data.width + i) * 4] > 128 ? "#" : ".";
      rows.push(row);
    }
    return rows;
  }, [x, y, w, h]);
}

function expectedGeometry(p, scale) {
  const px = Array.from({ length: 18 * scale }, () => Array(9 * scale).fill("."));
  drawGeometry((x, y, w, h) => {
    for (let j = y * scale; j < (y + h) * scale; j++) for (let i = x * scale; i < (x + w) * scale; i++) px[j][i] = "#";
  }, p, 0, 0, 9, 18);
  return px.map((r) => r.join(""));
}

const GEOMETRY = "─│━┃═║┌┐└┘┼┏╋╔╭╮╯╰█▀▄▌▐▔▁▏▎▍░▒▓▶◀▂";

for (const scale of [1, 2]) {
  test(`box, block, shade and triangle characters are drawn as geometry at 9 × 18, ratio ${scale}`, async () => {
    const page = await mounted({ scale });
    const frames = makeFrames({ cols: 40, rows: 2, steps: [{ feed: `${ESC}[38;2;255;255;255m${GEOMETRY}` }, { frame: { seq: 1, full: true } }] });
    await feed(page, frames);
    const cps = [...GEOMETRY].map((c) => c.codePointAt(0));
    for (const [i, p] of cps.entries()) {
      if (p >= 0x2591 && p <= 0x2593) continue;  // shades are a share of the colour, checked below
      assert.deepEqual(await litPixels(page, i * 9, 0, 9, 18), expectedGeometry(p, scale), `U+${p.toString(16)} at ratio ${scale}`);
    }
    // Spot checks of the rules themselves.
    const double = await litPixels(page, 4 * 9, 0, 9, 18);
    assert.deepEqual(double.flatMap((r, j) => (r.includes("#") ? [j / scale] : [])).filter(Number.isInteger), [7, 11]);
    const lower = await litPixels(page, 19 * 9, 0, 9, 18);
    assert.equal(lower.filter((r) => r.includes("#")).length, 9 * scale);
    const shades = await page.evaluate(([x, w, h]) => {
      const c = harness.view.canvas;
      const r = c.width / parseFloat(c.style.width);
      return [0, 1, 2].map((k) => {
        const d = c.getContext("2d").getImageData((x + k * w) * r, 0, w * r, h * r).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += d[i];
        return Math.round(sum / (d.length / 4));
      });
    }, [[...GEOMETRY].indexOf("░") * 9, 9, 18]);
    const background = 0x0c;
    shades.forEach((v, k) => assert.ok(Math.abs(v - (background + (255 - background) * (k + 1) / 4)) <= 2, `shade ${k}: ${shades}`));
    await browser.release(page);
  });
}

test("CJK text the terminal face lacks comes from the installed CJK face, not as boxes", async () => {
  const page = await browser.page();
  await page.evaluate(() => harness.mount());
  // Two characters drawn as the same missing-glyph box would light the same pixels.
  await feed(page, makeFrames({ cols: 20, rows: 2, steps: [{ feed: `${ESC}[38;2;255;255;255m中文` }, { frame: { seq: 1, full: true } }] }));
  const { cw, ch } = await page.evaluate(() => harness.view.canvas && { cw: parseFloat(harness.view.canvas.style.width) / 20, ch: parseFloat(harness.view.canvas.style.height) / 2 });
  const first = await litPixels(page, 0, 0, 2 * cw, ch);
  const second = await litPixels(page, 2 * cw, 0, 2 * cw, ch);
  assert.ok(first.join("").includes("#"), "something is drawn");
  assert.notDeepEqual(first, second);
  await browser.release(page);
});

test("80 × 24 cells at ratio 2 make a 1440 × 864 backing store shown at 720 × 432", async () => {
  const page = await mounted({ scale: 2 });
  await feed(page, makeFrames({ cols: 80, rows: 24, steps: [{ frame: { seq: 1, full: true } }] }));
  const size = await page.evaluate(() => {
    const c = harness.view.canvas;
    return [c.width, c.height, c.style.width, c.style.height];
  });
  assert.deepEqual(size, [1440, 864, "720px", "432px"]);
  // The view reports the grid its box holds: (760 − 16) / 9 by (460 − 12) / 18.
  const reports = await page.evaluate(() => harness.calls.filter((c) => c[0] === "cellPx" || c[0] === "resize").slice(-2));
  assert.deepEqual(reports, [["cellPx", 9, 18], ["resize", 82, 24]]);
  await browser.release(page);
});

test("the canvas has no pixels before the first frame, and a new pixel ratio makes it again", async () => {
  const page = await mounted({ scale: 1.5 });
  const size = () => page.evaluate(() => {
    const c = harness.view.canvas;
    const box = c.getBoundingClientRect();
    return [c.width, c.height, box.width, box.height];
  });
  assert.deepEqual(await size(), [0, 0, 0, 0], "nothing shows, not a black 300 × 150 canvas");
  const full = (seq) => makeFrames({ cols: 20, rows: 2, steps: [{ feed: `${ESC}[H${ESC}[48;2;255;0;0m${ESC}[2Kred` }, { frame: { seq, full: true } }] });
  await feed(page, full(1));
  assert.deepEqual(await size(), [270, 54, 180, 36]);

  await page.evaluate(() => harness.take("redraw"));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 800, height: 500, deviceScaleFactor: 2, mobile: false });
  // The media query's change is not told under this emulation; the next
  // frame finds the new ratio and asks for a whole one.
  await feed(page, makeFrames({ cols: 20, rows: 2, steps: [{ feed: "x" }, { frame: { seq: 2 } }] }));
  await page.waitForFunction(() => harness.calls.some((c) => c[0] === "redraw"));
  await feed(page, full(2));
  assert.deepEqual(await size(), [360, 72, 180, 36], "the backing store follows the ratio; the box keeps its size");
  const red = await page.evaluate(() => [...harness.view.canvas.getContext("2d").getImageData(200, 10, 1, 1).data.slice(0, 3)]);
  assert.deepEqual(red, [255, 0, 0], "and the frame is painted on it");

  // And back.
  assert.equal((await page.evaluate(() => harness.take("redraw"))).length, 1, "one full frame asked for a change");
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 800, height: 500, deviceScaleFactor: 1, mobile: false });
  await feed(page, makeFrames({ cols: 20, rows: 2, steps: [{ feed: "x" }, { frame: { seq: 3 } }] }));
  await page.waitForFunction(() => harness.calls.some((c) => c[0] === "redraw"));
  await feed(page, full(4));
  assert.deepEqual(await size(), [180, 36, 180, 36]);
  await browser.release(page);
});

test("an echo after a quiet animation frame paints before the next one; other output and floods paint once per animation frame", async () => {
  const page = await mounted();
  const frames = arrays(makeFrames({
    cols: 20, rows: 3,
    steps: [{ feed: "a" }, { frame: { seq: 1 } }, { feed: "b" }, { frame: { seq: 2 } }],
  }));
  const afterQuiet = (typed) => page.evaluate(async ([frames, typed]) => {
    // Quiet: no input for longer than an echo is awaited, and animation
    // frames with nothing to paint.
    await new Promise((done) => setTimeout(done, 150));
    await harness.nextPaint();
    await harness.nextPaint();
    harness.clear();
    let animationFrame = false;
    requestAnimationFrame(() => {
      animationFrame = true;
    });
    if (typed === "key") harness.view.key(new KeyboardEvent("keydown", { key: "a", cancelable: true }));
    if (typed === "paste key") {
      harness.view.key(new KeyboardEvent("keydown", { key: "V", ctrlKey: true, shiftKey: true, cancelable: true }));
    }
    if (typed === "paste") {
      const data = new DataTransfer();
      data.setData("text/plain", "ls");
      harness.view.canvas.parentElement.querySelector("textarea").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, cancelable: true }));
    }
    harness.feed(frames);
    // The view's paint was queued by the feed, before this await's turn.
    await null;
    const atOnce = harness.take("ack");
    const before = !animationFrame;
    await harness.nextPaint();
    return { before, atOnce, later: harness.take("ack") };
  }, [frames, typed]);
  // Output nobody typed for first: the view has had no input yet.
  assert.deepEqual(await afterQuiet(null), { before: true, atOnce: [], later: [["ack", 2]] },
    "output nobody typed for: in the animation frame");
  // A paste is input too: its echo paints at once, whether the paste key
  // asked the app for the clipboard or the engine's paste passed the text.
  for (const typed of ["key", "paste key", "paste"]) {
    assert.deepEqual(await afterQuiet(typed), { before: true, atOnce: [["ack", 2]], later: [] },
      `the echo of a ${typed}: both frames of the task in one paint, at once`);
  }

  const flood = await page.evaluate(async (frames) => {
    harness.clear();
    let animationFrames = 0;
    let counting = true;
    const count = () => {
      animationFrames += 1;
      if (counting) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    // A sender faster than the display, a frame at each timer turn for
    // twelve animation frames, each after a key, so that each may be an echo.
    let fed = 0;
    await new Promise((done) => {
      const send = () => {
        harness.view.key(new KeyboardEvent("keydown", { key: "a", cancelable: true }));
        harness.view.feed(new Uint8Array(frames[fed % 2]));
        fed += 1;
        if (animationFrames < 12) setTimeout(send, 0);
        else done();
      };
      send();
    });
    await harness.nextPaint();
    await harness.nextPaint();
    counting = false;
    return { fed, animationFrames, batches: harness.take("onPaint").map(([, , stats]) => stats.frames) };
  }, frames);
  const painted = flood.batches.reduce((a, b) => a + b, 0);
  assert.equal(painted, flood.fed, "every frame is painted once");
  assert.ok(flood.batches.length <= flood.animationFrames + 1,
    `${flood.batches.length} paints in ${flood.animationFrames} animation frames`);
  assert.ok(flood.batches.some((n) => n > 1), `frames between animation frames fold into one paint: ${flood.batches}`);
  await browser.release(page);
});

test("three frames fed together are painted in order and acknowledged once", async () => {
  const page = await mounted();
  const frames = makeFrames({
    cols: 20, rows: 3,
    steps: [
      { feed: `${ESC}[48;2;255;0;0m${ESC}[2K` }, { frame: { seq: 1 } },
      { feed: `${ESC}[48;2;0;255;0m${ESC}[2K` }, { frame: { seq: 2 } },
      { feed: `${ESC}[48;2;0;0;255m${ESC}[2K${ESC}[2;5H` }, { frame: { seq: 0xffffffff } },
    ],
  });
  await feed(page, frames);
  const result = await page.evaluate(() => {
    const px = harness.view.canvas.getContext("2d").getImageData(30, 5, 1, 1).data;
    return { acks: harness.take("ack"), paints: harness.take("onPaint"), px: [...px.slice(0, 3)] };
  });
  assert.deepEqual(result.acks, [["ack", 4294967295]]);
  assert.equal(result.paints.length, 1);
  const [, header, stats] = result.paints[0];
  assert.equal(header.seq, 4294967295);
  assert.deepEqual([stats.frames, stats.bytes], [3, frames.reduce((n, f) => n + f.length, 0)]);
  assert.ok(stats.ms >= 0);
  assert.deepEqual(result.px, [0, 0, 255], "the last frame's row is what shows");
  const cursor = await page.evaluate(() => {
    const c = document.querySelector(".vsl-view .cursor");
    return [c.className, c.style.left, c.style.top, c.style.width, c.style.height, c.style.getPropertyValue("--ch"), c.hidden];
  });
  assert.deepEqual(cursor, ["cursor", `${8 + 4 * 9}px`, `${6 + 18}px`, "9px", "18px", "18px", false]);
  await browser.release(page);
});

test("short, foreign and cut frames show their error and are never acknowledged", async () => {
  const page = await mounted();
  const [good] = makeFrames({ cols: 20, rows: 3, steps: [{ feed: "ok" }, { frame: { seq: 7, full: true } }] });
  const errorText = () => page.evaluate(() => {
    const e = document.querySelector(".vsl-error");
    return e.hidden ? null : e.textContent;
  });
  await feed(page, [good.slice(0, 31)]);
  assert.equal(await errorText(), "terminal frame of 31 bytes, shorter than its 32-byte header");
  // A frame of another version also empties the queue before it.
  const v2 = good.slice();
  v2[11] = 2;
  await page.evaluate((f) => harness.feed(f), arrays([good, v2]));
  await paint(page);
  assert.equal(await errorText(), "terminal format v2, this app knows v1");
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), []);
  await feed(page, [good.slice(0, 45)]);
  assert.match(await errorText(), /^terminal frame ends inside /);
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), []);
  // A screen too large for any canvas is refused the same way.
  const huge = good.slice();
  new DataView(huge.buffer).setUint16(2, 65535, true);
  new DataView(huge.buffer).setUint16(4, 65535, true);
  await feed(page, [huge]);
  assert.equal(await errorText(), "terminal of 65535 × 65535 cells is too large to paint");
  await feed(page, [good]);
  assert.equal(await errorText(), null);
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), [["ack", 7]]);
  await assert.rejects(page.evaluate(() => harness.view.feed("F")), /feed: a frame is an ArrayBuffer, a typed array or a byte array/);
  await browser.release(page);
});

test("the scroll badge and scrollbar follow the history position", async () => {
  const page = await mounted({ clock: true });
  const lines = Array.from({ length: 100 }, (_, i) => `line ${i}`).join("\r\n");
  const frames = makeFrames({
    cols: 40, rows: 24, history: 1000,
    steps: [{ feed: lines }, { frame: { seq: 1, full: true } }, { scroll: 10 }, { frame: { seq: 2 } }, { scroll: -10 }, { frame: { seq: 3 } }],
  });
  const h = readHeader(new DataView(frames[1].buffer));
  assert.equal(h.offset, 10);
  const state = () => page.evaluate(() => {
    const badge = document.querySelector(".scrolled");
    const bar = document.querySelector(".vsl-scrollbar");
    const thumb = bar.firstChild;
    return { badge: badge.hidden ? null : badge.textContent, bar: bar.className, track: [bar.style.top, bar.style.height, bar.style.right], thumb: [thumb.style.top, thumb.style.height] };
  });
  const run = async (f) => {
    await page.evaluate((x) => harness.feed(x), arrays(f));
    await page.clock.runFor(20);
  };
  await run(frames.slice(0, 2));
  const T = 24 * 18;
  const H = Math.min(T, Math.max(18, (T * 24) / (h.history + 24)));
  const top = ((T - H) * (h.history - 10)) / h.history;
  assert.deepEqual(await state(), {
    badge: `↑ 10 / ${h.history}`, bar: "vsl-scrollbar on", track: ["6px", `${T}px`, "2px"], thumb: [`${Math.round(top)}px`, `${Math.round(H)}px`],
  });
  await page.clock.runFor(1200);
  assert.equal((await state()).bar, "vsl-scrollbar on idle");
  // An offset beyond the history puts the thumb at the top; with no history there is no bar.
  const beyond = frames[1].slice();
  new DataView(beyond.buffer).setUint32(16, h.history + 50, true);
  await run([beyond]);
  assert.equal((await state()).thumb[0], "0px");
  assert.equal((await state()).bar, "vsl-scrollbar on", "a new position wakes the bar");
  const noHistory = frames[1].slice();
  new DataView(noHistory.buffer).setUint32(20, 0, true);
  new DataView(noHistory.buffer).setUint32(16, 5, true);
  await run([noHistory]);
  assert.deepEqual([(await state()).badge, (await state()).bar], ["↑ 5 / 0", "vsl-scrollbar"]);
  await run([frames[2]]);
  assert.deepEqual([(await state()).badge, (await state()).bar], [null, "vsl-scrollbar"]);
  await browser.release(page);
});

test("the wheel scrolls the history through the smooth scroller", async () => {
  const page = await mounted();
  await feed(page, makeFrames({ cols: 40, rows: 10, steps: [{ frame: { seq: 1, full: true } }] }));
  await page.mouse.move(100, 100);
  await page.evaluate(() => harness.clear());
  await page.mouse.wheel(0, -36);
  await page.waitForFunction(() => harness.peek("scroll").length > 0);
  assert.deepEqual(await page.evaluate(() => harness.take("scroll")), [["scroll", 2]]);
  await page.evaluate(() => harness.clear());
  await page.mouse.wheel(0, -9);
  await page.mouse.wheel(0, -9);
  await page.waitForFunction(() => harness.peek("scroll").length > 0);
  assert.deepEqual(await page.evaluate(() => harness.take("scroll")), [["scroll", 1]], "two half lines make one");
  await page.evaluate(() => harness.clear());
  await page.mouse.wheel(0, 180);
  await page.waitForFunction(() => harness.peek("scroll").reduce((n, c) => n + c[1], 0) === -10);
  const steps = await page.evaluate(() => harness.take("scroll").map((c) => c[1]));
  assert.ok(steps.length > 1 && steps.every((n) => n <= -1), `spread as ${steps}`);
  await browser.release(page);
});

test("the wheel on the alternate screen writes arrows when alternate scroll is on", async () => {
  const page = await mounted();
  const frames = makeFrames({ cols: 40, rows: 10, steps: [{ feed: `${ESC}[?1049h${ESC}[?1h` }, { frame: { seq: 1 } }, { feed: `${ESC}[?1007h` }, { frame: { seq: 2 } }] });
  await feed(page, [frames[0]]);
  await page.mouse.move(100, 100);
  await page.mouse.wheel(0, 36);
  await paint(page);
  assert.deepEqual(await page.evaluate(() => harness.take("write").concat(harness.take("scroll"))), []);
  await feed(page, [frames[1]]);
  await page.mouse.wheel(0, 36);
  await page.waitForFunction(() => harness.peek("write").length > 0);
  assert.deepEqual(await page.evaluate(() => harness.take("write")), [["write", "\x1bOB\x1bOB"]]);
  await browser.release(page);
});

test("images are placed, moved without redrawing, dropped and shown large until Escape", async () => {
  const page = await mounted();
  await feed(page, makeFrames({ cols: 60, rows: 20, steps: [{ frame: { seq: 1, full: true } }] }));
  const { deflateSync } = await import("node:zlib");
  const rgba = Buffer.alloc(40 * 40 * 4);
  for (let i = 0; i < 1600; i++) rgba.set([30, 200, 90, 255], i * 4);
  const raw = Buffer.alloc(100 * 50 * 3, 0xc8);
  await page.evaluate(async ([rawB64, zB64]) => {
    const c = new OffscreenCanvas(64, 32);
    const ctx = c.getContext("2d");
    ctx.fillStyle = "#e04080";
    ctx.fillRect(0, 0, 64, 32);
    const png = new Uint8Array(await (await c.convertToBlob({ type: "image/png" })).arrayBuffer());
    const v = harness.view;
    v.message({ t: "img", id: 1, name: "raw.rgb", path: null, format: 24, w: 100, h: 50, z: false, data: rawB64 });
    v.message(JSON.stringify({ t: "img", id: 2, name: "pic.png", path: "/home/me/pic.png", format: 100, w: 64, h: 32, z: false, data: btoa(String.fromCharCode(...png)) }));
    v.message({ t: "img", id: 3, name: "z", path: null, format: 32, w: 40, h: 40, z: true, data: zB64 });
    v.message({ t: "img", id: 4, name: "empty", path: null, format: 24, w: 0, h: 0, z: false, data: rawB64 });
    v.message({ t: "imgpos", list: [[1, 2, 3, 20, 10, 0, 0, 0, 0, 0, 0], [2, 1, 30, 10, 4, 2, 1, 0, 0, 0, 0], [3, 12, 0, 4, 2, 1, 0, 0, 0, 0, 0], [4, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0]] });
  }, [raw.toString("base64"), deflateSync(rgba).toString("base64")]);
  await page.waitForFunction(() => document.querySelectorAll(".imgs .img").length === 3);
  // Elements in stacking order (the layer appends them as their images decode).
  const placed = () => page.evaluate(() => [...document.querySelectorAll(".imgs .img")]
    .map((e) => [e.className, e.style.width, e.style.height, e.style.transform, e.style.zIndex])
    .sort((a, b) => a[4] - b[4]));
  assert.deepEqual(await placed(), [
    ["img", "100px", "50px", `translate(${8 + 27 + 40}px, ${6 + 36 + 65}px)`, "0"],
    ["img", "36px", "36px", "translate(8px, 222px)", "1"],
    ["img inline", "64px", "32px", `translate(${8 + 270}px, ${6 + 18}px)`, "2"],
  ]);
  // Scrolling by a row moves the element; its canvas is not drawn again.
  await page.evaluate(() => {
    window.drawn = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) { window.drawn++; return draw.apply(this, a); };
    harness.view.message({ t: "imgpos", list: [[1, 1, 3, 20, 10, 0, 0, 0, 0, 0, 0], [2, 0, 30, 10, 4, 2, 1, 0, 0, 0, 0]] });
  });
  assert.deepEqual((await placed()).map((e) => e[3]), [`translate(75px, ${6 + 18 + 65}px)`, "translate(278px, 6px)"]);
  assert.equal(await page.evaluate(() => window.drawn), 0);
  await page.evaluate(() => harness.view.message({ t: "imgdrop", ids: [1] }));
  assert.deepEqual((await placed()).map((e) => e[0]), ["img inline"]);
  // The inline image opens large; a key press of Escape closes it and writes nothing.
  await page.evaluate(() => harness.view.focus());
  await page.click(".imgs .img.inline");
  const modal = () => page.evaluate(() => {
    const m = document.querySelector(".img-modal");
    return m && [m.querySelector(".cap").textContent, m.querySelector("canvas").style.width, getComputedStyle(m).position];
  });
  assert.deepEqual(await modal(), ["/home/me/pic.png", "64px", "fixed"]);
  await page.evaluate(() => { harness.clear(); harness.view.focus(); });
  await page.keyboard.press("Escape");
  assert.equal(await modal(), null);
  assert.deepEqual(await page.evaluate(() => harness.take("write")), []);
  await page.keyboard.press("Escape");
  assert.deepEqual(await page.evaluate(() => harness.take("write")), [["write", ESC]]);
  await browser.release(page);
});

// A picture the engine will not draw (its canvas refused, as a web view
// refuses one past its area limit) after another is shown: when its
// placement is put in after frames are painted, the frames are still
// acknowledged and the next ones paint, the shown picture stays, and the
// refused one is let go. Placed at once, without frames waiting, alike.
test("a picture the engine refuses to draw never stops the frames", async () => {
  const page = await mounted();
  const frames = makeFrames({
    cols: 60, rows: 20,
    steps: [
      { frame: { seq: 1, full: true } },
      { feed: `${ESC}[48;2;255;0;0m${ESC}[2K` }, { frame: { seq: 2 } },
      { feed: `${ESC}[48;2;0;0;255m${ESC}[2K` }, { frame: { seq: 3 } },
      { feed: `${ESC}[48;2;0;255;0m${ESC}[2K` }, { frame: { seq: 4 } },
    ],
  });
  await feed(page, frames.slice(0, 1));
  const raw = (w, h) => Buffer.alloc(w * h * 3, 0x80).toString("base64");
  await page.evaluate(async ([shown, refused]) => {
    const v = harness.view;
    v.message({ t: "img", id: 1, name: "shown", path: null, format: 24, w: 10, h: 10, z: false, data: shown });
    v.message({ t: "imgpos", list: [[1, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0]] });
    // The engine gives no context for a canvas as wide as the refused picture.
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (...a) { return this.classList.contains("img") && this.width >= 300 ? null : getContext.apply(this, a); };
    v.message({ t: "img", id: 2, name: "refused", path: null, format: 24, w: 300, h: 20, z: false, data: refused });
    await new Promise((r) => setTimeout(r, 100));
  }, [raw(10, 10), raw(300, 20)]);
  assert.equal(await page.evaluate(() => document.querySelectorAll(".imgs .img").length), 1);
  await page.evaluate(() => harness.take("ack"));
  const both = [[1, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0], [2, 2, 0, 40, 2, 1, 0, 0, 0, 0, 0]];
  // Held while frames wait, placed once they are painted.
  await page.evaluate(([f, list]) => {
    harness.feed([f]);
    harness.view.message({ t: "imgpos", list });
  }, [Array.from(frames[1]), both]);
  await paint(page);
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), [["ack", 2]]);
  await feed(page, frames.slice(2, 3));
  const px = () => page.evaluate(() => [...harness.view.canvas.getContext("2d").getImageData(300, 8, 1, 1).data.slice(0, 3)]);
  assert.deepEqual(await px(), [0, 0, 255], "the next frame paints");
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), [["ack", 3]]);
  // Placed at once: the same, and the next frame paints too.
  await page.evaluate((list) => harness.view.message({ t: "imgpos", list }), both);
  await feed(page, frames.slice(3));
  assert.deepEqual(await px(), [0, 255, 0]);
  assert.deepEqual(await page.evaluate(() => harness.take("ack")), [["ack", 4]]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".imgs .img")].map((e) => e.style.width)), ["10px"]);
  await browser.release(page);
});

test("image positions that arrive while frames wait are placed after those frames paint", async () => {
  const page = await mounted();
  const [frame] = makeFrames({ cols: 60, rows: 20, steps: [{ frame: { seq: 1, full: true } }] });
  const raw = Buffer.alloc(10 * 10 * 3, 0x80).toString("base64");
  await page.evaluate(async (data) => {
    harness.view.message({ t: "img", id: 5, name: "x", path: null, format: 24, w: 10, h: 10, z: false, data });
    await new Promise((r) => setTimeout(r, 50));
  }, raw);
  const count = await page.evaluate((f) => {
    harness.feed([f]);
    harness.view.message({ t: "imgpos", list: [[5, 0, 0, 2, 2, 0, 1, 0, 0, 0, 0]] });
    return document.querySelectorAll(".imgs .img").length;
  }, Array.from(frame));
  assert.equal(count, 0);
  await paint(page);
  assert.equal(await page.evaluate(() => document.querySelectorAll(".imgs .img").length), 1);
  await browser.release(page);
});
