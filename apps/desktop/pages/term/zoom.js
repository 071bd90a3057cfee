// The zoom keys and the font size each zoom step gives.

// Steps of the page's own terminal font, a bitmap-style face that looks best
// at multiples of its design size.
export const OWN_FONT_STEPS = Object.freeze([10, 12, 14, 21, 28, 35]);

// Minimum, maximum and default size from the settings' meta record.
export function zoomBounds(meta) {
  const pick = (v, d) => (Number.isInteger(v) ? v : d);
  return { min: pick(meta?.font_min, 10), max: pick(meta?.font_max, 36), def: pick(meta?.font_default, 14) };
}

// "zoom_in", "zoom_out", "zoom_reset" or null for a key press.
export function zoomKeyAction(ev, mac) {
  const held = mac ? ev.metaKey : ev.ctrlKey;
  if (!held || ev.altKey) return null;
  if (ev.code === "Equal" || ev.key === "=" || ev.key === "+") return "zoom_in";
  if (ev.shiftKey) return null;
  if (ev.code === "Minus" || ev.key === "-") return "zoom_out";
  if (ev.code === "Digit0" || ev.key === "0") return "zoom_reset";
  return null;
}

export function nextFontSize(action, size, ownFont, bounds) {
  if (action === "zoom_reset") return bounds.def;
  const up = action === "zoom_in";
  if (!ownFont) return Math.min(bounds.max, Math.max(bounds.min, size + (up ? 1 : -1)));
  const steps = OWN_FONT_STEPS.filter((s) => s >= bounds.min && s <= bounds.max);
  const next = up ? steps.find((s) => s > size) : steps.findLast((s) => s < size);
  return next ?? size;
}

// Zooms one after another, each from the size the previous one saved.
// `store` reads the settings ({ settings, meta }, or nothing) and saves a
// patch; both answer promises.
let chain = Promise.resolve();
export function applyZoom(action, store) {
  const run = async () => {
    let read;
    try {
      read = await store.read();
    } catch {
      read = null;
    }
    if (!read?.settings) throw "This Ombrel app can't read the terminal's settings.";
    const { settings, meta } = read;
    const face = settings.font_face ?? "";
    const ownFont = face === "" || face === settings.default_font_face;
    const size = settings.font_size_px;
    const next = nextFontSize(action, size, ownFont, zoomBounds(meta));
    if (next === size) return;
    try {
      await store.save({ font_size_px: next });
    } catch (err) {
      throw String(err);
    }
  };
  const done = chain.then(run, run);
  chain = done.catch(() => {});
  return done;
}
