// How the terminal hosts hand sizes and attach calls to the app: a gate that
// holds sizes until the font is in place, a sender with at most one call in
// flight, the rule that skips the size a session was opened with, and the
// per-session chain that keeps attach and detach in order.

// Holds sizes until `ready` settles (open at once without it), then hands the
// last one to `send` and every later one at once.
export function sizeGate(ready, send) {
  let open = !ready;
  let stopped = false;
  let last = null;
  const settle = () => {
    if (stopped) return;
    open = true;
    if (last) send(last);
  };
  ready?.then(settle, settle);
  return {
    size(value) {
      if (stopped) return;
      last = value;
      if (open) send(value);
    },
    stop() {
      stopped = true;
      open = false;
      last = null;
    },
    get last() {
      return last;
    },
    get open() {
      return open;
    },
  };
}

// Calls `call(value)` with at most one call in flight; while one is, only the
// newest value waits to follow it.
export function oneInFlight(call) {
  let flying = false;
  let pending = null;
  const next = () => {
    if (flying || pending === null) return;
    const value = pending;
    pending = null;
    flying = true;
    const done = () => {
      flying = false;
      next();
    };
    Promise.resolve()
      .then(() => call(value))
      .then(done, done);
  };
  return (value) => {
    pending = value;
    next();
  };
}

// Skips a size equal to the one the session was opened with until the first
// other size has gone out.
export function openedSizeRule(opened, send) {
  let kept = opened ?? null;
  return (size) => {
    if (kept && size.cols === kept.cols && size.rows === kept.rows) return;
    kept = null;
    send(size);
  };
}

const chains = new Map();

// Makes `call()` once the last call made for `id` has settled; answers its
// promise.
export function chained(id, call) {
  const before = chains.get(id) ?? Promise.resolve();
  const made = before.then(call, call);
  chains.set(id, made.catch(() => {}));
  return made;
}
