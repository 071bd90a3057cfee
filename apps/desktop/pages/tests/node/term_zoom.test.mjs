import { test } from "node:test";
import assert from "node:assert/strict";
import { applyZoom, nextFontSize, zoomBounds, zoomKeyAction } from "../../term/zoom.js";
import { encodeWheelReport } from "../../term/wheel.js";

const bounds = zoomBounds({});

test("zoom steps of the page's own font and of any other face", () => {
  const own = (a, s) => nextFontSize(a, s, true, bounds);
  assert.deepEqual([own("zoom_in", 10), own("zoom_in", 12), own("zoom_in", 14), own("zoom_in", 21), own("zoom_in", 28), own("zoom_in", 35)], [12, 14, 21, 28, 35, 35]);
  assert.deepEqual([own("zoom_out", 35), own("zoom_out", 28), own("zoom_out", 21), own("zoom_out", 14), own("zoom_out", 12), own("zoom_out", 10)], [28, 21, 14, 12, 10, 10]);
  assert.deepEqual([own("zoom_in", 16), own("zoom_out", 16)], [21, 14]);
  assert.equal(own("zoom_reset", 28), 14);
  assert.equal(nextFontSize("zoom_in", 21, true, zoomBounds({ font_max: 24 })), 21);
  const other = (a, s) => nextFontSize(a, s, false, bounds);
  assert.deepEqual([other("zoom_in", 36), other("zoom_out", 36), other("zoom_out", 10), other("zoom_in", 14)], [36, 35, 10, 15]);
  assert.equal(nextFontSize("zoom_reset", 30, false, zoomBounds({ font_default: 16 })), 16);
});

test("zoom keys", () => {
  const ev = (key, code, mods = {}) => ({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  const table = [
    [ev("=", "Equal", { ctrlKey: true }), false, "zoom_in"],
    [ev("+", "Equal", { ctrlKey: true, shiftKey: true }), false, "zoom_in"],
    [ev("-", "Minus", { ctrlKey: true }), false, "zoom_out"],
    [ev("0", "Digit0", { ctrlKey: true }), false, "zoom_reset"],
    [ev("_", "Minus", { ctrlKey: true, shiftKey: true }), false, null],
    [ev("=", "Equal", { ctrlKey: true, altKey: true }), false, null],
    [ev("=", "Equal", { metaKey: true }), false, null],
    [ev("+", "Equal", { metaKey: true, shiftKey: true }), true, "zoom_in"],
    [ev("_", "Minus", { metaKey: true, shiftKey: true }), true, null],
    [ev("-", "Minus", { ctrlKey: true }), true, null],
  ];
  for (const [e, mac, action] of table) assert.equal(zoomKeyAction(e, mac), action, JSON.stringify(e));
});

test("applyZoom saves the new size, chained so quick zooms step from the saved size", async () => {
  let settings = { font_face: "", font_size_px: 14, default_font_face: "GohuFont uni14 Nerd Font Mono" };
  const saved = [];
  const store = {
    read: async () => ({ settings: { ...settings }, meta: { font_min: 10, font_max: 36, font_default: 14 } }),
    save: async (patch) => {
      await new Promise((r) => setTimeout(r, 5));
      saved.push(patch);
      settings = { ...settings, ...patch };
    },
  };
  await Promise.all([applyZoom("zoom_in", store), applyZoom("zoom_in", store)]);
  assert.deepEqual(saved, [{ font_size_px: 21 }, { font_size_px: 28 }]);
  settings.font_size_px = 35;
  await applyZoom("zoom_in", store);
  assert.equal(saved.length, 2, "at the end of its range a zoom writes nothing");
  settings = { ...settings, font_face: "Menlo", font_size_px: 36 };
  await applyZoom("zoom_out", store);
  assert.deepEqual(saved.at(-1), { font_size_px: 35 });

  await assert.rejects(applyZoom("zoom_in", { read: async () => null }), (e) => e === "This Ombrel app can't read the terminal's settings.");
  const failing = { read: store.read, save: async () => { throw "The settings could not be saved: disk full"; } };
  await assert.rejects(applyZoom("zoom_in", failing), (e) => e === "The settings could not be saved: disk full");
  // A failed zoom does not stop the next one.
  await applyZoom("zoom_reset", store);
  assert.deepEqual(saved.at(-1), { font_size_px: 14 });
});

test("encodeWheelReport: SGR, classic and the classic form's 223 limit", () => {
  const rec = (kind, col, row, mods = {}) => ({ kind, col, row, shift: false, alt: false, ctrl: false, ...mods });
  assert.equal(encodeWheelReport(rec("wheelup", 0, 0, { ctrl: true }), 128), "\x1b[<80;1;1M");
  assert.equal(encodeWheelReport(rec("wheelup", 0, 0, { ctrl: true }), 0), "\x1b[M" + String.fromCharCode(112, 33, 33));
  assert.equal(encodeWheelReport(rec("wheeldown", 4.7, 2, { shift: true, alt: true }), 128), "\x1b[<77;5;3M");
  assert.equal(encodeWheelReport(rec("wheeldown", 222, 0), 0), "\x1b[M" + String.fromCharCode(97, 255, 33));
  assert.equal(encodeWheelReport(rec("wheelup", 250, 0), 0), null);
  assert.equal(encodeWheelReport(rec("wheelup", 0, 223), 0), null);
  assert.equal(encodeWheelReport(rec("wheelup", 250, 300), 128), "\x1b[<64;251;301M");
  assert.equal(encodeWheelReport(rec("press", 0, 0), 128), null);
  assert.equal(encodeWheelReport(rec("wheelup", -3, -1), 128), "\x1b[<64;1;1M");
});
