// The host a terminal view talks to, made of page commands: a kept session's
// ("kept_" commands with its id) or the card's own terminal ("term_"
// commands). Input commands are fire and forget, but keep their order: input
// made while a paste waits for the clipboard waits behind it, and input made
// before the terminal is attached waits in its hold until it is.
import { callApp } from "../lib/bridge.js";
import { askTerminalLink, openTerminalLink } from "./links.js";

const utf8 = new TextDecoder();
const asText = (data) => (typeof data === "string" ? data : utf8.decode(data));
const errorText = (err) => String(err?.message ?? err);

// `family` is "kept" or "term"; `base` the arguments every command carries;
// `sizes(size)` takes the view's size reports; `live()` whether the live
// screen is shown; `events` optional onFocus(), onPaint(header),
// keyFilter(ev), onProblem(words), onHoldFull() (the hold took no more);
// `hold` an input hold (hold.js) that keeps input until its release, or none.
export function commandHost({ family, base, sizes, live, events, hold = null }) {
  const call = (name, args) => callApp(`${family}_${name}`, args === undefined && !base ? undefined : { ...base, ...args });
  const fire = (name, args) => {
    call(name, args).catch(() => {});
  };
  // The last input still on its way while a paste is, else null.
  let last = null;
  const send = (name, args, onError = () => {}) => {
    if (last === null && name === "write") {
      fire(name, args);
      return;
    }
    const sent = (last ?? Promise.resolve()).then(() => call(name, args).catch(onError));
    last = sent;
    sent.then(() => {
      if (last === sent) last = null;
    });
  };
  const input = (name, args, onError) => {
    if (!hold) send(name, args, onError);
    else if (hold.put(name, args, onError) === "full") events().onHoldFull?.();
  };
  // The app reads the clipboard itself: the web view may not, and a page of
  // a server never can. What it answers when it cannot is said.
  const problem = (err) => events().onProblem?.(errorText(err));
  let offered = Promise.resolve();
  return {
    // The terminal is attached: what was held goes out, in order.
    attached: () => hold?.release(send),
    // One input command, through the hold while there is one.
    input,
    write: (data) => input("write", { data: asText(data) }),
    paste(text) {
      if (text === undefined) input("paste", undefined, problem);
      else if (text) input("paste", { text }, problem);
    },
    pastePrimary: () => input("paste", { primary: true }, problem),
    resize: (cols, rows) => sizes({ cols, rows }),
    cellPx: (w, h) => fire("cell_px", { w: Math.round(w), h: Math.round(h) }),
    scroll: (delta) => fire("scroll", { delta }),
    ack: (seq) => fire("ack", { seq }),
    redraw: () => fire("redraw"),
    focus(on) {
      fire("focus", { on });
      if (on) events().onFocus?.();
    },
    select: (op, col, row, right) => fire("select", { op, col, row, right }),
    copy: () => call("copy").then((copied) => copied === true, () => false),
    // A finished mouse selection offers itself as PRIMARY, as on every
    // Linux desktop; one after another, so the last selection is the one
    // left there.
    selected() {
      offered = offered.then(() => call("copy", { primary: true }).catch(() => {}));
    },
    mouse: (ev) => fire("mouse", { ev }),
    link: (col, row) => askTerminalLink(`${family}_link`, { ...base, col, row, live: live() }),
    onPaint: (header) => events().onPaint?.(header),
    openUrl: (text) => openTerminalLink(text),
    keyFilter: (ev) => events().keyFilter?.(ev) === true,
  };
}
