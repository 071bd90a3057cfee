// The size probe: a terminal view with the kept views' padding and font in
// the pane a new terminal will take, whose first size report once the font
// is in place is the size the terminal is opened with. It takes no keys: a
// press on it gives the focus to whatever holds the keys for the terminal to
// come (`onFocus`).
import { useEffect, useRef } from "preact/hooks";
import { PADDING, TERMINAL_BACKGROUND, fontInPlace } from "./kept_view.jsx";
import { PROBE } from "./layout.js";
import { sizeGate } from "./sizes.js";
import { mountTerminalView } from "./view.js";

const nothing = () => {};

export function SizeProbe({ focused, onSize, onFocus }) {
  const el = useRef(null);
  const report = useRef(onSize);
  report.current = onSize;
  const focusTo = useRef(onFocus);
  focusTo.current = onFocus;
  useEffect(() => {
    let view = null;
    let taken = false;
    const gate = sizeGate(fontInPlace(() => view), (size) => {
      if (taken) return;
      taken = true;
      report.current?.(size);
    });
    // Every host operation but the size report and the focus does nothing.
    const own = {
      resize: (cols, rows) => gate.size({ cols, rows }),
      focus: (on) => on && focusTo.current?.(),
    };
    const host = new Proxy(own, { get: (target, name) => target[name] ?? nothing });
    view = mountTerminalView(el.current, host, { padding: PADDING });
    return () => {
      gate.stop();
      view.unmount();
    };
  }, []);
  return (
    <div
      ref={el}
      class="term-kept"
      data-probe=""
      data-kept={String(PROBE)}
      data-focused={focused ? "" : undefined}
      style={{ background: TERMINAL_BACKGROUND }}
    />
  );
}
