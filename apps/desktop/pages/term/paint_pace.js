// When a terminal view paints the frames it was fed. A frame that comes after
// the view has gone a whole animation frame without painting is painted at
// once: a typed key's echo then joins the display's next refresh instead of
// waiting for the animation frame after it. Frames that keep coming are
// painted once per animation frame, so output that floods the view never
// paints more often than the display shows.
//
// The paint at once waits for the end of the current task (a microtask), so
// the frames of one delivery are painted together and acknowledged once.

// `win` gives requestAnimationFrame and cancelAnimationFrame; `paint()`
// paints what is queued and answers whether there was anything to paint.
export function paintPacer(win, paint) {
  // The animation frame asked for after a paint: while it is pending the
  // view has painted within the last animation frame, and frames wait for it.
  let frame = null;
  let soon = false; // a paint at once is on its way
  let stopped = false;

  // Each paint asks for the next animation frame, which either paints what
  // came meanwhile (the view is in a stream) or finds nothing, and the view
  // is quiet again.
  function paintAndGuard() {
    if (!stopped && paint()) frame = win.requestAnimationFrame(onFrame);
  }

  function onFrame() {
    frame = null;
    paintAndGuard();
  }

  function paintNow() {
    soon = false;
    paintAndGuard();
  }

  return {
    // Something was queued to paint.
    want() {
      if (stopped || soon || frame !== null) return;
      soon = true;
      queueMicrotask(paintNow);
    },
    stop() {
      stopped = true;
      if (frame !== null) win.cancelAnimationFrame(frame);
      frame = null;
    },
  };
}
