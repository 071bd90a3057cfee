// The keys of a terminal that has no view yet: a hidden terminal view that
// takes the focus at the command that opens a terminal (and while the
// drawer's first terminal starts), turns keys, text and pastes into input
// exactly as a pane would, and puts it into the hold of the terminal to
// come. The hold is handed to that terminal's view once it is mounted.
import { mountTerminalView } from "./view.js";

const nothing = () => {};

// `keyFilter(ev)` is the page's command keys; `onFull()` is told when the
// hold takes no more.
export function mountKeyCatcher(container, keyFilter, onFull) {
  let hold = null;
  const put = (name, args) => {
    if (hold?.put(name, args) === "full") onFull();
  };
  const own = {
    write: (text) => put("write", { data: text }),
    paste: (text) => {
      if (text === undefined) put("paste", undefined);
      else if (text) put("paste", { text });
    },
    pastePrimary: () => put("paste", { primary: true }),
    keyFilter: (ev) => keyFilter(ev) === true,
  };
  const host = new Proxy(own, { get: (target, name) => target[name] ?? nothing });
  const view = mountTerminalView(container, host, { padding: [0, 0] });
  return {
    // From now on what is typed goes into `hold` (none: nowhere).
    take(next) {
      hold = next;
      if (next) view.focus();
    },
    get hold() {
      return hold;
    },
    // A key that came to the page with no element focused.
    key(ev) {
      view.focus();
      view.key(ev);
    },
    stop: () => view.unmount(),
  };
}
