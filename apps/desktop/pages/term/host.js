// The host a terminal view talks to, made of page commands: a kept session's
// ("kept_" commands with its id) or the card's own terminal ("term_"
// commands). Input commands are fire and forget.
import { callApp } from "../lib/bridge.js";
import { askTerminalLink, openTerminalLink } from "./links.js";

const utf8 = new TextDecoder();
const asText = (data) => (typeof data === "string" ? data : utf8.decode(data));

// `family` is "kept" or "term"; `base` the arguments every command carries;
// `sizes(size)` takes the view's size reports; `live()` whether the live
// screen is shown; `events` optional onFocus(), onPaint(header), keyFilter(ev).
export function commandHost({ family, base, sizes, live, events }) {
  const call = (name, args) => callApp(`${family}_${name}`, args === undefined && !base ? undefined : { ...base, ...args });
  const fire = (name, args) => {
    call(name, args).catch(() => {});
  };
  const paste = (text) => {
    if (text) fire("paste", { text });
  };
  return {
    write: (data) => fire("write", { data: asText(data) }),
    paste(text) {
      if (text !== undefined) {
        paste(text);
        return;
      }
      navigator.clipboard?.readText().then(paste, () => {});
    },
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
    mouse: (ev) => fire("mouse", { ev }),
    link: (col, row) => askTerminalLink(`${family}_link`, { ...base, col, row, live: live() }),
    onPaint: (header) => events().onPaint?.(header),
    openUrl: (text) => openTerminalLink(text),
    keyFilter: (ev) => events().keyFilter?.(ev) === true,
  };
}
