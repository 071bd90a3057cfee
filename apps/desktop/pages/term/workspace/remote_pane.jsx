// A pane of a terminal on another computer: the live remote view when the
// drawer may watch it, else a placeholder saying what and where it is.
import { useEffect, useRef } from "preact/hooks";
import { Badge } from "../../lib/ui/index.js";
import { HeldTyping, heldKey, steppingProps } from "../remote/held.js";
import { RemoteView } from "../remote/view.jsx";
import { computerStatus, terminalTitle } from "../texts.js";
import { computerOf, terminalOf } from "./record.js";

// What the person typed into watched agent terminals, for the whole drawer.
const held = new HeldTyping();

function Placeholder({ pane, terminal, computer, focused, visible, onFocus }) {
  const el = useRef(null);
  useEffect(() => {
    if (focused && visible && document.activeElement !== el.current) el.current?.focus();
  }, [focused, visible]);
  const { name, status } = computerStatus(computer);
  const online = computer?.online === true;
  return (
    <div
      ref={el}
      class="term-remote"
      data-kept={pane}
      data-focused={focused ? "" : undefined}
      data-offline={status ? "" : undefined}
      tabIndex={-1}
      onPointerDown={() => onFocus(pane)}
      onFocus={() => onFocus(pane)}
    >
      <div class="term-remote-what">{terminalTitle(terminal)}</div>
      <div class="term-remote-where">
        <Badge tone={online ? "success" : "neutral"}>{online ? "Online" : "Offline"}</Badge>
        <span>{status ?? name}</span>
      </div>
    </div>
  );
}

// `line` is the pane's remote line when the drawer may watch it now, else
// null; `visible` whether its tab is in front; `ask(what)` asks the server's
// page for this pane; `redraw()` draws the drawer again.
export function RemotePane({ pane, workspace, line, remote, focused, visible, onFocus, keyFilter, ask, redraw }) {
  const terminal = terminalOf(workspace, pane);
  if (!line) {
    return (
      <Placeholder
        pane={pane}
        terminal={terminal}
        computer={computerOf(workspace, terminal?.machine_id)}
        focused={focused}
        visible={visible}
        onFocus={onFocus}
      />
    );
  }
  const key = heldKey(terminal);
  return (
    <RemoteView
      pane={pane}
      line={line}
      remote={remote}
      focused={focused}
      onFocus={() => onFocus(pane)}
      keyFilter={keyFilter}
      ask={ask}
      {...(key ? steppingProps({ held, key, pane, ask, redraw }) : {})}
    />
  );
}
