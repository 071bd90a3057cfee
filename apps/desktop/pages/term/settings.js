// The page's one copy of the terminal settings: read once, read again
// whenever the app says they changed, saved through the app, and turned into
// the font record every terminal view of the page draws with.
import { callApp, listenApp } from "../lib/bridge.js";
import { DEFAULT_FAMILY, DEFAULT_PX } from "./fonts.js";
import { DEFAULT_IMAGE_MAX_BYTES } from "./images.js";

const CHANGED = "ombrel:term-settings";

let settings = null;
let meta = {};
let firstRead = null;
const fontListeners = new Set();
const settingsListeners = new Set();

export function fontOf(s) {
  if (!s) return { family: DEFAULT_FAMILY, px: DEFAULT_PX, bundled: true };
  const face = s.font_face ?? "";
  const px = s.font_size_px;
  if (face === "" || face === s.default_font_face) return { family: DEFAULT_FAMILY, px, bundled: true };
  if (face === "SF Mono") return { family: `"SF Mono", ui-monospace, ${DEFAULT_FAMILY}`, px, bundled: false, face };
  return { family: `"${face.replaceAll('"', "")}", ${DEFAULT_FAMILY}`, px, bundled: false, face };
}

function apply(record) {
  settings = record;
  const font = fontOf(record);
  for (const fn of [...fontListeners]) fn(font);
  for (const fn of [...settingsListeners]) fn(record);
}

function refresh() {
  return callApp("term_settings_get").then(
    (answer) => {
      meta = answer?.meta ?? {};
      apply(answer?.settings ?? null);
    },
    () => {},
  );
}

function start() {
  if (firstRead) return;
  listenApp(CHANGED, () => {
    refresh();
  });
  firstRead = refresh();
}

// The limits on one inline image: the app's setting, once read.
export function imageLimits() {
  const most = meta.image_max_bytes;
  return { maxBytes: Number.isSafeInteger(most) && most > 0 ? most : DEFAULT_IMAGE_MAX_BYTES };
}

export async function readTerminalSettings() {
  start();
  await firstRead;
  return settings ? { settings, meta } : undefined;
}

export async function saveTerminalSettings(patch) {
  const after = await callApp("term_settings_set", { patch });
  apply(after);
  return after;
}

export function onTerminalFont(fn) {
  start();
  fontListeners.add(fn);
  fn(fontOf(settings));
  return () => fontListeners.delete(fn);
}

export function onTerminalSettings(fn) {
  start();
  settingsListeners.add(fn);
  return () => settingsListeners.delete(fn);
}

export async function loadTerminalFont() {
  await readTerminalSettings();
  const font = fontOf(settings);
  try {
    await document.fonts.load(`${font.px}px ${font.family}`);
  } catch {
    // Drawn with whatever face the document has.
  }
  return font;
}

// Restyles the view twice, first one pixel larger, so it measures and
// redraws even when the font is the one it had.
export function applyTerminalFont(view, font) {
  view.setStyle({ font: { ...font, px: font.px + 1 } });
  view.setStyle({ font });
}

// The store as the zoom steps use it.
export const settingsStore = { read: readTerminalSettings, save: saveTerminalSettings };
