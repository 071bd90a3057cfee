// When a terminal view paints the frames it was fed. A frame that answers
// the person's typing, coming after the view has gone a whole animation
// frame without painting, is painted at once: the echo then joins the
// display's next refresh instead of waiting for the animation frame after
// it. Every other frame, and every frame that follows a paint within an
// animation frame, is painted in the next animation frame, so output that
// floods the view (or that many views print at once) never paints more
// often than the display shows, and the views that print paint together.
//
// The paint at once waits for the end of the current task (a microtask), so
// the frames of one delivery are painted together and acknowledged once.

// `win` gives requestAnimationFrame and cancelAnimationFrame; `paint()`
// paints what is queued and answers whether there was anything to paint;
// `answersTyping()` whether what is queued now may be the echo of a key.
export function paintPacer(win, paint, answersTyping) {
  // The animation frame asked for: while it is pending the view has painted
  // within the last animation frame, or has frames waiting for it.
  let frame = null;
  let soon = false; // a paint at once is on its way
  let stopped = false;

  const next = () => {
    frame = win.requestAnimationFrame(onFrame);
  };

  // Each paint asks for the next animation frame, which either paints what
  // came meanwhile (the view is in a stream) or finds nothing, and the view
  // is quiet again.
  function onFrame() {
    frame = null;
    if (!stopped && paint()) next();
  }

  function paintNow() {
    soon = false;
    if (!stopped && paint()) next();
  }

  return {
    // Something was queued to paint.
    want() {
      if (stopped || soon || frame !== null) return;
      if (!answersTyping()) {
        next();
        return;
      }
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
